// The strip files menu: the Strip tile, the strip it acts on, the mode switch, the starts of
// the console's copy, swap and list move, and the popup's frame and closing rules.
#include <algorithm>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/strip_files/menu_parts.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::strip_files {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;

namespace {

// The strip's slot on `layer`: the selected slot when it holds the strip there, else the first.
std::optional<app::console::Place> place_on(const proto::MixerState& s,
                                            const app::console::SelectedSlot& sel,
                                            std::uint16_t layer, proto::StripId id) {
  const auto slots = app::console::layer_slots(s.layers, layer);
  if (sel) {
    // A locked slot number counts on whichever layer it was selected. With slot 5 selected on
    // layer 2 and 5 among the locked slots, slot 5 of layer 0 is accepted too, provided it holds
    // the strip there.
    const bool locked = std::find(s.locked_slots.begin(), s.locked_slots.end(), sel->second) !=
                        s.locked_slots.end();
    if ((sel->first == layer || locked) && sel->second < slots.size() && slots[sel->second] == id)
      return app::console::Place{layer, static_cast<std::uint8_t>(sel->second)};
  }
  // A strip can sit in several slots of a layer; the lowest one wins when the selection doesn't
  // settle it.
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i] == id) return app::console::Place{layer, static_cast<std::uint8_t>(i)};
  return std::nullopt;
}

std::string entry_note(const proto::StripFile& f) {
  // Only filled inserts are counted, and the send part is left out at zero. A stereo file with two
  // filled inserts and one send strip gets three pieces: the width, the count of two and the count
  // of one.
  std::size_t plugins = 0;
  for (const auto& slot : f.strip.inserts) plugins += slot.has_value();
  auto note =
      fmt::format("{}{}{} plugin{}", f.strip.width == proto::Width::Stereo ? "Stereo" : "Mono",
                  text::DOT, plugins, text::plural(plugins));
  if (const auto m = f.send_strips.size())
    note += fmt::format("{}{} send strip{}", text::DOT, m, text::plural(m));
  return note;
}

// The strip the menu acts on, with what the open mode needs of it; none where the menu
// shows no strip.
rx::Memo<std::optional<Subject>> use_subject(
    const Menu& m, rx::ReadSignal<std::optional<proto::MixerState>> state,
    rx::Memo<std::optional<std::vector<proto::StripId>>> selection,
    rx::Signal<std::optional<proto::StripId>> shown_spill) {
  return use_memo([m, state, selection, shown_spill]() -> std::optional<Subject> {
    // The signals are read up here, before the first return. A read placed after an early return
    // would be skipped on some runs, and the memo would then miss changes to that signal.
    const auto& s = state.get();
    const auto mode = m.mode.get();
    const auto& source = m.copy.source.get();
    const bool swapping = m.swap.source.get().has_value();
    const auto& settings = m.settings;
    // While the Copy panel is open on a running copy, the subject is the copy's source, so
    // selecting another strip on the console doesn't change what the panel is about.
    const auto id = mode == Mode::Copy && source
                        ? std::optional{source->first}
                        : settings.field<&settings::Settings::selected_strip>().get();
    const auto view = settings.field<&settings::Settings::view>().get();
    const auto selected_slot = settings.field<&settings::Settings::selected_slot>().get();
    const auto empty_slot = settings.field<&settings::Settings::empty_slot>().get();
    const auto layer_wanted = settings.field<&settings::Settings::layer>().get();
    const auto& run = m.shared.list_pick.get();
    const auto spill = shown_spill.get();
    const auto clear = m.clear_slots.get();
    const auto& picked = selection.get();
    if (!s || !id) return std::nullopt;
    const auto* strip = proto::find_strip(s->strips, *id);
    if (!strip) return std::nullopt;
    const auto layer = layer_of(*s, layer_wanted);
    Subject out{.id = *id, .title = app::console::strip_title(*s, *strip)};
    out.place = place_on(*s, selected_slot, layer, *id);
    // These tests hide the strip only while nothing is under way. Once a mode, a copy or a swap
    // has begun, the subject must outlast a change of view or layer, as losing it would close the
    // open panel.
    if (!mode && !source && !swapping) {
      if (empty_slot || spill || strip->edits) return std::nullopt;
      if (view == settings::View::Console && !out.place) return std::nullopt;
      if (view == settings::View::Layout && !run) return std::nullopt;
    }
    // A send strip that is also in a group gets the send refusal, as that test comes first.
    if (strip->send_of)
      out.refusal = "A send strip goes with its channel";
    else if (strip->group)
      out.refusal = "A control strip has only its fader, set by hand";
    if (mode == Mode::Save || mode == Mode::Load) out.files = s->strip_files;
    // Reset builds its file with the slots marked Clear taken into account, so ticking a Clear
    // makes this memo run again. In Load mode and with no mode open, file stays empty.
    if (mode == Mode::Reset)
      out.file = proto::reset_file(*s, *id, clear);
    else if (mode == Mode::Save || mode == Mode::Copy)
      out.file = proto::strip_file(*s, *id, proto::no_states);
    // The flags are joined over all the strips Reset would touch, or the subject alone when there
    // is no selection. With a VST3 plug-in in slot 0 of one strip and slot 3 of another, flags 0
    // and 3 are both set, so Clear is offered for each.
    const std::vector<proto::StripId> over = picked ? *picked : std::vector<proto::StripId>{*id};
    for (const auto sid : over)
      if (const auto* t = proto::find_strip(s->strips, sid))
        for (std::size_t i = 0; i < 5 && i < t->inserts.size(); ++i)
          if (t->inserts[i] && t->inserts[i]->vst3()) out.flags[i] = true;
    return out;
  });
}

// The closing rules and the menu's outward values.
void use_menu_rules(const Menu& m, rx::Memo<std::optional<std::vector<proto::StripId>>> selection) {
  // The outer optional is empty until the effect has run once, the inner one when there is no
  // subject. That keeps "not run yet" apart from "no strip", and the first run is never taken for
  // an unchanged subject.
  auto last_subject = use_hook<std::shared_ptr<std::optional<std::optional<proto::StripId>>>>(
      [] { return std::make_shared<std::optional<std::optional<proto::StripId>>>(); });
  use_effect([m, last_subject] {
    const auto& s = m.subject.get();
    const std::optional<proto::StripId> now = s ? std::optional{s->id} : std::nullopt;
    // The subject memo also changes when a title, a file or a flag does. Comparing only ids keeps
    // the panel open through those and closes it when another strip, or none, takes the subject's
    // place.
    if (*last_subject && **last_subject == now) return;
    *last_subject = now;
    rx::untracked([&] {
      // A copy's panel stays open when the subject moves to the copy's source, as happens when it
      // is reopened with another strip selected. Without a subject it closes all the same.
      const bool keep = m.mode.peek() == Mode::Copy && m.copy.source.peek() && s;
      if (!keep && m.mode.peek()) m.mode.set(std::nullopt);
    });
  });
  use_effect([selection, shown = m.shared.marks] {
    auto marks = selection.get();
    // marks is written only when it differs, so a rerun with the same strips doesn't wake its
    // readers.
    rx::untracked([&] {
      if (shown.peek() != marks) shown.set(std::move(marks));
    });
  });
  use_effect([m] {
    // copy_scope_open is a one-time request: it is put back to false at once, so the next request
    // is again a change this effect sees. With a copy running, its panel opens with the parts that
    // copy now has; with none, the request is just dropped.
    if (!m.shared.copy_scope_open.get()) return;
    rx::untracked([&] {
      m.shared.copy_scope_open.set(false);
      if (const auto& source = m.copy.source.peek()) {
        m.parts.set(source->second);
        m.mode.set(Mode::Copy);
      }
    });
  });
  use_effect([m] {
    // The || stops at the first open one, and that is enough: the effect runs again when that one
    // closes and then reads the next.
    const bool open = m.mode.get().has_value() || m.copy.source.get().has_value() ||
                      m.swap.source.get().has_value();
    if (open) return;
    rx::untracked([&] {
      // The exchange empties return_view even when the view isn't put back, so an old value can't
      // take effect after a later mode. The view is restored only if it is still Console; if it
      // was changed meanwhile, that choice stands.
      const auto back = std::exchange(*m.return_view, std::nullopt);
      auto view = m.settings.field<&settings::Settings::view>();
      if (back && view.peek() == settings::View::Console) {
        view.set(*back);
        m.settings.save_soon();
      }
    });
  });
}

}  // namespace

// With three layers a wanted layer of 7 gives 2. The empty case has to come first, since size() -
// 1 would wrap around on an empty list.
std::uint16_t layer_of(const proto::MixerState& s, std::uint16_t layer) {
  return s.layers.empty()
             ? std::uint16_t{0}
             : std::min<std::uint16_t>(layer, static_cast<std::uint16_t>(s.layers.size() - 1));
}

std::optional<proto::StripParts> section_parts(const settings::Section& section) {
  proto::StripParts p;
  // A slot or stage of 5 or more ticks nothing instead of writing past the array, and the last
  // branch takes every section type not named above it. Each path returns a value, which
  // start_copy relies on when it dereferences the result.
  std::visit(
      [&p](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, settings::section::Input>) {
          p.input = p.input_patch = p.solo_send = true;
        } else if constexpr (std::is_same_v<S, settings::section::Insert>) {
          if (s.slot < 5) p.slots[s.slot] = true;
        } else if constexpr (std::is_same_v<S, settings::section::Stage>) {
          // The stage's enum value is used directly as the index, so the enum's order has to match
          // that of stages.
          if (const auto i = static_cast<std::size_t>(s.stage); i < 5) p.stages[i] = true;
        } else if constexpr (std::is_same_v<S, settings::section::Output>) {
          p.pan = p.outputs = true;
        } else if constexpr (std::is_same_v<S, settings::section::Strip>) {
          p.look = true;
        } else {
          p.automix = true;
        }
      },
      static_cast<const settings::Section::variant&>(section));
  return p;
}

proto::StripParts copy_defaults() {
  proto::StripParts p;
  p.stages = {true, true, true, true, true};
  p.order = true;
  p.slots = {true, true, true, true, true};
  return p;
}

// Outputs stay unticked here because in Reset they are governed by reset_sends, which switch_mode
// sets beside these parts.
proto::StripParts reset_defaults() {
  proto::StripParts p;
  p.stages = {true, true, true, true, true};
  p.slots = {true, true, true, true, true};
  p.pan = p.fader_mute = true;
  return p;
}

proto::StripParts load_defaults() {
  proto::StripParts p;
  // Going through part_flag for all kRows means a part added to the checklist is ticked here
  // without a change; only the fader is then taken out.
  for (std::size_t i = 0; i < app::strip::kRows; ++i) app::strip::part_flag(p, i) = true;
  p.fader_mute = false;
  return p;
}

VNode strip_menu() {
  auto& engine = use_context<connection::Engine>();
  auto& settings = use_context<settings::SettingsStore>();
  auto& copy = use_context<app::stores::CopyMode>();
  auto& swap = use_context<app::stores::SwapMode>();
  const auto shown_spill = use_context<app::console::Modes>().spill;
  // Handlers, memos and effects capture Menu by value. The two shared_ptr members let all those
  // copies see one value, and writing to them wakes no render or effect, as a signal would.
  Menu m{
      .engine = engine,
      .settings = settings,
      .copy = copy,
      .swap = swap,
      .done = use_context<app::console::JustDone>(),
      .layout = use_context<app::stores::LayoutModes>(),
      .reordering = use_context<app::stores::Reordering>(),
      .shared = use_context<MenuState>(),
      .mode = use_signal<std::optional<Mode>>(std::nullopt),
      .pick = use_signal<std::optional<std::string>>(std::nullopt),
      .name = use_signal<std::string>(std::string{}),
      .parts = use_signal<proto::StripParts>(load_defaults()),
      .clear_slots = use_signal<std::array<bool, 5>>({}),
      .count = use_signal<std::uint64_t>(1),
      .reset_sends = use_signal<app::strip::ResetSends>({}),
      .editor_parts = use_hook<std::shared_ptr<std::optional<proto::StripParts>>>(
          [] { return std::make_shared<std::optional<proto::StripParts>>(); }),
      .return_view = use_hook<std::shared_ptr<std::optional<settings::View>>>(
          [] { return std::make_shared<std::optional<settings::View>>(); }),
  };
  const auto state = engine.state.read_only();

  // use_hook runs this on the first render only, handing the window the mode signal itself, so
  // others follow the open mode without further calls. The drop below takes it back, along with
  // the marks.
  use_hook<bool>([&] {
    m.shared.popup.set(m.mode);
    return true;
  });
  use_drop([shared = m.shared] {
    shared.popup.set(std::nullopt);
    shared.marks.set(std::nullopt);
  });

  // Outside Reset this is empty, which also clears the marks through use_menu_rules. In Reset the
  // run comes from the list's picks when there are any; otherwise ids stays empty and run_of is
  // left to work from the selected slot and layer. The count picker changes m.count, so the run
  // follows it.
  const auto selection = use_memo([m]() -> std::optional<std::vector<proto::StripId>> {
    if (m.mode.get() != Mode::Reset) return std::nullopt;
    const auto selected = m.settings.field<&settings::Settings::selected_strip>().get();
    const auto* s = m.engine.keyed->shape();
    if (!selected || !s) return std::nullopt;
    std::optional<std::vector<proto::StripId>> ids;
    if (const auto& run = m.shared.list_pick.get()) ids = run->ids;
    return app::strip::run_of(*s, ids, m.settings.field<&settings::Settings::selected_slot>().get(),
                              layer_of(*s, m.settings.field<&settings::Settings::layer>().get()),
                              *selected, static_cast<std::size_t>(m.count.get()));
  });

  // use_subject copies m before subject is set, so its memo must not read m.subject. What does
  // read it, such as use_menu_rules and the handlers, has to be given m after this line.
  m.subject = use_subject(m, state, selection, shown_spill);
  const auto subject = m.subject;
  const auto entries = use_memo([subject] {
    std::vector<file_browser::Entry> out;
    // An unreadable file shows its error in place of the note and is switched off; an entry with
    // neither file nor error gets no second line.
    if (const auto& s = subject.get())
      for (const auto& e : s->files)
        out.push_back({.path = e.path,
                       .sub = e.file && !e.error ? std::optional{entry_note(*e.file)} : e.error,
                       .folder = e.is_folder(),
                       .off = e.error.has_value()});
    return out;
  });

  use_menu_rules(m, selection);

  const auto& subj = subject.get();
  const auto& run = m.shared.list_pick.get();
  const bool many = run && run->count >= 2;
  const auto view = settings.field<&settings::Settings::view>().get();
  const auto mode = m.mode.get();

  const std::string name = !subj  ? std::string("None selected")
                           : many ? fmt::format("{} selected", run->count)
                                  : subj->title;
  auto tile = menu_tile(m, MenuTile{subj, run, name, view});

  const auto close = [mode_sig = m.mode] {
    if (mode_sig.peek()) mode_sig.set(std::nullopt);
  };
  // This hook is called before the return below although only Reset and Copy use it, because hooks
  // must run in the same order in each render.
  const auto backdrop = widgets::use_backdrop_close(close);
  auto out = el("div").cls("cv-strip-menu").child(std::move(tile));
  // A mode can be open without a subject until the closing effect has run; the panels need one, so
  // only the tile is drawn.
  if (!mode || !subj) return out;

  if (*mode == Mode::Save || *mode == Mode::Load) {
    const auto pick = m.pick.get();
    const auto& rows = entries.get();
    // A file and a folder can share one path. The pick then counts as the file, and pick_is_folder
    // is set only when no file matches.
    bool file_row = false, folder_row = false;
    for (const auto& e : rows)
      if (pick && e.path == *pick) (e.folder ? folder_row : file_row) = true;
    const Panel panel{
        .subject = *subj, .entries = rows, .pick = pick, .pick_is_folder = !file_row && folder_row};
    return std::move(out).child(component(
        file_browser::file_browser,
        file_browser::file_browserProps{
            .inline_ = false,
            .list = proto::FileList::Strips,
            .entries = rows,
            .folder = m.shared.folder,
            .pick = m.pick,
            .noun = "strip file",
            .icon = shared_ui::icons::EQ,
            .on_pick = [m](std::string path) { on_open(m, path); },
            .on_new_folder = [m](std::string path) { return new_folder(m, path); },
            .on_close = close,
            .children = *mode == Mode::Save ? save_panel(m, panel) : load_panel(m, panel)}));
  }

  // Reset and Copy: the menu's own frame.
  return std::move(out).child(backdrop.on(act_modal(
      m, ActView{*subj, name, *mode == Mode::Reset, run.has_value(), close, selection, backdrop})));
}

// Does nothing outside the editor, so the starts can call it freely. It notes Edit in return_view,
// from which the closing effect brings the editor back once mode, copy and swap have all ended.
void leave_editor(const Menu& m) {
  auto view = m.settings.field<&settings::Settings::view>();
  if (view.peek() != settings::View::Edit) return;
  *m.return_view = settings::View::Edit;
  view.set(settings::View::Console);
  m.settings.save_soon();
}

void switch_mode(const Menu& m, Mode to) {
  rx::batch([&] {
    // The open section must be read before leave_editor, which switches the view away from Edit.
    std::optional<proto::StripParts> editor;
    if (m.settings.field<&settings::Settings::view>().peek() == settings::View::Edit)
      editor = section_parts(m.settings.field<&settings::Settings::section>().peek());
    leave_editor(m);
    m.pick.set(std::nullopt);
    m.clear_slots.set({});
    const auto& run = m.shared.list_pick.peek();
    m.count.set(run ? run->count : 1);
    // Outputs are moved from parts to reset_sends, whose rows stand in for that button. From the
    // editor's Output section pre and post start ticked; from its Insert section with slot 2 they
    // start off and only that slot is ticked; from outside the editor the reset defaults apply,
    // with both on.
    if (to == Mode::Reset) {
      const bool outputs = editor ? editor->outputs : true;
      m.reset_sends.set(app::strip::ResetSends{.pre = outputs, .post = outputs});
      auto parts = editor.value_or(reset_defaults());
      parts.outputs = false;
      m.parts.set(parts);
    }
    *m.editor_parts = editor;
    if (const auto& s = m.subject.peek()) m.name.set(s->title);
    // The mode comes last and inside the batch, so what reacts to it finds the count, parts and
    // name already set.
    m.mode.set(to);
  });
}

void on_open(const Menu& m, const std::string& path) {
  const auto mode = m.mode.peek();
  if (mode == Mode::Save) {
    m.name.set(std::string(file_browser::name_of(path)));
  } else if (mode == Mode::Load) {
    // Each file clicked sets the parts afresh, dropping ticks made for the one before. With more
    // than one strip picked, look, input patch and outputs start unticked, so one file's values
    // for them don't go onto all the strips unasked.
    auto parts = m.editor_parts->value_or(load_defaults());
    if (const auto& run = m.shared.list_pick.peek(); run && run->count > 1)
      parts.look = parts.input_patch = parts.outputs = false;
    m.parts.set(parts);
  }
}

void start_copy(const Menu& m) {
  const auto& subject = m.subject.peek();
  if (!subject) return;
  // The id is copied out because subject refers into the memo, which the writes below can make run
  // again.
  const auto id = subject->id;
  rx::batch([&] {
    auto view = m.settings.field<&settings::Settings::view>();
    const auto was = view.peek();
    // From the editor the copy takes the open section's parts. Elsewhere it takes those last
    // confirmed with Done, or the defaults when there are none yet. was is read before
    // leave_editor changes the view.
    const auto parts = was == settings::View::Edit
                           ? *section_parts(m.settings.field<&settings::Settings::section>().peek())
                           : m.shared.copy_scope.peek().value_or(copy_defaults());
    leave_editor(m);
    const auto& run = m.shared.list_pick.peek();
    m.copy.count.set(run ? run->count : 1);
    m.swap.source.set(std::nullopt);
    m.layout.ranging.set(false);
    m.layout.moving.set(std::nullopt);
    m.reordering.on.set(false);
    m.copy.source.set(std::pair{id, parts});
    // A copy started in the Layout list stays there; from any other view it goes on in the
    // console.
    if (was != settings::View::Layout) {
      view.set(settings::View::Console);
      m.settings.save_soon();
    }
  });
}

void start_list_move(const Menu& m) {
  const auto& run = m.shared.list_pick.peek();
  if (!run) return;
  rx::batch([&] {
    m.copy.source.set(std::nullopt);
    m.layout.ranging.set(false);
    m.reordering.on.set(false);
    // Only the picked strips move: the first `count` of the run.
    m.layout.moving.set(std::vector<proto::StripId>(
        run->ids.begin(),
        run->ids.begin() + static_cast<std::ptrdiff_t>(std::min(run->count, run->ids.size()))));
  });
}

void start_swap(const Menu& m) {
  const auto& subject = m.subject.peek();
  if (!subject || !subject->place) return;
  const auto layer = subject->place->first;
  const auto slot = subject->place->second;
  const auto id = subject->id;
  // The batch matters when a copy is running: clearing its source before the swap's is set would
  // leave nothing open for a moment, and the closing effect would use up return_view and leave the
  // console.
  rx::batch([&] {
    leave_editor(m);
    m.copy.source.set(std::nullopt);
    m.swap.flag.set(false);
    m.swap.count.set(1);
    m.swap.source.set(std::tuple{id, layer, slot});
    m.settings.field<&settings::Settings::view>().set(settings::View::Console);
    m.settings.save_soon();
  });
}

void copy_done(const Menu& m) {
  const auto& subject = m.subject.peek();
  const auto& source = m.copy.source.peek();
  if (!source && !subject) return;
  // from and parts are copies, since source refers to the very signal that is set below.
  const auto from = source ? source->first : subject->id;
  const auto parts = m.parts.peek();
  rx::batch([&] {
    // The parts are kept as the start for the next copy. Closing the mode ends only the panel: the
    // source is set before it, so the copy goes on and the closing effect still finds something
    // open.
    m.shared.copy_scope.set(parts);
    m.copy.source.set(std::pair{from, parts});
    m.mode.set(std::nullopt);
  });
}

}  // namespace ui::strip_files
