/*
 * Turns the arguments into a request, then each engine line into text to print, commands to send
 * and perhaps an exit status. For show and cancel a snapshot is answered in full at once; for a
 * ladder or a soak the first one brings out the start command. After that deltas drive the run: a
 * closing notice is remembered, and a later benchmark delta with no run in it ends the watch.
 * Whether a run was started, how it closed and the last progress text are kept between calls, so
 * lines must be fed in the order they arrive.
 */
#include "src/engine/benchmark/tool/watch.hpp"

#include <charconv>

#include <fmt/format.h>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/serde/api.hpp"

namespace engine::benchmark::tool {

namespace {

// Indexed by the numeric value of the phase, so the order here must follow the enum's; kBy depends
// on its enum in the same way, and kLimits on the order of the BenchLimit alternatives.
constexpr const char* kPhases[] = {"Preparing",  "Loading", "Settling", "Measuring",
                                   "Confirming", "Soaking", "Restoring"};
constexpr const char* kLimits[] = {"Engine", "Plugins", "Network", "Device", "Headroom", "Cap"};
constexpr const char* kBy[] = {"engine", "plugins", "performance cores", "memory", "machine"};

template <class T>
bool number(const std::string& text, T& out) {
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be the number: "16x" stops at the x and is refused, and 70000 is out of
  // range for a 16-bit target.
  return ec == std::errc{} && p == text.data() + text.size();
}

std::string limit_text(const proto::BenchLimit& l) {
  if (const auto* h = std::get_if<proto::bench_limit::Headroom>(&l))
    return fmt::format("Headroom ({})", kBy[static_cast<int>(h->limit)]);
  return kLimits[l.index()];
}

// Batches can nest, so this recurses and hands f the single deltas in their order. on_benchmark
// relies on that order when a closing notice and the final state share a batch.
void walk(const proto::Delta& d, const std::function<void(const proto::Delta&)>& f) {
  if (const auto* b = std::get_if<proto::delta::Batch>(&d)) {
    for (const auto& inner : b->list) walk(inner, f);
    return;
  }
  f(d);
}

}  // namespace

std::optional<Ask> parse_args(const std::vector<std::string>& args, std::string& error) {
  const char* usage =
      "usage: cv-bench ladder [--long] [--top N] | soak --k K --secs S [--session] | cancel | "
      "show";
  if (args.empty()) {
    error = usage;
    return std::nullopt;
  }
  Ask a;
  const std::string& what = args[0];
  if (what == "ladder")
    a.what = Ask::What::Ladder;
  else if (what == "soak")
    a.what = Ask::What::Soak;
  else if (what == "cancel")
    a.what = Ask::What::Cancel;
  else if (what == "show")
    a.what = Ask::What::Show;
  else {
    error = usage;
    return std::nullopt;
  }
  bool have_k = false, have_secs = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& f = args[i];
    // A flag with a missing, malformed or unfitting value matches no branch and ends in the usage
    // error, as does a flag of another command. Branches that take a value step i past it: in
    // "ladder --top 16" the 16 is never read as a flag. A repeated flag keeps its last value.
    const bool has_value = i + 1 < args.size();
    std::uint16_t top = 0;
    if (f == "--long" && a.what == Ask::What::Ladder) {
      a.long_run = true;
    } else if (f == "--top" && a.what == Ask::What::Ladder && has_value &&
               number(args[i + 1], top) && proto::ladder_top_fits(top)) {
      a.top = top;
      ++i;
    } else if (f == "--session" && a.what == Ask::What::Soak) {
      a.session = true;
    } else if (f == "--k" && a.what == Ask::What::Soak && has_value && number(args[i + 1], a.k)) {
      have_k = true;
      ++i;
    } else if (f == "--secs" && a.what == Ask::What::Soak && has_value &&
               number(args[i + 1], a.secs)) {
      have_secs = true;
      ++i;
    } else {
      error = fmt::format("{}: {}", f, usage);
      return std::nullopt;
    }
  }
  // The defaults in Ask don't stand in for missing flags: a soak must name its seconds, and its
  // channel count too unless --session is given.
  if (a.what == Ask::What::Soak && (!have_secs || (!have_k && !a.session))) {
    error = usage;
    return std::nullopt;
  }
  return a;
}

std::string progress_line(const proto::BenchRun& run) {
  std::string line = fmt::format("{}", kPhases[static_cast<int>(run.phase)]);
  if (run.k > 0) line += fmt::format(" {} channels", run.k);
  line += fmt::format(", step {}", run.step);
  if (run.best) line += fmt::format(", best {}", *run.best);
  // Each take counts as 10 s, so 6 takes print "60 s measured"; widening first keeps the product
  // in 64 bits.
  if (run.soak) line += fmt::format(", {} s measured", std::uint64_t{run.soak->takes} * 10);
  return line;
}

std::string result_table(const proto::BenchResult& r) {
  std::string t;
  t += fmt::format("machine   {}\nclock     {} ({} Hz, {} frames, {} workers)\n", r.machine,
                   r.clock.empty() ? "-" : r.clock, r.rate, r.block, r.workers);
  if (!r.ladder.empty()) {
    t += "channels  held  spare  by                 engine p99  plugins  over  late  device\n";
    for (const auto& s : r.ladder)
      t += fmt::format("{:>8}  {:<4}  {:>4}%  {:<17}  {:>9.1f}%  {:>6.1f}%  {:>4}  {:>4}  {:>6}\n",
                       s.count, s.held ? "yes" : "no", s.stats.spare_pct,
                       kBy[static_cast<int>(s.stats.by)], s.stats.engine_p99_pct,
                       s.stats.plugin_worst_pct, s.stats.over_period, s.stats.late, s.stats.device);
  }
  if (r.soak)
    t += fmt::format("soak      {} channels, {} s asked, {} s measured, {} events\n", r.soak->k,
                     r.soak->secs_asked, std::uint64_t{r.soak->takes} * 10,
                     r.soak->events.size() + r.soak->more_events);
  t += fmt::format("held      {}\nplan with {}\nlimit     {}{}\n",
                   r.max_k ? std::to_string(*r.max_k) : std::string("none"), r.recommended,
                   limit_text(r.limit),
                   r.capped && r.max_k ? fmt::format(" (capped at {})", *r.max_k) : std::string());
  return t;
}

void Watch::on_notice(const std::string& text, Step& out) {
  const auto starts = [&](std::string_view p) { return text.rfind(p, 0) == 0; };
  // Other clients' refusals ("Not done: …") are theirs, not this run's.
  if (!starts("Benchmark ") && !starts("Soak ")) return;
  out.print.push_back(text);
  // A done or stopped notice only sets closing_; the exit waits for the benchmark state, which
  // carries the result to print. A refused start has no run to wait for and exits here.
  if (starts("Benchmark done:") || starts("Soak done:")) {
    closing_ = Closing::Done;
  } else if (starts("Benchmark not started:")) {
    out.exit = 1;
  } else if (starts("Benchmark stopped:") || starts("Soak stopped")) {
    closing_ = Closing::Failed;
  }
}

void Watch::on_benchmark(const proto::Benchmark& b, Step& out) {
  if (b.run) {
    std::string line = progress_line(*b.run);
    // The line is copied into the output before it is moved into last_progress_, so the two steps
    // can't be swapped. Deltas that leave the text unchanged print nothing.
    if (line != last_progress_) out.print.push_back(line), last_progress_ = std::move(line);
    return;
  }
  // State without a run counts as the end only after a closing notice; before one it is passed
  // over.
  if (closing_ == Closing::No) return;
  if (closing_ == Closing::Done) {
    const auto& r = ask_.what == Ask::What::Soak ? b.soak : b.result;
    if (r) out.print.push_back(result_table(*r));
    out.exit = 0;
  } else {
    out.exit = 1;
  }
}

Watch::Step Watch::on_line(std::string_view line) {
  Step out;
  const auto message = proto::read_to_ui(line);
  // A line that can't be read gives an empty step, and the caller just goes on to the next.
  if (!message) return out;
  if (const auto* snap = std::get_if<proto::to_ui::Snapshot>(&*message)) {
    const proto::Benchmark& b = snap->state->benchmark;
    switch (ask_.what) {
      case Ask::What::Show:
        if (b.run) out.print.push_back(progress_line(*b.run));
        if (b.result) out.print.push_back("Benchmark\n" + result_table(*b.result));
        if (b.soak) out.print.push_back("Soak\n" + result_table(*b.soak));
        if (b.error) out.print.push_back(fmt::format("last stop: {}", *b.error));
        if (!b.run && !b.result && !b.soak) out.print.push_back("no benchmark yet");
        out.exit = 0;
        return out;
      case Ask::What::Cancel:
        out.send.push_back(serde::to_json(proto::Command{proto::cmd::CancelBenchmark{}}));
        out.print.push_back(b.run ? "cancel sent" : "no benchmark runs");
        out.exit = 0;
        return out;
      case Ask::What::Ladder:
      case Ask::What::Soak: {
        if (started_) return out;  // a resubscription after lagging
        // The last spec is the base, so settings the command line has no flag for, such as the
        // plug-ins, carry over into this run. The top is always overwritten for a ladder: without
        // --top, an earlier bound is cleared.
        proto::BenchSpec spec = b.last_spec.value_or(proto::BenchSpec{});
        if (ask_.what == Ask::What::Ladder) {
          spec.mode = ask_.long_run ? proto::BenchMode::Long : proto::BenchMode::Quick;
          spec.top = ask_.top;
        } else {
          spec.mode = proto::BenchMode::Soak;
          spec.soak_k = ask_.k;
          spec.soak_secs = ask_.secs;
          spec.soak_session = ask_.session;
        }
        out.send.push_back(serde::to_json(proto::Command{proto::cmd::StartBenchmark{spec}}));
        started_ = true;
        return out;
      }
    }
  }
  // Deltas count only once the start command has been given out, so notices about an earlier run
  // can't close this one.
  if (const auto* d = std::get_if<proto::to_ui::Delta>(&*message); d && started_) {
    walk(*d->delta, [&](const proto::Delta& one) {
      if (const auto* n = std::get_if<proto::delta::Notice>(&one)) on_notice(n->text, out);
      // An exit status already set in this line stands: after "Benchmark not started:" a benchmark
      // delta later in the same batch can't replace the 1.
      if (const auto* b = std::get_if<proto::delta::Benchmark>(&one); b && !out.exit)
        on_benchmark(*b->benchmark, out);
    });
  }
  return out;
}

}  // namespace engine::benchmark::tool
