#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "shared-ui/src/count_text.hpp"
#include "shared-ui/src/utility/duration_format.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/recorder/parts/button.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/parts/texts.hpp"

namespace ui::recorder {

using namespace ui::vdom;
using shared_ui::utility::duration_format::format_duration;

namespace {

VNode pick_field(const char* cls, std::string caption, std::string value) {
  return el("div")
      .cls(cls)
      .child(el("span").cls("cv-tile-caption").child(text(std::move(caption))))
      .child(el("span").cls("cv-pick-value").child(text(std::move(value))));
}

bool is_recording(const proto::Recorder& r) {
  return std::holds_alternative<proto::recorder::Recording>(r);
}

// What the deck shows of the recorder meter: a new frame that changes none of it renders
// nothing.
struct RecShown {
  std::uint64_t seconds = 0;
  std::optional<std::uint64_t> dropped;  // present with a recorder part
  std::optional<std::uint64_t> free;     // the part's free space
  bool operator==(const RecShown&) const = default;
};

// The props the meters memo reads, in a signal so that a change of props reaches it.
struct DeckInput {
  bool recording = false;
  std::uint32_t rate = 1;
  bool operator==(const DeckInput&) const = default;
};

}  // namespace

VNode record_deck(const record_deckProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto& screen = use_context<ScreenState>();
  auto pending = use_signal(std::optional<std::pair<std::string, std::string>>());
  auto prompt = use_signal(std::optional<std::string>());
  auto touch = use_signal(false);
  const DeckInput now{p.recording, rate_or_one(p.rate)};
  auto input = use_signal(now);
  if (!(input.peek() == now)) input.set(now);
  const auto meters = engine.meters;
  const auto rec = use_memo([meters, input] {
    const auto& in = input.get();
    if (!in.recording) return RecShown{};
    const auto& m = meters.get();
    if (!m.recorder) return RecShown{};
    return RecShown{m.recorder->frames / in.rate, m.recorder->dropped, m.recorder->free_bytes};
  });
  const auto& shown = rec.get();
  const bool recording = p.recording;
  const std::uint32_t rate = rate_or_one(p.rate);

  const auto free = shown.free ? shown.free : p.free;
  const std::uint64_t sample_bytes = p.settings.float_ ? 4 : 3;
  const std::uint64_t per_second = std::uint64_t{rate} * sample_bytes * p.tracks;
  const std::string clock = format_duration(shown.seconds);
  const auto next = next_marker(p.take ? p.take->markers : std::vector<proto::Marker>{});
  const auto take_name = p.take ? std::optional(p.take->name) : std::nullopt;

  VNode big = placeholder();
  if (recording) {
    big = button({.text = "\u25a0 Stop",
                  .hint = "Stop recording (asks first)",
                  .class_ = "cv-rec-big cv-rec-on",
                  .onclick = [engine, rate](const Event&) { ask_stop(engine, rate); }});
  } else {
    std::string hint = p.tracks > 0 ? "Record what's ticked here"
                       : p.ticked   ? "What's ticked is on a device that isn't open"
                                    : "Tick something to record";
    big = button({.text = "\u25cf Record",
                  .hint = std::move(hint),
                  .disabled = p.tracks == 0,
                  .class_ = "cv-rec-big cv-rec-go",
                  .onclick = [engine, folder = screen.takes_folder](const Event&) {
                    engine.send_with(proto::cmd::StartRecording{.folder = folder.peek()}, true);
                  }});
  }

  auto grid =
      el("div")
          .cls("cv-device-grid cv-cols-6")
          .on("pointerdown", [touch](const Event& e) { touch.set(e.data.pointer_type != "mouse"); })
          .child(button(
              {.text = "Marker",
               .hint = "A marker now",
               .fill = true,
               .disabled = !recording,
               .class_ = "cv-span-3",
               .onclick = [engine, next](
                              const Event&) { engine.send_with(proto::cmd::Marker{next}, true); }}))
          .child(button({.text = "Marker\u2026",
                         .hint = "A marker now, then its name",
                         .fill = true,
                         .disabled = !recording,
                         .class_ = "cv-span-3",
                         .onclick = [engine, next, take_name, pending, prompt](const Event&) {
                           if (!engine.send_with(proto::cmd::Marker{next}, true)) return;
                           pending.set(take_name ? std::optional(std::pair(*take_name, next))
                                                 : std::nullopt);
                           prompt.set(next);
                         }}));

  auto sec = el("div").cls("cv-pane-sec");
  if (!recording)
    sec.child(pick_field("cv-pick-field cv-opens", "Into", folder_text(screen.takes_folder.get()))
                  .attr("data-press", "true")
                  .attr("title", "The folder shown on Takes")
                  .on("click", [tab = screen.tab](const Event&) { tab.set(Tab::Takes); }));
  if (recording) {
    sec.child(pick_field("cv-pick-field readonly", "Depth",
                         p.settings.float_ ? "32-bit float" : "24-bit"));
  } else {
    sec.child(component(
        app::texts::device_pick,
        app::texts::device_pickProps{.caption = "Depth",
                                     .value = p.settings.float_ ? "float" : "int",
                                     .options = {{"int", "24-bit"}, {"float", "32-bit float"}},
                                     .on_pick = [engine](std::string key) {
                                       auto s = record_now(engine);
                                       s.float_ = key == "float";
                                       engine.send_with(proto::cmd::SetRecordSettings{s}, true);
                                     }}));
  }
  sec.child(
      pick_field("cv-pick-field readonly",
                 fmt::format("{} \u00b7 {} per hour", shared_ui::count_text(p.tracks, "track"),
                             per_hour_text(per_second * 3600)),
                 time_left_text(free, per_second)));
  if (shown.dropped && *shown.dropped != 0)
    sec.child(
        el("span")
            .cls("label warn")
            .child(text(shared_ui::count_text(*shown.dropped, "frame") + " lost to a slow disk")));

  auto pane =
      el("div")
          .cls("cv-device-pane cv-flat-pane")
          .child(el("span").cls(recording ? "cv-rec-clock on" : "cv-rec-clock").child(text(clock)))
          .child(std::move(big))
          .child(std::move(grid))
          .child(std::move(sec));
  if (p.take)
    pane.child(component(markers_list, markers_listProps{.take = p.take->name,
                                                         .markers = p.take->markers,
                                                         .rate = rate_or_one(p.take->rate),
                                                         .can_add = false}));
  if (prompt.get()) {
    pane.child(el("div")
                   .cls(touch.get() ? "cv-strip-modal cv-prompt-hidden" : "cv-strip-modal")
                   .child(component(file_browser::name_prompt,
                                    file_browser::name_promptProps{
                                        .value = prompt,
                                        .title = "Name this marker",
                                        .ok_label = "OK",
                                        .on_ok = [engine, pending, prompt] {
                                          const auto typed = prompt.peek().value_or("");
                                          if (const auto& target = pending.peek())
                                            rename_marker(engine, target->first, target->second,
                                                          typed);
                                          prompt.set(std::nullopt);
                                        }})));
  }
  return pane;
}

VNode record_tab(const Shown& s) {
  auto& engine = use_context<connection::Engine>();
  const auto& screen = use_context<ScreenState>();
  const bool recording = is_recording(s.recorder);
  std::vector<proto::HwPort> all, ticked_ins;
  std::size_t tracks = 0;
  bool ticked = false;
  for (const auto& r : s.ins) {
    all.push_back(r.port);
    if (r.picked) {
      ticked_ins.push_back(r.port);
      ticked = true;
      if (r.present) ++tracks;
    }
  }
  std::vector<const PortRow*> picked_outs;
  for (const auto& r : s.outs) {
    if (!r.picked) continue;
    picked_outs.push_back(&r);
    ticked = true;
    if (r.present) tracks += r.port.width == proto::Width::Stereo ? 2 : 1;
  }
  std::optional<proto::TakeInfo> take;
  if (const auto* rec = std::get_if<proto::recorder::Recording>(&s.recorder))
    for (const auto& t : s.takes)
      if (t.name == rec->take) {
        take = t;
        break;
      }

  const auto set_pick = [engine](std::optional<std::vector<proto::HwPort>> pick) {
    auto st = record_now(engine);
    st.pick = std::move(pick);
    engine.send_with(proto::cmd::SetRecordSettings{st}, true);
  };
  const char* busy = "Not while recording";
  const bool any_outs = !s.outs.empty();
  auto head =
      el("div")
          .cls("cv-device-head cv-rec-head")
          .child(
              el("div")
                  .cls("cv-seg")
                  .child(button({.toggled = !s.record.pick,
                                 .text = "Auto",
                                 .hint = recording ? busy : "Every patched input",
                                 .fill = true,
                                 .disabled = recording,
                                 .onclick = [set_pick](const Event&) { set_pick(std::nullopt); }}))
                  .child(button({.toggled = s.record.pick.has_value(),
                                 .text = "Manual",
                                 .hint = "The inputs ticked below",
                                 .fill = true,
                                 .disabled = recording,
                                 .onclick = [set_pick, all](const Event&) { set_pick(all); }})))
          .child(el("div")
                     .cls("cv-seg")
                     .child(button({.text = "All",
                                    .hint = recording ? busy : "",
                                    .fill = true,
                                    .disabled = recording,
                                    .onclick = [set_pick, all](const Event&) { set_pick(all); }}))
                     .child(button({.text = "None",
                                    .hint = recording ? busy : "",
                                    .fill = true,
                                    .disabled = recording,
                                    .onclick =
                                        [set_pick](const Event&) {
                                          set_pick(std::vector<proto::HwPort>{});
                                        }})))
          .child(el("div").cls("cv-seg").child(
              button({.text = "Strips\u2026",
                      .hint = recording  ? busy
                              : any_outs ? "Pick the strips and outputs to record too"
                                         : "No strips or outputs to pick from",
                      .fill = true,
                      .disabled = recording || !any_outs,
                      .onclick = [open = screen.outs_picker](const Event&) { open.set(true); }})));

  auto pane = el("div").cls("cv-device-pane").child(std::move(head));
  if (!s.ins.empty() || !picked_outs.empty()) {
    auto grid = el("div").cls("cv-device-grid cv-cols-4");
    for (const auto& r : s.ins) {
      const auto port = r.port;
      const bool was = r.picked;
      grid.child(component(port_box, port_boxProps{.row = r,
                                                   .on_tap =
                                                       [engine, port, was, ticked_ins] {
                                                         auto st = record_now(engine);
                                                         auto list = st.pick.value_or(ticked_ins);
                                                         if (was)
                                                           std::erase(list, port);
                                                         else
                                                           list.push_back(port);
                                                         st.pick = std::move(list);
                                                         engine.send_with(
                                                             proto::cmd::SetRecordSettings{st},
                                                             true);
                                                       },
                                                   .disabled = recording})
                     .with_key(fmt::format("{}:{}", r.port.device, r.port.channel)));
    }
    for (const auto* r : picked_outs) {
      const auto port = r->port;
      const auto* strip = std::get_if<row_kind::Strip>(&r->kind);
      const auto id = strip ? std::optional(strip->id) : std::nullopt;
      grid.child(
          component(port_box, port_boxProps{.row = *r,
                                            .on_tap =
                                                [engine, port, id] {
                                                  engine.send_with(
                                                      proto::cmd::SetRecordSettings{record_toggled(
                                                          record_now(engine), port, id, true)},
                                                      true);
                                                },
                                            .disabled = recording})
              .with_key("out " + row_key(*r)));
    }
    pane.child(el("div").cls("cv-pane-scroll cv-bar-in-margin").child(std::move(grid)));
  } else {
    pane.child(el("span").cls("cv-strip-empty").child(text("No input is patched")));
  }
  auto picker =
      screen.outs_picker.get() ? component(outs_picker, outs_pickerProps{s.outs}) : placeholder();
  return el("div")
      .cls("cv-devices")
      .child(el("div")
                 .cls("cv-device-list")
                 .child(component(record_deck, record_deckProps{.free = s.disk_free,
                                                                .settings = s.record,
                                                                .take = take,
                                                                .tracks = tracks,
                                                                .rate = s.rate,
                                                                .ticked = ticked,
                                                                .recording = recording})))
      .child(std::move(pane))
      .child(std::move(picker));
}

namespace {
struct NavState {
  bool recording = false;
  bool playing = false;
  std::uint32_t rate = 48000;
  bool operator==(const NavState&) const = default;
};
}  // namespace

VNode record_nav(const record_navProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto nav = use_memo([keyed = engine.keyed] {
    const auto* d = keyed->device();
    const auto* s = keyed->rest();
    if (!s || !d) return NavState{};
    const auto* open = std::get_if<proto::device_state::Open>(d);
    return NavState{is_recording(s->recorder), s->playback.take.has_value(),
                    open ? rate_or_one(open->rate) : 48000};
  });
  const auto meters = engine.meters;
  // The text only: a meters frame that leaves the seconds alone renders nothing.
  const auto label = use_memo([nav, meters] {
    const auto& n = nav.get();
    if (n.recording) {
      const auto& r = meters.get().recorder;
      return "\u25cf " + format_duration(r ? r->frames / n.rate : 0);
    }
    if (n.playing) {
      const auto& pl = meters.get().playback;
      return "\u25b6 " + min_sec(pl ? pl->frame / n.rate : 0);
    }
    return std::string("Record");
  });
  const auto& n = nav.get();
  auto& settings = use_context<settings::SettingsStore>();
  return button({.toggled = p.on_page,
                 .text = label.get(),
                 .hint = "Record the show, play it back",
                 .class_ = n.recording ? "cv-view-recorder cv-rec-on"
                           : n.playing ? "cv-view-recorder cv-play-on"
                                       : "cv-view-recorder",
                 .onclick = [settings](const Event&) {
                   settings.field<&settings::Settings::view>().set(settings::View::Recorder);
                   settings.save_soon();
                 }});
}

VNode marker_prompt() {
  auto& engine = use_context<connection::Engine>();
  const auto& screen = use_context<ScreenState>();
  if (!screen.marker_text.get()) return placeholder();
  const bool touch = screen.marker_by_touch.get();
  return el("div")
      .cls(touch ? "cv-strip-modal cv-prompt-hidden" : "cv-strip-modal")
      .child(component(file_browser::name_prompt,
                       file_browser::name_promptProps{
                           .value = screen.marker_text,
                           .title = "Name this marker",
                           .ok_label = "OK",
                           .hidden = touch,
                           .on_ok = [engine, screen] {
                             const auto typed = screen.marker_text.peek().value_or("");
                             const auto naming = screen.marker_naming.peek();
                             screen.marker_text.set(std::nullopt);
                             if (naming)
                               rename_marker(engine, naming->first, naming->second, typed);
                           }}));
}

}  // namespace ui::recorder
