#pragma once
// Drives a pool and its real host processes in lockstep, for tests: what the hosts report is
// handed to the pool's handlers as the owner does, and each manual cycle clocks every placed
// member one device block and then waits until its host has done the chunk that block ended.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/rt/testing/slowdown.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/shm/exchange.hpp"

namespace engine::sandbox::testing {

class Lockstep {
 public:
  explicit Lockstep(boost::asio::io_context& io) : io_(io) {}

  // For `PoolConfig::events`: reports wait here until `deliver`.
  HostEvents events() {
    HostEvents ev;
    ev.message = [this](std::uint32_t strip, std::uint64_t member, shm::FromHost msg) {
      inbox_.push_back({proto::StripId{strip}, member, std::move(msg), std::nullopt});
    };
    ev.gone = [this](std::uint32_t strip, std::uint64_t member, const std::string& reason) {
      inbox_.push_back({proto::StripId{strip}, member, std::nullopt, reason});
    };
    return ev;
  }

  // Runs the control tasks without waiting and hands every queued report to the pool.
  void deliver(Pool& pool, const proto::MixerState& state) {
    io_.poll();
    io_.restart();
    while (!inbox_.empty()) {
      auto m = std::move(inbox_.front());
      inbox_.pop_front();
      if (m.gone) {
        const auto it = pool.sandboxes().find(m.strip);
        if (it == pool.sandboxes().end() || it->second.member != m.member) continue;
        const bool hung = *m.gone == "its control pipe is full" || *m.gone == "no answer to a ping";
        pool.crashed(state, m.strip, "stopped answering: " + *m.gone, hung ? 2 : 1);
        continue;
      }
      if (const auto* r = std::get_if<shm::from_host::Running>(&*m.msg)) {
        pool.running(state, m.strip, m.member, *r);
      } else if (const auto* st = std::get_if<shm::from_host::State>(&*m.msg)) {
        pool.settings_reported(m.strip, m.member, st->slot, st->kind, st->blob, st->us);
      } else if (const auto* no = std::get_if<shm::from_host::StateRefused>(&*m.msg)) {
        pool.settings_refused(state.strips, m.strip, m.member, no->slot, no->kind, no->why);
      } else if (const auto* note = std::get_if<shm::from_host::StateNotice>(&*m.msg)) {
        pool.settings_note(state.strips, m.strip, m.member, note->slot, note->kind, note->why);
      } else if (const auto* g = std::get_if<shm::from_host::Glided>(&*m.msg)) {
        pool.glide_landed(state.strips, m.strip, m.member, g->slot, g->kind, g->moved, g->why);
      } else if (const auto* e = std::get_if<shm::from_host::Editors>(&*m.msg)) {
        pool.editors_reported(m.strip, m.member, e->list);
      } else if (const auto* f = std::get_if<shm::from_host::RefeedFailed>(&*m.msg)) {
        pool.refeed_failed(state, m.strip, m.member, f->why);
      } else if (const auto* l = std::get_if<shm::from_host::Loaded>(&*m.msg)) {
        LoadResult result = tl::unexpected(std::string());
        if (const auto* ok = std::get_if<shm::load_result::Ok>(&l->result))
          result = proto::PluginInfo{ok->name, ok->latency};
        else if (const auto* err = std::get_if<shm::load_result::Err>(&l->result))
          result = tl::unexpected(err->why);
        pool.loaded(m.strip, m.member, l->slot, l->kind, result);
      }
      delivered_.push_back(std::move(*m.msg));
    }
  }

  // One device block for every placed member: the output due (none when the member gave no
  // plug-in output for it), then `input` of that block, then the commit; at a chunk's end it
  // waits (up to `wait`) for the host's done word. Gives the left outputs by strip. The
  // host's chunk is real work in a process of its own, slowed with it in a sanitizer build.
  std::map<proto::StripId, std::optional<std::vector<float>>> cycle(
      Pool& pool, const proto::MixerState& state,
      const std::map<proto::StripId, std::vector<float>>& input,
      std::chrono::milliseconds wait = rt::testing::sanitizer_scaled(std::chrono::milliseconds(2000))) {
    std::map<proto::StripId, std::optional<std::vector<float>>> out;
    const auto handles = pool.handles();
    for (const auto& [strip, h] : handles) {
      auto& lane = lane_for(strip, h);
      std::vector<float> l(lane.block), r(lane.block);
      if (lane.feeder.read(h.lane_a, h.lane_b, l, r))
        out[strip] = l;
      else
        out[strip] = std::nullopt;
      const auto in = input.find(strip);
      const std::vector<float> zero(lane.block, 0.0f);
      const auto& src = in == input.end() ? zero : in->second;
      lane.feeder.write(src, src);
      if (lane.feeder.commit(shm::now_ns())) wait_done(lane, wait);
    }
    deliver(pool, state);
    return out;
  }

  // Waits (up to `wait` each) until every lane's host has done the last chunk committed to it:
  // a chunk committed under a short wait while a chain was starting may still be running, and
  // would count as late at the next chunk's commit. False when one is not done in time.
  bool settle(std::chrono::milliseconds wait = rt::testing::sanitizer_scaled(std::chrono::milliseconds(2000))) {
    bool all = true;
    for (auto& [strip, lane] : lanes_)
      if (lane.feeder.position() >= lane.gather) all = wait_done(lane, wait) && all;
    return all;
  }

  std::uint64_t late(proto::StripId strip) const {
    const auto it = lanes_.find(strip);
    return it == lanes_.end() ? 0 : it->second.feeder.late();
  }
  const std::vector<shm::FromHost>& delivered() const { return delivered_; }

 private:
  struct Msg {
    proto::StripId strip;
    std::uint64_t member = 0;
    std::optional<shm::FromHost> msg;
    std::optional<std::string> gone;
  };
  struct Lane {
    std::shared_ptr<SandboxRt> rt;  // keeps the mapping while the lane uses it
    std::uint64_t member = 0;
    std::uint32_t block = 0, gather = 1;
    shm::Feeder feeder;
  };
  Lane& lane_for(proto::StripId strip, const Handle& h) {
    auto it = lanes_.find(strip);
    if (it != lanes_.end() && it->second.member != h.identity) {
      lanes_.erase(it);
      it = lanes_.end();
    }
    if (it == lanes_.end()) {
      auto& rt = *h.sandbox;
      it = lanes_
               .emplace(strip, Lane{h.sandbox, h.identity, rt.block, rt.gather,
                                    shm::Feeder(*rt.segment, rt.gather, rt.block, 0, rt.proc_word)})
               .first;
    }
    return it->second;
  }
  // Waits (up to `wait`) until the host has done the last chunk committed to `lane`.
  static bool wait_done(Lane& lane, std::chrono::milliseconds wait) {
    const std::uint64_t chunk = lane.feeder.position() / lane.gather - 1;
    const std::uint32_t want = lane.feeder.done_of(chunk);
    const auto end = std::chrono::steady_clock::now() + wait;
    auto& done = lane.rt->segment->done[chunk % 2];
    while (shm::at(done).load(std::memory_order_acquire) != want) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }

  boost::asio::io_context& io_;
  std::deque<Msg> inbox_;
  std::vector<shm::FromHost> delivered_;
  std::map<proto::StripId, Lane> lanes_;
};

}  // namespace engine::sandbox::testing
