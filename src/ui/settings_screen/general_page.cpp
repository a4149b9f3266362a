// The General page: the section list with its summaries, the pane head, and the Solo,
// Oscillators and Plugins sections; the page state and its 2 s system poll.
#include <chrono>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/app/window/trust.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/settings_screen/general_parts.hpp"
#include "src/ui/settings_screen/solo_bus.hpp"
#include "src/ui/widgets/pieces.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;
using settings::GeneralSection;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// One row of the section list. The texts are string literals, so plain pointers stay valid for the
// whole run.
struct SectionInfo {
  GeneralSection key;
  const char* title;
  const char* subtitle;
};
// The order matters twice: it is the order on screen, and the first row that gets listed is the
// one shown when the stored section isn't available.
constexpr SectionInfo SECTIONS[] = {
    {GeneralSection::Engine, "Engine", "Audio processing"},
    {GeneralSection::Mix, "Mix", "Saved with the session"},
    {GeneralSection::Solo, "Solo", "Saved with the session"},
    {GeneralSection::Oscillators, "Oscillators", "Saved with the session, playing or not"},
    {GeneralSection::Plugins, "Plugins", "VST3, on the engine's machine"},
    {GeneralSection::Display, "Display & Touch", "This screen"},
    {GeneralSection::Remote, "Web Remote", "Anyone here can control it"},
    {GeneralSection::Files, "Files", "The engine's machine"},
};

// Only 1 takes the singular: 0 gives "0 buses", 1 gives "1 bus".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The small line under a section's title. It works in two passes: sections that need no engine
// state are answered first, then a null v ends the function, then the rest read from v. A new
// section that uses v belongs in the second switch.
std::string summary(GeneralSection key, const GeneralView* v, const GeneralPage& page,
                    const std::optional<RemoteUrl>& pick) {
  const auto& s = page.settings;
  switch (key) {
    case GeneralSection::Display: {
      // Only what the pane offers here: a page has no on-screen keyboard or touch screen.
      std::string t = s.field<&settings::Settings::dark_mode>().get() ? "Dark" : "Light";
      if (page.caps->keyboard)
        t += std::string(" \u00b7 ") +
             (s.field<&settings::Settings::qwertz>().get() ? "QWERTZ" : "QWERTY");
      if (page.caps->touch_screen)
        t += std::string(" \u00b7 plugin touch ") +
             (page.accessibility_trusted.get() ? "full" : "basic");
      return t;
    }
    case GeneralSection::Remote:
      return pick ? pick->second : std::string();
    case GeneralSection::Files:
      return "Updates \u00b7 folders";
    default:
      break;
  }
  // Guards every v-> below. Without a state the remaining sections get an empty summary.
  if (!v) return {};
  switch (key) {
    case GeneralSection::Engine:
      // An empty text for threads or processes means Auto and is spelled out. Buffer "256",
      // threads "" and processes "4" read "Buffer 256 · threads Auto · processes 4".
      return "Buffer " + v->buffer + " \u00b7 threads " +
             (v->threads.empty() ? "Auto" : v->threads) + " \u00b7 processes " +
             (v->processes.empty() ? "Auto" : v->processes);
    case GeneralSection::Mix: {
      // A fade of 0 gets its own words in place of the label, to read on from "scenes" as "scenes
      // at once".
      auto fade = app::texts::fade_label(v->scene_fade);
      if (v->scene_fade == 0) fade = "at once";
      return shared_ui::shortest(v->air_temp) + " \u00b0C \u00b7 " +
             shared_ui::shortest(v->humidity) + " % \u00b7 pan law " + pan_law_label(v->pan_law) +
             " \u00b7 scenes " + fade;
    }
    case GeneralSection::Solo:
      return std::string(v->solo_exclusive ? "Exclusive" : "Additive") + " \u00b7 " +
             plural(v->solo_buses.size(), "bus", "buses");
    case GeneralSection::Oscillators: {
      // Collects the playing oscillators, numbered from 1 while the index starts at 0. With the
      // first and third of four on, the line reads "Osc 1, Osc 3 on · 4 oscillators"; with none on
      // it starts with "Off".
      std::string on;
      for (std::size_t i = 0; i < v->oscs.size(); ++i)
        if (v->oscs[i].on) on += (on.empty() ? "" : ", ") + ("Osc " + std::to_string(i + 1));
      return (on.empty() ? std::string("Off") : on + " on") + " \u00b7 " +
             plural(v->oscs.size(), "oscillator", "oscillators");
    }
    case GeneralSection::Plugins: {
      std::size_t ok = 0, failed = 0;
      // The parentheses choose which counter goes up. Rows with an error are kept out of the
      // plugin count: 12 rows with one error read "11 plugins · 1 couldn't be read".
      for (const auto& r : v->plugins) (r.error ? failed : ok)++;
      // While a scan runs its notice replaces the count, but the number of failed ones is still
      // added after it.
      std::string t = v->scanning ? "Scanning\u2026" : plural(ok, "plugin", "plugins");
      if (failed) t += " \u00b7 " + std::to_string(failed) + " couldn't be read";
      return t;
    }
    default:
      return {};
  }
}

// A button for the pane's head. It wraps a handler without arguments into the event handler that
// default_button takes, so callers can leave the event out.
VNode head_button(std::string label, std::string hint, bool disabled, std::function<void()> click) {
  return el("div")
      .cls("cv-span-2")
      .child(component(
          default_button,
          default_buttonProps{.text = std::move(label),
                              .hint = std::move(hint),
                              .disabled = disabled,
                              .onclick = [click = std::move(click)](const Event&) { click(); }}));
}

// The solo mode, the bus heading with its add button, and then one box per bus. Called only with a
// filled view.
VNode solo_section(const GeneralPage& page, const GeneralView& v) {
  const auto engine = page.engine;
  std::vector<VNode> out;
  // The handler dereferences the command without a test, which holds because pick_command()
  // returns one for SoloMode whatever the text is.
  out.push_back(
      el("div")
          .cls("cv-device-grid")
          .child(component(
              app::texts::device_pick,
              app::texts::device_pickProps{
                  .caption = "Solo Mode",
                  .hint = "Additive: solos add up, Clear Solo releases them all. Exclusive: a Solo "
                          "press releases every other solo. Saved with the session.",
                  .value = v.solo_exclusive ? "x" : "a",
                  .options = {{"a", "Additive"}, {"x", "Exclusive"}},
                  .on_pick = [engine](std::string value) {
                    (void)engine.send_with(*pick_command(GeneralPick::SoloMode, value), true);
                  }})));
  // At 8 buses the button is disabled and its hint changes from the help text to the limit, so the
  // user can see why. The number in the hint must follow the one here.
  const bool full = v.solo_buses.size() >= 8;
  out.push_back(
      el("div")
          .cls("cv-alias-head")
          .child(el("span").cls("cv-device-caption").child(text("Buses")))
          .child(el("div").cls("fill"))
          .child(component(
              default_button,
              default_buttonProps{
                  .text = "+ Add bus",
                  .hint = full
                              ? "At most 8 solo buses"
                              : "Each bus has its own PFL/AFL, PFL tap and follow strip; a strip's "
                                "Solo button feeds the buses picked in Edit \u203a Input \u203a "
                                "Solo To (the first by default). PFL listens before the fader and "
                                "mute, AFL after them; switching crossfades that bus's solos: a "
                                "setup step. Solo never changes the mix on the outputs (there is "
                                "no solo-in-place). Patch a bus into a strip's input (Edit \u203a "
                                "Input \u203a Strips \u203a Solo) and send that strip to the "
                                "headphones or speakers. A bus arrives as late as the slowest "
                                "strip assigned to it; when that plus the listening strip's own "
                                "inserts doesn't fit its outputs' latency budget, those outputs "
                                "play late, and they never block a change elsewhere.",
                  .disabled = !page.connected || full,
                  .onclick = [engine](const Event&) {
                    // Reads the engine's state at the moment of the click, not the view this
                    // button was drawn from, so a bus added since then isn't lost. peek() is
                    // enough because a handler draws nothing and has no need to follow the value.
                    const auto& s = engine.state.peek();
                    if (!s) return;
                    // The command takes the whole list, not just the new bus. The state keeps the
                    // first bus apart from the others, so the list is put together again in order:
                    // the first, then the rest, then a new one with default settings. With two in
                    // solo_buses, four are sent.
                    std::vector<proto::SoloBus> buses{s->solo};
                    buses.insert(buses.end(), s->solo_buses.begin(), s->solo_buses.end());
                    buses.push_back(proto::SoloBus{});
                    (void)engine.send_with(proto::cmd::SetSoloBuses{std::move(buses)}, true);
                  }})));
  // The number handed on counts from 0. The key is the position, so a box belongs to a place in
  // the list and not to a particular bus: after a removal, the later buses move into the boxes
  // before them.
  for (std::size_t i = 0; i < v.solo_buses.size(); ++i)
    out.push_back(
        component(solo_bus_boxes, solo_bus_boxesProps{.number = static_cast<std::uint8_t>(i),
                                                      .bus = v.solo_buses[i],
                                                      .follow_groups = v.follow_groups,
                                                      .connected = page.connected})
            .with_key(std::to_string(i)));
  return fragment(std::move(out));
}

// One box per oscillator, numbered and keyed by position like the solo buses. With none there are
// no rows at all; the button that adds one is in the pane's head, built by general_page().
VNode oscillators_section(const GeneralPage& page, const GeneralView& v) {
  std::vector<VNode> rows;
  for (std::size_t i = 0; i < v.oscs.size(); ++i)
    rows.push_back(component(osc_boxes, osc_boxesProps{.osc = v.oscs[i],
                                                       .number = static_cast<std::uint8_t>(i),
                                                       .connected = page.connected})
                       .with_key(std::to_string(i)));
  return fragment(std::move(rows));
}

// Shows the scan's result and sends nothing, so it needs only the view. The Rescan button is in
// the pane's head.
VNode plugins_section(const GeneralView& v) {
  auto tiles = el("div").cls("cv-strip-tiles cv-plugin-tiles");
  // The scanning notice appears here only while there are no rows yet. During a later scan the
  // tiles already known stay, and the running scan shows on the head button and in the summary.
  if (v.plugins.empty())
    tiles.child(el("span")
                    .cls("label placeholder cv-strip-empty")
                    .child(text(v.scanning ? "Scanning the VST3 folders\u2026"
                                           : "No VST3 plugins found: install one, then Rescan.")));
  // The key joins path and name because one VST3 bundle can hold several plugins, and the path
  // alone would then repeat. A row with an error keeps its tile, with its detail line in the
  // warning style.
  for (const auto& r : v.plugins)
    tiles.child(
        el("div")
            .cls("cv-strip-tile")
            .attr("title", r.path)
            .with_key(r.path + "/" + r.name)
            .child(el("div").cls("icon").child(
                el("img").attr("draggable", "false").attr("src", shared_ui::icons::EQ.url())))
            .child(el("span").cls("cv-strip-tile-name").child(text(r.name)))
            .child(el("span")
                       .cls(r.error ? "cv-strip-tile-sub warn" : "cv-strip-tile-sub")
                       .child(text(r.detail))));
  return tiles;
}

// Every 2 s: the accessibility trust and the login items, written only when they changed.
task::Task<void> poll_system(platform::Platform* platform, rx::Signal<bool> trusted,
                             rx::Signal<connection::login_item::Status> login) {
  // The loop has no end of its own: it lasts as long as the task general_page() starts with
  // use_task. It sleeps first because both signals were filled with fresh values just before the
  // start.
  for (;;) {
    co_await task::sleep(std::chrono::seconds(2));
    // Without a platform the trust can't be asked for and stays false, while the login items below
    // are still polled.
    if (platform)
      if (const bool t = app::window::trusted(*platform, false); t != trusted.peek())
        trusted.set(t);
    // Compared through peek(), as the task only needs the value and isn't a reader to be woken.
    // Setting the signal every round would draw its readers again every 2 s for nothing.
    if (const auto s = connection::login_item::status(); s != login.peek()) login.set(s);
  }
}

}  // namespace

// A Remove button that asks before it sends. The caller supplies the question and the finished
// command, so the same button serves different kinds of things to remove.
VNode remove_button(const connection::Engine& engine, const alert::AlertStore& alerts,
                    bool connected, std::string title, std::string content,
                    proto::Command command) {
  return component(
      default_button,
      default_buttonProps{
          .text = "Remove",
          .hint = "The strips it feeds lose that input",
          .disabled = !connected,
          .onclick = [engine, alerts, title = std::move(title), content = std::move(content),
                      command = std::move(command)](const Event&) {
            // Title and content are copied into the alert, not moved: the button can be clicked
            // again after a Cancel and needs them once more. The command is copied into the
            // answer's handler for the same reason.
            alerts.show(
                alert::Alert{.title = title, .content = content, .yes = "Remove", .cancel = true},
                [engine, command](alert::AlertResult r) {
                  if (r == alert::AlertResult::Yes) (void)engine.send_with(command, true);
                });
          }});
}

// The page itself. It reads the contexts, sets up its memos, signals and the poll, bundles them
// into a GeneralPage for the section builders, then works out which sections to list, which is
// selected and what the pane shows. The hooks all come first and none sits behind a condition, so
// they run in the same order on every draw; keep new ones up there.
VNode general_page(const general_pageProps& props) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& settings = use_context<settings::SettingsStore>();
  // The context holds a pointer, so looking it up gives a pointer to a pointer, and the outer one
  // is null when no platform was provided. Both cases are reduced to one plain pointer that may be
  // null.
  platform::Platform* const* platform_ptr = try_use_context<platform::Platform*>();
  platform::Platform* platform = platform_ptr ? *platform_ptr : nullptr;
  // These two may be absent as well; they go into the page as null, so code using them has to test
  // first.
  const auto* screens = try_use_context<app::window::Screens>();
  const auto* updates = try_use_context<UpdateCheck>();
  // Nothing here shows a strip's own values (levels, mutes, processing): the strips' names,
  // kinds and inserts wake every reader, the routes and the device state their own, and a
  // fader move none of these.
  auto view = use_memo([keyed = engine.keyed]() -> std::optional<GeneralView> {
    (void)keyed->routes();
    (void)keyed->device();
    // The view is built from this state alone. The two calls above it drop their results and are
    // there to make the memo a reader of routes and device: without them a change in either would
    // leave the view stale.
    const auto* s = keyed->rest();
    if (!s) return std::nullopt;
    return general_view(*s);
  });
  // The state goes in as rest() returns it, which is null before there is one; the memo above has
  // its own test for that.
  auto urls = use_memo([keyed = engine.keyed] { return remote_urls(keyed->rest()); });
  auto remote_choice = use_signal(std::optional<std::string>{});
  // Only the starting values are read here; afterwards poll_system() keeps both signals up to
  // date.
  auto trusted = use_signal(platform ? app::window::trusted(*platform, false) : false);
  auto login = use_signal(connection::login_item::status());
  // The lambda refers to locals of this draw, but poll_system() takes its arguments by value, so
  // the running loop has its own copies of the pointer and the two signals.
  use_task([&] { return poll_system(platform, trusted, login); });
  auto calibrating = use_signal(false);
  const Capabilities& caps = use_capabilities();

  // Filled by position, so this list must keep the order of GeneralPage's members. The bundle is a
  // local: handlers that run later have to copy it, or the parts they use, and not hold a
  // reference.
  const GeneralPage page{
      engine,        alerts, settings, platform,    screens,         updates, &component_scope(),
      remote_choice, login,  trusted,  calibrating, props.connected, &caps};
  const auto& v = view.get();
  // Points into the memo's value and is null without a state. It is meant for this draw only; the
  // handlers below don't capture it.
  const GeneralView* gv = v ? &*v : nullptr;
  // Worked out once and given to both the summary and the Remote pane, so the two show the same
  // address.
  const auto pick = remote_pick(urls.get(), remote_choice.get());

  // Without a state only the two sections that need none are listed.
  // Files holds only what the computer's own seams do (update offers, folders).
  const bool files = caps.updates || caps.folders;
  // Can't end up empty, because Display passes both tests in every case. Without a state and
  // without updates or folders it is the only one left. The pointers lead into the constant table,
  // so they stay valid.
  std::vector<const SectionInfo*> listed;
  for (const auto& s : SECTIONS)
    if ((gv || s.key == GeneralSection::Display || s.key == GeneralSection::Files) &&
        (files || s.key != GeneralSection::Files))
      listed.push_back(&s);
  const auto stored = settings.field<&settings::Settings::general_section>().get();
  // Falls back to the first listed section, which is Engine with a state and Display without. The
  // stored choice isn't overwritten: with Mix stored and no state yet, Display shows, and Mix
  // comes back when the state arrives.
  const SectionInfo* selected = listed.front();
  for (const auto* s : listed)
    if (s->key == stored) selected = s;

  auto rows = el("div").cls("cv-device-scroll");
  for (const auto* s : listed)
    rows.child(el("div")
                   .cls(s == selected ? "cv-device-box selected" : "cv-device-box")
                   .attr("data-press", "true")
                   .on("click",
                       [settings, key = s->key](const Event&) {
                         // Writes to the same settings field the page reads above with get(), so
                         // the click needs no other step to draw the new selection. The key is
                         // copied into the handler because the loop variable is gone by then.
                         settings.field<&settings::Settings::general_section>().set(key);
                       })
                   .child(el("span").cls("cv-device-name").child(text(s->title)))
                   .child(summary_pieces("cv-device-sub", summary(s->key, gv, page, pick))));

  const auto is = [&](GeneralSection k) { return selected->key == k; };
  // Both head places start out empty and at most one is filled, as only one section is selected.
  // The head thus keeps the same children whichever section is open.
  VNode osc_head = placeholder(), plugin_head = placeholder();
  if (gv && is(GeneralSection::Oscillators)) {
    // The same limit of 8 as for solo buses, handled the same way: the button goes grey and its
    // hint gives the reason.
    const bool full = gv->oscs.size() >= 8;
    osc_head = head_button("+ Add oscillator", full ? "At most 8 oscillators" : OSC_HELP,
                           !props.connected || full,
                           [engine] { (void)engine.send_with(proto::cmd::AddOsc{}, true); });
  }
  // While a scan runs the button is disabled and shows that in its label, so a second one can't be
  // started from here.
  if (gv && is(GeneralSection::Plugins))
    plugin_head = head_button(gv->scanning ? "Scanning\u2026" : "Rescan",
                              "The VST3 plugins on the engine's computer, from the standard VST3 "
                              "folders. Rescan after installing or updating one: each bundle is "
                              "read in its own process, so a broken one can't stop the engine.",
                              !props.connected || gv->scanning,
                              [engine] { (void)engine.send_with(proto::cmd::Rescan{}, true); });

  // Builds a section only when it is selected and, where it needs one, a view exists. The makers
  // below dereference gv without a test of their own, so a section that does so must pass true for
  // needs_view.
  const auto slot = [&](GeneralSection k, bool needs_view, const std::function<VNode()>& make) {
    return when(is(k) && (!needs_view || gv), make);
  };
  auto scroll = el("div").cls("cv-pane-scroll");
  // Every section has a fixed place among the children, filled or empty, so changing the selection
  // doesn't shift the others. Their order here has no effect on the list, which follows SECTIONS.
  scroll
      .child(slot(GeneralSection::Remote, false,
                  [&] { return remote_section(page, urls.get(), pick); }))
      .child(slot(GeneralSection::Engine, true, [&] { return engine_section(page, *gv); }))
      .child(slot(GeneralSection::Mix, true, [&] { return mix_section(page, *gv); }))
      .child(slot(GeneralSection::Solo, true, [&] { return solo_section(page, *gv); }))
      .child(
          slot(GeneralSection::Oscillators, true, [&] { return oscillators_section(page, *gv); }))
      .child(slot(GeneralSection::Plugins, true, [&] { return plugins_section(*gv); }))
      .child(slot(GeneralSection::Display, false, [&] { return display_section(page); }))
      .child(slot(GeneralSection::Files, false, [&] { return files_section(page); }));

  // The list of sections comes first, then the pane: a head with the selected section's title,
  // subtitle and button, and below it the section itself. Head and content are separate children,
  // which keeps the title and the button out of the scrolling part.
  return el("div")
      .cls("cv-devices")
      .child(el("div").cls("cv-device-list").child(std::move(rows)))
      .child(
          el("div")
              .cls("cv-device-pane")
              .child(
                  el("div")
                      .cls("cv-device-grid cv-device-head")
                      .child(
                          el("div")
                              .cls("cv-device-title cv-span-2")
                              .child(el("span").cls("cv-device-name").child(text(selected->title)))
                              .child(
                                  el("span").cls("cv-device-sub").child(text(selected->subtitle))))
                      .child(std::move(osc_head))
                      .child(std::move(plugin_head)))
              .child(std::move(scroll)));
}

}  // namespace ui::settings_screen
