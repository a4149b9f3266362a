// The strip files menu's Save and Load panels beside the browser, and the Reset's question and
// the Commands it sends.
#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "shared-ui/src/count_text.hpp"
#include "src/proto/records/chars.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/strip_files/menu_parts.hpp"

namespace ui::strip_files {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;
namespace ti = shared_ui::components::text_input;

namespace {

// Sends and closes the popup when the engine handle reports it sent.
bool send_closing(const Menu& m, proto::Command c) {
  // A refused command returns before the mode is touched, so the panel stays open with what was
  // typed.
  if (!m.engine.send_with(std::move(c), true)) return false;
  m.mode.set(std::nullopt);
  return true;
}

void save(const Menu& m) {
  const auto& subject = m.subject.peek();
  if (!subject) return;
  // The typed name is trimmed before it is joined to the open folder: " Kick " in Drums gives
  // Drums/Kick, and the question below shows the trimmed name too.
  const std::string name(proto::trim_white(m.name.peek()));
  // The Save button is disabled for a blank name, but Enter in the text field calls save directly,
  // so the check is needed here as well.
  if (name.empty()) return;
  const auto path = file_browser::joined(m.shared.folder.peek(), name);
  proto::Command c = proto::cmd::SaveStripFile{subject->id, path};
  // Folders are skipped, so a folder of the same name raises no question and the command goes out
  // as it is. An entry that failed to read still counts as a file to replace.
  for (const auto& e : subject->files) {
    if (e.is_folder() || !file_browser::same_path(e.path, path)) continue;
    // The answer comes after save has returned, so the callback holds its own copies of the menu
    // and the command.
    alert::ask(m.engine.alerts, fmt::format("Replace {}?", name),
               "A strip file of that name is there already.", "Replace",
               [m, c] { (void)send_closing(m, c); });
    // Without this return the file would be written while the question is still open.
    return;
  }
  (void)send_closing(m, std::move(c));
}

// Rename, delete and new folder go through send_with and not send_closing, so the popup stays open
// after them. Their result is handed back to the picker's buttons.
VNode actions(const Menu& m, const Panel& p) {
  const auto engine = m.engine;
  return component(file_browser::pick_actions,
                   file_browser::pick_actionsProps{
                       .pick = m.pick,
                       .folder = p.pick_is_folder,
                       .noun = "strip file",
                       .entries = p.entries,
                       .on_new_folder = [m](std::string path) { return new_folder(m, path); },
                       .on_rename =
                           [engine](std::string from, std::string to) {
                             return engine.send_with(proto::cmd::RenameStripFile{from, to}, true);
                           },
                       .on_delete =
                           [engine](std::string path) {
                             return engine.send_with(proto::cmd::DeleteStripFile{path}, true);
                           }});
}

// The picked path's listed entry, compared byte for byte.
const proto::StripFileEntry* picked(const Panel& p) {
  if (!p.pick) return nullptr;
  // The pointer returned leads into p.subject.files and is good only while that list lives
  // unchanged. A pick that has left the listing gives null, which load_panel shows like no pick at
  // all.
  for (const auto& e : p.subject.files)
    if (e.path == *p.pick) return &e;
  return nullptr;
}

// Sends one LoadStripFile for each target and counts those that went out. With three targets and
// one refusal the count is 2, and that is the number the notice gives.
void load(const Menu& m, const std::string& path, const std::vector<proto::StripId>& targets,
          const proto::StripParts& parts) {
  if (targets.empty()) return;
  std::size_t sent = 0;
  for (const auto t : targets)
    sent += m.engine.send_with(proto::cmd::LoadStripFile{path, t, parts}, true);
  // When every send was refused there is no mark and no notice, and the popup stays open for
  // another try.
  if (sent == 0) return;
  app::console::show_done_on(m.done, m.engine.state.read_only(), targets, "\u2713 Loaded");
  // The notice is for picks made in the strip list; otherwise the mark is the sole sign of
  // success.
  if (m.shared.list_pick.peek())
    m.engine.notices.offer(0, "Loaded onto " + shared_ui::count_text(sent, "strip"));
  m.mode.set(std::nullopt);
}

}  // namespace

// actions calls this above its definition, so the declaration comes from an included header and
// the two signatures must stay in step.
bool new_folder(const Menu& m, const std::string& path) {
  return m.engine.send_with(proto::cmd::NewStripFolder{path}, true);
}

// The preview lists what the subject's own file would hold, and stays empty when the subject has
// none. The name is read while drawing, to decide whether Save is disabled.
Children save_panel(const Menu& m, const Panel& p) {
  auto preview = el("div").cls("cv-strip-preview");
  if (p.subject.file) {
    const auto rows = app::strip::checklist(&*p.subject.file);
    // The row number serves as the key because a label changes with the strip's settings while its
    // place in the checklist does not.
    for (std::size_t i = 0; i < rows.size(); ++i)
      preview.child(el("div")
                        .cls("cv-strip-preview-row")
                        .with_key(std::to_string(i))
                        .child(text(rows[i].label)));
  }
  const auto name = m.name;
  return children_of(
      {el("div")
           .cls("cv-pick-field")
           .child(el("span").cls("cv-tile-caption").child(text("Name")))
           .child(component(
               ti::text_input,
               ti::text_inputProps{.value = name.get(),
                                   .onchange = [name](std::string v) { name.set(std::move(v)); },
                                   .placeholder = "Name",
                                   .onenter = [m] { save(m); }})),
       button({.text = "Save",
               .disabled = proto::trim_white(name.get()).empty(),
               .class_ = "cv-strip-go",
               .onclick = [m](const Event&) { save(m); }}),
       actions(m, p),
       el("div")
           .cls("cv-strip-saves")
           .child(el("span").cls("cv-tile-caption").child(text("Saves")))
           .child(std::move(preview))});
}

// The third part of the panel depends on the pick: the checklist for a readable file, the reason
// for one that failed to read, and a plain hint for a folder, a vanished entry or no pick.
Children load_panel(const Menu& m, const Panel& p) {
  const auto* entry = picked(p);
  const auto& run = m.shared.list_pick.get();
  std::vector<proto::StripId> targets;
  // Without a list pick the count stays 1, so the click handler loads at once and asks nothing.
  std::size_t count = 1;
  std::string label = p.subject.title;
  if (run) {
    // The run's ids can reach past the picked strips, and the first count of them are the pick: 5
    // ids with a count of 2 give two targets. The min keeps the end iterator inside the ids when
    // the count is larger.
    targets.assign(run->ids.begin(), run->ids.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(run->count, run->ids.size())));
    count = run->count;
    // A list pick of one strip keeps the subject's title, so the hint names the strip instead of
    // "1 selected".
    if (count >= 2) label = fmt::format("{} selected", count);
  } else {
    targets = {p.subject.id};
  }
  const bool ready = entry && entry->file && !entry->error;
  VNode third =
      ready ? component(parts_checks, parts_checksProps{.file = entry->file, .parts = m.parts})
      : entry && entry->error
          ? el("div")
                .cls("cv-strip-hint")
                .child(text(fmt::format("{} can't be loaded: {}",
                                        file_browser::name_of(entry->path), *entry->error)))
          : el("div").cls("cv-strip-hint").child(text("Pick a strip file"));
  // The path is copied out because p is a reference for this call, while the click comes later.
  const auto path = p.pick.value_or("");
  return children_of(
      {button({.text = "Load",
               .hint = ready ? "Onto " + label : std::string(),
               .disabled = !ready,
               .class_ = "cv-strip-go",
               .onclick =
                   [m, path, targets, count](const Event&) {
                     // The ticks are read at the click, then carried into the callback, so a
                     // confirmed load uses the parts that were ticked when the question was asked.
                     const auto parts = m.parts.peek();
                     if (count < 2) return load(m, path, targets, parts);
                     alert::ask(m.engine.alerts, fmt::format("Load onto {} strips?", count),
                                "What's ticked changes on each of them.", "Load",
                                [m, path, targets, parts] { load(m, path, targets, parts); });
                   }}),
       actions(m, p), std::move(third)});
}

// Works out the targets and the wording first, then asks; the commands are built after a Yes. The
// ticks and targets are copied into the callback, so the reset matches the text that was
// confirmed.
void confirm_reset(const Menu& m) {
  const auto& s = m.engine.state.peek();
  const auto& subject = m.subject.peek();
  if (!s || !subject) return;
  std::optional<std::vector<proto::StripId>> ids;
  // The whole run is passed on, not cut to its own count, because the count picker's value in
  // m.count decides how far run_of goes along it.
  if (const auto& run = m.shared.list_pick.peek()) ids = run->ids;
  const auto layer = layer_of(*s, m.settings.field<&settings::Settings::layer>().peek());
  // run_of leaves out strips that can't be reset, so there may be fewer targets than the count, or
  // none.
  const auto targets =
      app::strip::run_of(*s, ids, m.settings.field<&settings::Settings::selected_slot>().peek(),
                         layer, subject->id, static_cast<std::size_t>(m.count.peek()));
  const auto parts = m.parts.peek();
  const auto clear = m.clear_slots.peek();
  const auto sends = m.reset_sends.peek();
  // Holds the state by reference, so it is for building the text here and must not be captured by
  // the callback below. A strip that isn't found gives an empty name.
  const auto name_of = [&](proto::StripId id) {
    const auto* strip = proto::find_strip(s->strips, id);
    return strip ? strip->name : std::string();
  };
  if (targets.empty()) {
    m.engine.alerts.show(
        alert::Alert{
            .title = "Nothing to reset",
            .content = "Send strips, control strips and template strips are left out of a reset.",
            .yes = "OK"},
        [](alert::AlertResult) {});
    return;
  }
  std::string title, opening;
  if (targets.size() == 1) {
    title = fmt::format("Reset {}?", name_of(targets[0]));
    opening = "What's ticked goes";
  } else {
    title = fmt::format("Reset {} channels?", targets.size());
    opening = fmt::format("{} to {}: what's ticked goes", name_of(targets.front()),
                          name_of(targets.back()));
  }
  std::string slots;
  // The slots are spelled out for several channels, where one slot can hold a different plugin on
  // each. A slot is named when it is both ticked and set to clear: slots 1 and 2 ticked with 1 and
  // 3 set to clear names slot 1 alone.
  if (targets.size() > 1) {
    std::vector<std::string> numbers;
    for (std::size_t i = 0; i < 5; ++i)
      if (parts.slots[i] && clear[i]) numbers.push_back(std::to_string(i + 1));
    if (numbers.size() == 1)
      slots = fmt::format(" Slot {} is emptied on all {} channels, whatever plugin is there.",
                          numbers[0], targets.size());
    else if (numbers.size() > 1)
      slots = fmt::format(" Slots {} are emptied on all {} channels, whatever plugins are there.",
                          fmt::join(numbers, ", "), targets.size());
  }
  // A ticked Pre or Post lands in one of the two notes, depending on its clear flag. Pre with
  // clear and Post without give "Post outputs go to −∞ and stay." and then "Pre outputs are
  // removed." Group has no silenced form, hence the false in the first note. Each piece brings its
  // own leading space, and an empty one adds nothing.
  const auto content =
      opening + " back to a new strip's values." + slots +
      app::strip::ResetSends::note(sends.pre && !sends.pre_clear, sends.post && !sends.post_clear,
                                   false, "go to \u2212\u221e and stay") +
      app::strip::ResetSends::note(sends.pre && sends.pre_clear, sends.post && sends.post_clear,
                                   sends.group, "are removed") +
      " There's no undo.";
  alert::ask(m.engine.alerts, title, content, "Reset", [m, targets, parts, clear, sends] {
    app::console::show_done_on(m.done, m.engine.state.read_only(), targets, "\u2713 Reset");
    if (m.shared.list_pick.peek())
      m.engine.notices.offer(0, "Reset " + shared_ui::count_text(targets.size(), "strip"));
    for (const auto t : targets) {
      // The state is read again for each target, since the connections may have changed while the
      // question was open; the commands must name those that exist now. Without a state the target
      // is skipped.
      const auto& now = m.engine.state.peek();
      if (!now) continue;
      // The order reset_commands gives is kept: sends are silenced, disconnected and removed
      // before the strip's own ResetStrip.
      for (auto& c : app::strip::reset_commands(*now, t, sends, parts, clear))
        (void)m.engine.send_with(std::move(c), true);
    }
    m.mode.set(std::nullopt);
  });
}

}  // namespace ui::strip_files
