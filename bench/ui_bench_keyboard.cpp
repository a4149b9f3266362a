// The on-screen keyboard over a 1000-character value: one character typed into its middle
// (the key's click in, the patch out; the characters after the caret show again, being keyed
// by index), beside rendering the open keyboard from scratch (the ratio is printed at the end).
#include <benchmark/benchmark.h>

#include <memory>

#include "src/settings/store.hpp"
#include "src/ui/keyboard/keyboard.hpp"
#include "src/uikit/rx/rx.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace {

using namespace ui;
using namespace std::chrono_literals;
using Request = std::optional<touch::KbRequest>;

// Varied text, so that the characters after the caret read differently once shifted.
std::string sentence(std::size_t n) {
  const std::string words = "The quick brown fox jumps over the lazy dog. ";
  std::string out;
  while (out.size() < n) out += words;
  out.resize(n);
  return out;
}

settings::SettingsStore* g_store = nullptr;
rx::Signal<Request>* g_request = nullptr;

vdom::VNode keyboard_host() {
  vdom::use_context_provider<settings::SettingsStore>([] { return *g_store; });
  vdom::use_context_provider<keyboard::FieldCommands>([] {
    return keyboard::FieldCommands{[](std::string_view, std::string_view, std::string_view, bool, std::string_view) {},
                                   [](std::string_view) {}};
  });
  return vdom::component(keyboard::touch_keyboard, keyboard::touch_keyboardProps{*g_request});
}

struct Rig {
  task::ManualLoop loop;
  settings::SettingsStore store{settings::Settings{}, [](const settings::Settings&) {}};
  rx::Signal<Request> request{touch::KbRequest{"1", sentence(1000)}};
  std::unique_ptr<shell::FakeShell> shell;
  std::unique_ptr<vdom::Root> root;

  Rig() {
    task::set_loop(&loop);
    g_store = &store;
    g_request = &request;
  }
  ~Rig() {
    root.reset();
    task::set_loop(nullptr);
  }
  void mount() {
    shell = std::make_unique<shell::FakeShell>();
    root = std::make_unique<vdom::Root>(vdom::component(keyboard_host), shell->sink(), &loop);
    shell->connect(*root);
    root->mount();
    loop.run_ready();
  }
  vdom::wire::NodeId key(std::string_view shown) {
    for (auto k : shell->children(*shell->query(".cv-kb-grid")))
      if (shell->text(k) == shown) return k;
    return 0;
  }
};

void KeyboardFromScratch(::benchmark::State& state) {
  Rig rig;
  std::size_t ops = 0;
  for (auto _ : state) {
    rig.mount();
    ops = rig.root->stats().ops;
    state.PauseTiming();
    rig.root.reset();
    rig.shell.reset();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void KeyboardTypeOne(::benchmark::State& state) {
  Rig rig;
  rig.shell = std::make_unique<shell::FakeShell>();
  rig.shell->set_script_answer("const x = ", "500");
  rig.root = std::make_unique<vdom::Root>(vdom::component(keyboard_host), rig.shell->sink(), &rig.loop);
  rig.shell->connect(*rig.root);
  rig.root->mount();
  rig.loop.run_ready();
  // A tap puts the caret in the middle of the value.
  const auto field = *rig.shell->query(".cv-kb-field");
  rig.shell->dispatch(field, "pointerdown");
  rig.shell->dispatch(field, "pointerup");
  rig.loop.run_ready();
  const auto x = rig.key("x"), erase = rig.key("\u232B");
  std::size_t ops = 0;
  for (auto _ : state) {
    rig.root->reset_stats();
    rig.shell->dispatch(x, "click");
    rig.loop.run_ready();
    ops = rig.root->stats().ops;
    state.PauseTiming();
    rig.shell->dispatch(erase, "pointerdown");
    rig.shell->dispatch(erase, "pointerup");
    rig.loop.advance(1s);
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

}  // namespace

BENCHMARK(KeyboardFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(KeyboardTypeOne)->Unit(::benchmark::kMicrosecond);
