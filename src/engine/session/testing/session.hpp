#pragma once
// Shared by the session files' tests and benchmark: a large console, a collector of the disk
// thread's replies, and a gate that holds the thread inside a job.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "src/engine/session/files.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::session::test {

// A show-sized console: `channels` channels on eight buses, each with an input, an output, a
// send and a plug-in whose saved settings are `blob_bytes` long; `marker` names the version
// (the first channel is called "v<marker>").
inline proto::MixerState big_session(std::uint32_t channels, std::uint32_t marker = 0,
                                     std::size_t blob_bytes = 2048) {
  using namespace proto;
  constexpr std::uint32_t kBuses = 8;
  MixerState s;
  s.block_size = 64;
  s.tempo_bpm = 120.0f;
  s.layers.emplace_back();
  s.automix.emplace_back();
  s.oscs.emplace_back();
  std::uint32_t conn = 1;
  const auto add = [&](Source from, Dest to) {
    s.connections.push_back(Connection{ConnId{conn++}, std::move(from), std::move(to)});
  };
  for (std::uint32_t b = 0; b < kBuses; ++b) {
    Strip bus;
    bus.id = StripId{channels + 1 + b};
    bus.name = "Bus " + std::to_string(b + 1);
    s.strips.push_back(bus);
  }
  for (std::uint32_t i = 1; i <= channels; ++i) {
    Strip c;
    c.id = StripId{i};
    c.name = i == 1 ? "v" + std::to_string(marker) : "Ch " + std::to_string(i);
    c.fader_db = -static_cast<float>(i % 40);
    c.pan = (i % 2) ? -0.25f : 0.25f;
    InsertKind verb{insert::Vst3{"/plugins/Verb.vst3"}};
    c.inserts.push_back(verb);
    s.strips.push_back(c);
    s.channel_list.push_back(c.id);
    if (i <= 16) s.layers[0].slots.push_back(c.id);
    const auto ch = static_cast<std::uint16_t>(i);
    add(source::Hw{HwPort{"in", ch, Width::Mono}}, dest::Strip{c.id});
    add(source::Strip{c.id, send::Post{}}, dest::Hw{HwPort{"out", ch, Width::Mono}});
    add(source::Strip{c.id, send::Pre{tap::PreFader{}, -10.0f, false, false}},
        dest::Strip{StripId{channels + 1 + i % kBuses}});
    std::vector<std::uint8_t> bytes(blob_bytes);
    for (std::size_t k = 0; k < bytes.size(); ++k)
      bytes[k] = static_cast<std::uint8_t>((k * 131 + i * 7 + marker) & 0xff);
    s.plugin_states.push_back(
        PluginState{c.id, 0, verb, StateBlob{BlobStream::of_bytes(std::move(bytes)), {}}});
  }
  s.next_id = channels + kBuses + 1;
  s.next_conn = conn;
  return s;
}

// The versions the kill test's writer saves in turn, in their saved form.
inline std::vector<proto::MixerState> kill_versions() {
  std::vector<proto::MixerState> out;
  for (std::uint32_t k = 0; k < 3; ++k) out.push_back(proto::saved(big_session(256, k, 1024)));
  return out;
}

// Collects the replies; `sink()` posts into it, closed once `close()` was called.
class Replies {
 public:
  Sink sink() {
    return [this](Reply r) {
      std::lock_guard lock(m_);
      got_.push_back(std::move(r));
      cv_.notify_all();
      return open_;
    };
  }
  void close() {
    std::lock_guard lock(m_);
    open_ = false;
  }
  std::vector<Reply> take() {
    std::lock_guard lock(m_);
    return std::exchange(got_, {});
  }
  // Waits (bounded) until at least n replies arrived.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return got_.size() >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Reply> got_;
  bool open_ = true;
};

// Holds a thread that calls `pass()` until `open()`; `wait_reached()` returns once a thread
// is inside.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(m_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait_reached() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return reached_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool open_ = false;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every file and folder below `root` with the content of each file: what a test compares
// before and after to see that nothing outside a tree was touched.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    out[rel] = it->is_directory() ? std::string("<folder>") : slurp(it->path());
  }
  return out;
}

}  // namespace engine::session::test
