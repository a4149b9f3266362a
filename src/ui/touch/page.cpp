/*
 * Puts the touch program into a window's page over an eval channel, on which frames go out and
 * JSON reports come back. use_touch_page ties the parts together: install makes a player, a signal
 * holds it, the read_reports task follows that signal, and an effect on the page generation swaps
 * in a new player. read_report turns a message into a log line, a keyboard withdrawal or a
 * keyboard request. use_overlay_touch copies a player into a thread-local slot, so it can be read
 * outside the hooks on the same thread.
 */
#include "src/ui/touch/page.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "src/uikit/rx/log.hpp"
#include "src/uikit/vdom/hooks.hpp"
#include "src/uikit/vdom/root.hpp"

namespace ui::touch {

using namespace std::chrono_literals;

std::string installer_script() {
  std::string s = TOUCH_PROGRAM;
  s += "\nwindow._cvTouchReport = (m) => channel.send(m);\n"
       "for (;;) { const f = await channel.recv();\n"
       "  try { window._cvTouch(f); } catch (e) { channel.send('frame failed: ' + e); } }\n";
  return s;
}

bool play(const Player& player, std::string frame) {
  if (!player.root || !player.root->channel_open(player.channel)) return false;
  player.root->send_to_channel(player.channel, std::move(frame));
  return true;
}

std::optional<Player>& OVERLAY_PAGE() {
  thread_local std::optional<Player> slot;
  return slot;
}

namespace {

std::string text_of(const nlohmann::json& o, const char* key, std::size_t limit) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return {};
  auto s = it->get<std::string>();
  // Cut at a character boundary: limits count characters, not bytes.
  std::size_t chars = 0, i = 0;
  // Bytes of the form 10xxxxxx continue a character and aren't counted. With limit 1, the bytes C3
  // A9 61 stop at i = 2, so the two-byte character stays whole.
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == limit) break;
      ++chars;
    }
  }
  s.resize(i);
  return s;
}

bool is_true(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

Report read_report(std::string_view json) {
  Report r;
  // With exceptions off, malformed text gives a discarded value, neither string nor object, and so
  // an empty report.
  const auto v = nlohmann::json::parse(json, nullptr, false);
  if (v.is_string()) {
    r.line = v.get<std::string>();
    return r;
  }
  if (!v.is_object()) return r;
  r.hide = is_true(v, "kbHide");
  const auto kb = v.find("kb");
  if (kb == v.end() || !kb->is_string()) return r;
  KbRequest q;
  for (const char c : kb->get<std::string>())
    if (c >= '0' && c <= '9' && q.token.size() < 12) q.token += c;
  q.value = text_of(v, "value", 1000);
  q.label = text_of(v, "label", 80);
  const auto mode = v.find("mode");
  q.numeric = mode != v.end() && mode->is_string() &&
              (mode->get<std::string>() == "decimal" || mode->get<std::string>() == "numeric");
  const auto max = v.find("max");
  // Negative or fractional numbers aren't unsigned and leave max unset. The clamp runs in 64 bits
  // before the cast, so a huge value becomes 1000 and doesn't wrap.
  if (max != v.end() && max->is_number_unsigned())
    q.max = static_cast<std::uint32_t>(std::min<std::uint64_t>(max->get<std::uint64_t>(), 1000));
  q.next = is_true(v, "next");
  q.prev = is_true(v, "prev");
  r.request = std::move(q);
  return r;
}

namespace {

Player install(vdom::Root& root) {
  auto ch = root.eval_channel(installer_script());
  return {&root, ch.id, std::make_shared<task::Receiver<std::string>>(std::move(ch.messages))};
}

task::Task<void> read_reports(rx::Signal<Player> player,
                              std::optional<rx::Signal<std::optional<KbRequest>>> keyboard) {
  for (;;) {
    // The player held now: a replaced one is followed from the next receive on.
    const auto reports = player.peek().reports;
    std::optional<std::string> got;
    if (reports) got = co_await reports->recv();
    if (!got) {
      // Reached without a receiver or when its stream has ended. The pause keeps the loop from
      // spinning until the effect puts a new player in the signal.
      co_await task::sleep(500ms);
      continue;
    }
    auto r = read_report(*got);
    if (r.line) rx::log(rx::Level::Info, "touch: " + *r.line);
    if (!keyboard) continue;
    // Withdrawal goes first, so a report carrying both leaves the new request in place.
    if (r.hide) keyboard->set(std::nullopt);
    if (r.request) keyboard->set(std::move(r.request));
  }
}

}  // namespace

rx::ReadSignal<Player> use_touch_page(
    rx::ReadSignal<std::uint32_t> generation,
    std::optional<rx::Signal<std::optional<KbRequest>>> keyboard) {
  using namespace vdom;
  auto* root = &current_root();
  auto player = use_hook<rx::Signal<Player>>([&] { return rx::Signal<Player>(install(*root)); });
  auto installed = use_signal(generation.peek());
  use_effect([root, player, installed, generation] {
    const auto now = generation.get();
    if (now == installed.peek()) return;
    // The first page's Ready finds the program installed; a later page lost it.
    const bool reload = installed.peek() != 0;
    installed.set(now);
    if (!reload) return;
    // The old channel's id is known only through the signal, so it's closed before the signal is
    // overwritten.
    root->close_channel(player.peek().channel);
    player.set(install(*root));
  });
  use_task([&] { return read_reports(player, keyboard); });
  use_drop([root, player] { root->close_channel(player.peek().channel); });
  return player;
}

void use_overlay_touch(rx::ReadSignal<Player> player) {
  using namespace vdom;
  use_effect([player] { OVERLAY_PAGE() = player.get(); });
  use_drop([] { OVERLAY_PAGE().reset(); });
}

}  // namespace ui::touch
