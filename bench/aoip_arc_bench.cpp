// Routing-control replies: `arc::answer` of the largest pages (27 transmit channels, 16
// receive channels with subscriptions, a full transmit flow list of served flows, a full
// receive flow list) against copying the same reply bytes, built once, in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "aoip/src/arc.hpp"
#include "bench/ratio_reporter.hpp"

namespace {

using aoip::arc::Bytes;

// Builds a 22-byte request, with that size repeated in byte 3. The opcode is stored high byte
// first, so 0x2600 becomes 0x26, 0x00. Only the low byte of `start` is kept; the callers here pass
// 1.
Bytes paged(std::uint16_t opcode, std::uint16_t start) {
  Bytes r(22, 0);
  r[0] = 0x28;
  r[1] = 0x0F;
  r[3] = 22;
  r[6] = static_cast<std::uint8_t>(opcode >> 8);
  r[7] = static_cast<std::uint8_t>(opcode);
  r[21] = static_cast<std::uint8_t>(start);
  return r;
}

// The lists are members beside `dev`, so they live as long as the device description that is
// filled from them.
struct Fixture {
  std::vector<std::string> names;
  std::vector<aoip::arc::Sub> subs;
  std::vector<std::uint16_t> four{1, 2, 3, 4};
  std::vector<aoip::arc::Sent> sent;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs{{1, 0}, {2, 1}, {3, 2}, {4, 3}};
  std::vector<aoip::arc::Recv> recv;
  aoip::arc::Dev dev;
  Fixture() {
    for (int k = 0; k < 16; ++k) names.push_back("Stage-Box-" + std::to_string(k));
    for (std::uint16_t k = 1; k <= 16; ++k) subs.push_back({"01", names[k - 1], k, true, false});
    for (std::uint16_t k = 1; k <= 16; ++k) {
      aoip::arc::Sent s;
      s.channels = four;
      s.id = k;
      // The first name cycles through four entries while the second differs for each flow: k = 5
      // gives names[1] and names[4].
      s.peer = {{names[k % 4], names[k - 1]}};
      s.port = 4321;
      sent.push_back(s);
      aoip::arc::Recv r;
      r.name = "1";
      r.pairs = pairs;
      r.slots = 4;
      recv.push_back(r);
    }
    dev.name = "Bench";
    dev.subs = subs;
    dev.tx_flows = sent;
    dev.rx_flows = recv;
    dev.tx_channels = 64;
    dev.rx_channels = 64;
  }
};

// The benchmark argument, 0 to 3, indexes this table, and `lines` uses the same index to label the
// results. A new page also needs both DenseRange limits and the loop in `lines` raised.
const std::pair<const char*, std::uint16_t> kPages[] = {
    {"tx_table", 0x2400}, {"rx_table", 0x3400}, {"tx_flows", 0x2600}, {"rx_flows", 0x3600}};

void Answer(benchmark::State& state) {
  // Static because the library may call the function several times while it settles on an
  // iteration count; the fixture is then built once.
  static Fixture f;
  const auto req = paged(kPages[state.range(0)].second, 1);
  for (auto _ : state) benchmark::DoNotOptimize(aoip::arc::answer(req, f.dev));
  state.SetLabel(kPages[state.range(0)].first);
}
BENCHMARK(Answer)->DenseRange(0, 3);

void Copy(benchmark::State& state) {
  static Fixture f;
  // Built before the timed loop, so the loop measures the copy alone. The dereference relies on
  // `answer` returning a reply for each listed page.
  const auto reply = *aoip::arc::answer(paged(kPages[state.range(0)].second, 1), f.dev);
  for (auto _ : state) {
    // A fresh object each time, so the reference includes its construction and destruction as well
    // as moving the bytes.
    Bytes copy(reply);
    benchmark::DoNotOptimize(copy);
  }
  state.SetLabel(kPages[state.range(0)].first);
}
BENCHMARK(Copy)->DenseRange(0, 3);

// Each page's answer against a copy of the same bytes.
void lines(ratios::Figures& f) {
  auto& ns_ = f.cpu;
  for (int k = 0; k < 4; ++k) {
    // Pairs runs by argument: Answer/2 goes with Copy/2, both for tx_flows. A copy time of zero
    // prints no line, which also keeps the division valid.
    const auto a = ns_["Answer/" + std::to_string(k)], c = ns_["Copy/" + std::to_string(k)];
    if (c > 0)
      std::printf("%-9s answer %8.0f ns  copy %6.0f ns  ratio %.1f\n", kPages[k].first, a, c,
                  a / c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ratios::Reporter reporter(lines);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
