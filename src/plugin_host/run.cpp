// The plug-in host role's entry: start-up checks, the threads, and the main loop.

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "platform/rt/rt.hpp"
#include "src/cli/args.hpp"
#include "src/plugin_host/host.hpp"
#include "src/plugin_host/link.hpp"
#include "src/plugin_host/peek.hpp"
#include "src/plugin_host/scan.hpp"
#include "src/serde/utf8.hpp"

namespace plugin_host {

// Takes digits with at most one leading '+'. Empty text, "+", "-1" and " 5" all give nothing.
std::optional<std::uint32_t> unsigned_decimal(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v stays below 2^32 before the next multiplication and cannot
    // overflow 64 bits however long the text is. "4294967295" passes; "4294967296" is refused at
    // its last digit.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// A missing, malformed or zero value becomes 1, so the result is at least 1.
std::uint32_t gather_arg(const std::optional<std::string>& text) {
  const auto v = text ? unsigned_decimal(*text) : std::nullopt;
  return v && *v > 1 ? *v : 1;
}

// Every trailing "-all" is removed before the comparison, so "utility-all" and "utility-all-all"
// both count as "utility". Other names give no class.
std::optional<std::uint32_t> class_arg(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (t.ends_with("-all")) t.remove_suffix(4);
  if (t == "utility") return 17;
  if (t == "initiated") return 25;
  return std::nullopt;
}

// No value, text that is not UTF-8 and unknown words all give the default LaneWg. Blanks around
// "off" are ignored, while "own:" must stand at the very start of the value.
LaneWg lane_wg(const char* value) {
  if (!value || !serde::utf8::valid(value)) return {};
  std::string_view v = value;
  std::string_view trimmed = v;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!trimmed.empty() && space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && space(trimmed.back())) trimmed.remove_suffix(1);
  if (trimmed == "off") return {false, 100};
  if (v.starts_with("own:")) {
    const auto n = unsigned_decimal(v.substr(4));
    // "own:50" gives 50; "own:0", "own:201" and "own:x" fall back to 100 but still select own.
    return {true, n && *n >= 1 && *n <= 200 ? *n : 100};
  }
  return {};
}

namespace {

// Runs as the terminate handler on the thread that failed. Rethrowing the current exception is the
// way to reach its text; without one, terminate was called directly and the first wording stays.
[[noreturn]] void fatal_report() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  std::string what = "terminate called";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = x.what();
    } catch (...) {
      what = "an unknown exception";
    }
  }
  std::fprintf(stderr, "corvalune plug-in host: fatal error on thread '%s': %s\n", name,
               what.c_str());
  quit(101);
}

[[noreturn]] void fatal(const char* text) {
  std::fprintf(stderr, "corvalune plug-in host: fatal error: %s\n", text);
  quit(101);
}

// A detached thread with a 2 MiB stack; false when it could not be started.
template <class F>
bool spawn_detached(F&& body) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setstacksize(&attr, 2u << 20);
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The callable lives on the heap because this function may return before the new thread runs.
  // The thread's unique_ptr takes it over; if the thread never starts, it is deleted here instead.
  auto* fn = new std::function<void()>(std::forward<F>(body));
  pthread_t t;
  const int r = ::pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return nullptr;
      },
      fn);
  ::pthread_attr_destroy(&attr);
  if (r != 0) {
    delete fn;
    return false;
  }
  return true;
}

}  // namespace

void install_fatal_hook() {
  std::set_terminate(&fatal_report);
}

// Returns 2 when --uid or --word is missing, the word cannot be opened or the lane thread does not
// start, and 3 when a given --proto or --segment differs from this build's. Leaving those two out
// is accepted.
int run(std::span<const std::string_view> args) {
  if (!cli::arg(args, "--uid")) return 2;
  if (auto p = cli::arg(args, "--proto"); p && *p != shm::kProto) return 3;
  if (auto s = cli::arg(args, "--segment"); s && *s != shm::kSegmentText) return 3;
  // There is no dock icon to hide on this system.
  if (auto fd = take_stdout()) set_protocol_output(*fd);
  install_fatal_hook();

  // A missing or malformed number becomes 0, so code that divides by block must guard against it,
  // as Reader does.
  const auto num = [&](std::string_view flag) {
    const auto t = cli::arg(args, flag);
    return t ? unsigned_decimal(*t).value_or(0) : 0;
  };
  const std::uint32_t block = num("--block");
  const std::uint32_t rate = num("--rate");

  const auto word_name = cli::arg(args, "--word");
  if (!word_name) return 2;
  auto word = shm::Shm<shm::ProcWord>::open(*word_name, false);
  if (!word) return 2;
  auto word_holder = std::make_shared<shm::Shm<shm::ProcWord>>(std::move(*word));
  auto lane =
      std::make_shared<Lane>(std::shared_ptr<shm::ProcWord>(word_holder, &word_holder->get()));

  LaneConfig cfg;
  cfg.gather = gather_arg(cli::arg(args, "--gather"));
  const auto klass = class_arg(cli::arg(args, "--class"));
  const auto wg = lane_wg(std::getenv("CORVALUNE_LANE_WG"));
  cfg.has_class = klass.has_value();
  cfg.klass = klass.value_or(0);
  // An interval of its own is used only when no class was given, so a recognised --class wins over
  // the environment.
  cfg.own_interval = wg.own && !klass;
  cfg.deadline_pct = wg.pct;
  cfg.block = block;
  cfg.rate = rate;
  // The thread is detached, so it captures by value: its copy of the shared pointer keeps the lane
  // and the mapped word alive.
  if (!spawn_detached([lane, cfg] {
        rt::name_thread("cv-sandbox-lane");
        lane_thread(lane, cfg);
      }))
    return 2;

  auto channel = std::make_shared<Channel>();
  // Reader holds only a reference to the channel; the captured shared pointer keeps it valid. When
  // read_lines returns, for example because the input has ended, the whole process exits with 0.
  if (!spawn_detached([channel, lane, block, rate] {
        Reader reader(*channel, lane, block, rate);
        read_lines(0, reader);
        quit(0);
      }))
    fatal("failed to spawn thread");

  vst3::Host vst3_host;
  Host host;
  host.vst3 = &vst3_host;
  host.lane = lane;
  host.block = block;
  host.rate = rate;
  std::optional<PeekProbe> probe;
  if (peek_probe_wanted()) probe.emplace(*host.clock);

  bool panels = false;
  for (;;) {
    bool closed = false;
    std::optional<Main> msg;
    if (host.editor) {
      // Window events and plug-in descriptors are served while waiting; a waiting message
      // goes first, and panels shown want the shorter wait so they follow their window.
      msg = channel->try_recv(closed);
      if (msg) {
        host.editor->pump(0);
      } else if (!closed) {
        host.editor->pump(panels ? 0.008 : 0.02);
        // Asked again because a message may have arrived while the pump was waiting.
        msg = channel->try_recv(closed);
      }
    } else {
      // The 20 ms limit lets upkeep and the run loop below go on when no message comes.
      msg = channel->recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20),
                                closed);
    }
    if (closed) quit(0);
    // All waiting messages are handled before upkeep, so members are serviced in their latest
    // state.
    while (msg) {
      handle(host, std::move(*msg));
      msg = channel->try_recv(closed);
      if (closed) quit(0);
    }
    // The flags are taken once per pass, ahead of the loop, so every member gets the same values.
    UpkeepFlags flags;
    flags.latency = vst3_host.take_latency_flag();
    flags.params = vst3_host.take_params_flag();
    panels = false;
    for (auto& [id, m] : host.members) {
      current_member() = id;
      // upkeep stands left of || on purpose: the other way round, the first member with a panel
      // would keep it from running for those after it.
      panels = upkeep(*m, flags, *host.clock, host.editor.get()) || panels;
    }
    if (probe) probe->pass(host);
    // One turn of the run loop plug-ins registered their descriptors and timers with.
    editor::RunLoop::shared().turn(vst3::now_ns());
  }
}

}  // namespace plugin_host
