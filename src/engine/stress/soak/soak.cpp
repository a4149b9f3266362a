// cv-audio-soak [--seconds N] [--settle N]: for N seconds (600; settling 30), a thread-clock
// clock device at 48 kHz and two 44.1 kHz followers whose clocks run 80 ppm fast and slow with
// up to 1 ms of wake jitter, their rings exchanged by the clock callback as the engine's would,
// the follower lists swapped every 100 ms. After settling it counts slips, samples the ring
// fills, and prints RSS at start and end; it exits 1 when it slipped after settling.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/virtual_host.hpp"
#include "src/engine/device/open_secondary.hpp"
#include "src/engine/secondary/ring.hpp"

namespace {

namespace es = engine::secondary;
using Entries = std::vector<es::LinkEntry>;

long rss_kib() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The clock side: takes a new follower list when one is offered, hands the old one back for
// the main thread to free (never freed here).
struct ClockSide {
  std::atomic<Entries*> offered{nullptr};
  std::atomic<Entries*> retired{nullptr};
  Entries* current = nullptr;
  std::vector<std::vector<float>> ins = std::vector<std::vector<float>>(4, std::vector<float>(4096));
  std::vector<std::vector<float>> outs = std::vector<std::vector<float>>(4, std::vector<float>(4096, 0.0F));
  engine::audio::Time time = engine::audio::Time::process();

  void cycle(std::size_t frames) {
    if (Entries* n = offered.exchange(nullptr)) {
      Entries* old = current;
      current = n;
      // The main thread empties the slot before it offers the next list.
      if (old) retired.store(old);
    }
    if (!current) return;
    const std::uint64_t now = time.ns();
    es::cycle_start(*current, frames, now);
    es::pop_links<std::vector<float>>(*current, ins, frames);
    for (std::size_t c = 0; c < 4; ++c) std::copy_n(ins[c].begin(), frames, outs[c].begin());
    es::block_output<std::vector<float>>(*current, outs, frames, now, 960.0F, 1.0F, 960.0F);
  }
};

double quantile(std::vector<float> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

int soak(std::uint64_t seconds, std::uint64_t settle_s) {
  using namespace audio_io;
  const long rss_start = rss_kib();
  auto host = std::make_shared<VirtualHost>("soak");
  register_host(host);
  VirtualDeviceDesc clock;
  clock.uid = "clock";
  clock.outputs = 4;
  clock.frames = 256;
  auto clock_dev = host->add(clock).value();
  for (const auto& [uid, ppm] : {std::pair{"fast", 80.0}, std::pair{"slow", -80.0}}) {
    VirtualDeviceDesc f;
    f.uid = uid;
    f.inputs = 2;
    f.outputs = 2;
    f.rate = 44100;
    f.ppm = ppm;
    f.jitter_ns = 1'000'000;
    f.source = source::Sine{};
    host->add(f).value();
  }
  std::vector<engine::audio::SecStream> followers;
  for (const char* id : {"soak:fast", "soak:slow"}) {
    engine::audio::SecRequest q;
    q.device = id;
    q.clock_rate = 48000;
    auto s = engine::audio::open_secondary(q);
    if (!s) {
      std::fprintf(stderr, "cv-audio soak: %s: %s\n", id, s.error().c_str());
      return 1;
    }
    followers.push_back(std::move(*s));
  }
  ClockSide side;
  auto stream = clock_dev->build_output(
      {4, 48000, BufferSize::platform_default()}, SampleFormat::F32,
      [&side](std::span<std::byte> b, const OutputInfo&) {
        std::fill(b.begin(), b.end(), std::byte{0});
        side.cycle(b.size() / sizeof(float) / 4);
      },
      [](StreamError e) { std::fprintf(stderr, "cv-audio soak: clock stream: %s\n", e.text().c_str()); });
  if (!stream || !(*stream)->play()) {
    std::fprintf(stderr, "cv-audio soak: the clock stream did not start\n");
    return 1;
  }
  auto make_list = [&] {
    auto* e = new Entries;
    std::uint64_t at = 0;
    for (auto& f : followers) {
      e->push_back({f.link, at, at, false});
      at += 2;
    }
    return e;
  };
  std::vector<float> fills;
  std::vector<std::uint32_t> settled(followers.size() * 2, 0);
  const auto start = std::chrono::steady_clock::now();
  bool settled_yet = false;
  for (std::uint64_t tick = 0;; ++tick) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (tick + 1)));
    delete side.retired.exchange(nullptr);
    delete side.offered.exchange(make_list());
    const double t = static_cast<double>(tick + 1) / 10.0;
    if (!settled_yet && t >= static_cast<double>(settle_s)) {
      settled_yet = true;
      for (std::size_t i = 0; i < followers.size(); ++i) {
        settled[2 * i] = followers[i].link->input->recentres.load();
        settled[2 * i + 1] = followers[i].link->output->recentres.load();
      }
    }
    if (settled_yet)
      for (auto& f : followers) {
        fills.push_back(f.link->input->fill());
        fills.push_back(f.link->output->fill());
      }
    if (t >= static_cast<double>(seconds)) break;
  }
  stream->reset();
  std::uint32_t slips = 0;
  for (std::size_t i = 0; i < followers.size(); ++i) {
    const auto& l = *followers[i].link;
    slips += l.input->recentres.load() - settled[2 * i];
    slips += l.output->recentres.load() - settled[2 * i + 1];
    std::printf("%s: ppm %+.2f lock %u ran_out %u/%u\n", followers[i].device.c_str(), l.ppm.load(),
                static_cast<unsigned>(l.lock.load()), l.input->ran_out.load(), l.output->ran_out.load());
  }
  followers.clear();
  delete side.retired.exchange(nullptr);
  delete side.offered.exchange(nullptr);
  delete side.current;
  unregister_host("soak");
  std::printf("slips after settling: %u (0 expected)\n", slips);
  std::printf("ring fill p1 %.1f frames, p99 %.1f frames (%zu samples)\n", quantile(fills, 0.01),
              quantile(fills, 0.99), fills.size());
  std::printf("RSS start %ld KiB, end %ld KiB\n", rss_start, rss_kib());
  // A slip after settling fails the run, so scripts/bench and a person both see it.
  return slips == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seconds = 600, settle = 30;
  for (int i = 1; i < argc; i += 2) {
    const std::string opt = argv[i];
    if (i + 1 >= argc || (opt != "--seconds" && opt != "--settle")) {
      std::fprintf(stderr, "usage: cv-audio-soak [--seconds N] [--settle N]\n");
      return 2;
    }
    (opt == "--seconds" ? seconds : settle) = std::strtoull(argv[i + 1], nullptr, 10);
  }
  return soak(seconds, settle);
}
