// The page protocol end to end: patches per second and the round trip of one click to its
// re-render (p50, p99), through HttpShell to Debian's headless Chromium, beside the same
// through FakeShell, the in-memory page, in the same run. Without /usr/bin/chromium the
// browser rows are skipped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/ui/connection/real_loop.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/shell/http/http_shell.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace {

using namespace ui;
using namespace ui::vdom;
using Clock = std::chrono::steady_clock;

inline rx::Global<int> VALUE{[] { return 0; }};
inline rx::Global<int> CLICKS{[] { return 0; }};

VNode bench_app() {
  return el("div")
      .child(el("span").cls("v").child(text(std::to_string(VALUE.get()))))
      .child(el("button")
                 .cls("b")
                 .on("click", [](const Event&) { CLICKS.set(CLICKS.peek() + 1); })
                 .child(text(std::to_string(CLICKS.get()))));
}

// Reports the button's text to the program whenever a patch changes it.
constexpr const char* kWatch =
    "const b = document.querySelector('.b');"
    "new MutationObserver(() => channel.send(b.textContent))"
    ".observe(b, {childList: true, subtree: true, characterData: true});"
    "channel.send('watching');";

struct Browser {
  connection::testing::RealLoop loop;
  std::unique_ptr<shell::HttpShell> shell;
  std::unique_ptr<Root> root;
  pid_t chromium = -1;
  std::filesystem::path profile;
  bool ok = false;

  Browser() {
    if (!std::filesystem::exists("/usr/bin/chromium")) return;
    task::set_loop(&loop);
    auto s = shell::HttpShell::start({.resources = CV_UI_RESOURCES_DIR, .page = CV_UI_PAGE_DIR},
                                     [this](std::string line) {
                                       loop.post([this, line = std::move(line)] {
                                         if (root) root->handle_line(line);
                                       });
                                     });
    if (!s) return;
    shell = std::move(*s);
    root = std::make_unique<Root>(component(bench_app), shell->sink(), &loop);
    root->mount();
    char tmp[] = "/tmp/cv-bench-chromium-XXXXXX";
    profile = mkdtemp(tmp);
    const std::string url = shell->url();
    const std::string data_dir = "--user-data-dir=" + profile.string();
    chromium = fork();
    if (chromium == 0) {
      setpgid(0, 0);
      if (int null = open("/dev/null", O_WRONLY); null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execl("/usr/bin/chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
            "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", data_dir.c_str(), url.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ok = loop.run_until([this] { return root->page_generation().peek() >= 1; },
                        std::chrono::seconds(30));
  }
  ~Browser() {
    root.reset();
    if (shell) shell->stop();
    if (chromium > 0) {
      kill(-chromium, SIGTERM);
      kill(chromium, SIGTERM);
      waitpid(chromium, nullptr, 0);
    }
    if (!profile.empty()) std::filesystem::remove_all(profile);
    task::set_loop(nullptr);
  }
  // Waits until the page has applied everything sent so far.
  void sync() {
    bool done = false;
    auto t = [](Root* r, bool* d) -> task::Task<void> {
      (void)co_await r->eval_value("return 1;");
      *d = true;
    };
    task::spawn(root->scope(), t(root.get(), &done));
    loop.run_until([&] { return done; }, std::chrono::seconds(10));
  }
};

Browser& browser() {
  static Browser b;
  return b;
}

struct Fake {
  task::ManualLoop loop;
  shell::FakeShell page;
  std::unique_ptr<Root> root;
  Fake() {
    task::set_loop(&loop);
    root = std::make_unique<Root>(component(bench_app), page.sink(), &loop);
    page.connect(*root);
    root->mount();
  }
  ~Fake() {
    root.reset();
    task::set_loop(nullptr);
  }
};

// The in-memory page's figures, for the browser rows' ratios (the rows run in order).
double fake_patch_s = 0;
double fake_click_p50_us = 0;

double report_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return 0;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return us[us.size() / 2];
}

void PatchesFakeShell(benchmark::State& state) {
  Fake f;
  int i = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    VALUE.set(++i);
    f.root->flush();
  }
  fake_patch_s = std::chrono::duration<double>(Clock::now() - t0).count() /
                 static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["patches_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PatchesFakeShell);

void PatchesChromium(benchmark::State& state) {
  auto& b = browser();
  if (!b.ok) {
    state.SkipWithError("no headless Chromium");
    return;
  }
  task::set_loop(&b.loop);
  constexpr int kBatch = 500;
  int i = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    for (int k = 0; k < kBatch; ++k) {
      VALUE.set(++i);
      b.root->flush();
    }
    b.sync();  // every patch of the batch is in the document
  }
  state.counters["patches_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
  const double per_patch = std::chrono::duration<double>(Clock::now() - t0).count() /
                           (static_cast<double>(state.iterations()) * kBatch);
  if (fake_patch_s > 0) state.counters["x_fake"] = per_patch / fake_patch_s;
}
BENCHMARK(PatchesChromium)->Unit(benchmark::kMillisecond)->UseRealTime();

void ClickRoundTripFakeShell(benchmark::State& state) {
  Fake f;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    f.page.click(".b");
    f.root->flush();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  fake_click_p50_us = report_percentiles(state, us);
}
BENCHMARK(ClickRoundTripFakeShell);

void ClickRoundTripChromium(benchmark::State& state) {
  auto& b = browser();
  if (!b.ok) {
    state.SkipWithError("no headless Chromium");
    return;
  }
  task::set_loop(&b.loop);
  auto watch = b.root->eval_channel(kWatch);
  std::optional<std::string> last;
  auto take = [&](std::chrono::seconds limit) {
    last.reset();
    b.loop.run_until(
        [&] {
          if (auto m = watch.messages.try_recv()) last = *m;
          return last.has_value();
        },
        limit);
  };
  take(std::chrono::seconds(10));  // "watching"
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The page clicks the button; its click event reaches the program, whose re-render
    // reaches the page, which reports the new text.
    b.root->eval("document.querySelector('.b').click();");
    take(std::chrono::seconds(10));
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  b.root->close_channel(watch.id);
  const double p50 = report_percentiles(state, us);
  if (fake_click_p50_us > 0) state.counters["x_fake"] = p50 / fake_click_p50_us;
}
BENCHMARK(ClickRoundTripChromium)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
