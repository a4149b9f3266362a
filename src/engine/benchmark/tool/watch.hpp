#pragma once
// The line client's side of a benchmark run, without a socket: it reads the engine's lines,
// answers the command lines to send, prints progress, the closing notice and the result
// table, and decides the exit status (1 on a refusal or a stop).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/reports/bench_result.hpp"
#include "src/proto/records/reports/bench_run.hpp"

namespace engine::benchmark::tool {

struct Ask {
  enum class What { Ladder, Soak, Cancel, Show } what = What::Show;
  bool long_run = false;
  std::uint16_t k = 128;
  std::uint32_t secs = 3600;
  bool session = false;
  std::optional<std::uint16_t> top;  // a ladder's
};

// "ladder [--long] [--top N]", "soak --k K --secs S [--session]", "cancel", "show"; none with a
// usage error. `--top`: a bounded run's ladder climbs no higher than N (8 to 512 in steps of 8).
std::optional<Ask> parse_args(const std::vector<std::string>& args, std::string& error);

// The result as a table: the conditions, the ladder's steps, the count found.
std::string result_table(const proto::BenchResult& r);
// One progress line of a run.
std::string progress_line(const proto::BenchRun& run);

class Watch {
 public:
  explicit Watch(Ask ask) : ask_(ask) {}

  struct Step {
    std::vector<std::string> send;   // command lines for the engine
    std::vector<std::string> print;  // lines for the user
    std::optional<int> exit;         // done, with this status
  };
  // One line from the engine.
  Step on_line(std::string_view line);

 private:
  void on_notice(const std::string& text, Step& out);
  void on_benchmark(const proto::Benchmark& b, Step& out);

  Ask ask_;
  bool started_ = false;
  std::optional<std::string> last_progress_;
  enum class Closing { No, Done, Failed } closing_ = Closing::No;
};

}  // namespace engine::benchmark::tool
