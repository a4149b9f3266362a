/*
 * Turns the bytes read from a descriptor into text lines, decodes each line as a message, and
 * either acts on it on the reading thread or queues it for another one. read_lines feeds
 * Reader::line; member messages go on through Channel, a locked queue, while a new member's audio
 * state goes to the lane through lane_->adds. Attach fills burns_ and Detach removes the entry, so
 * a later Burn line can store into the cell that the lane member shares.
 */
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "src/plugin_host/editor/menus.hpp"
#include "src/plugin_host/host.hpp"
#include "src/plugin_host/link.hpp"
#include "src/plugin_host/vst3/objects.hpp"
#include "src/serde/utf8.hpp"

namespace plugin_host {

void Channel::send(Main m) {
  {
    std::lock_guard g(lock_);
    q_.push_back(std::move(m));
  }
  // Notified after the lock is released, so the woken thread does not at once block on it.
  cv_.notify_one();
}

std::optional<Main> Channel::recv_until(std::chrono::steady_clock::time_point deadline,
                                        bool& closed) {
  std::unique_lock g(lock_);
  cv_.wait_until(g, deadline, [&] { return !q_.empty() || closed_; });
  // Closed is reported only when nothing is left to take: with two messages queued before close(),
  // two calls still deliver them and the third reports it. A plain timeout gives no message and
  // closed = false.
  closed = closed_ && q_.empty();
  if (q_.empty()) return std::nullopt;
  Main m = std::move(q_.front());
  q_.pop_front();
  return m;
}

std::optional<Main> Channel::try_recv(bool& closed) {
  std::lock_guard g(lock_);
  closed = closed_ && q_.empty();
  if (q_.empty()) return std::nullopt;
  Main m = std::move(q_.front());
  q_.pop_front();
  return m;
}

void Channel::close() {
  {
    std::lock_guard g(lock_);
    closed_ = true;
  }
  cv_.notify_all();
}

// max_gather_ keeps a chunk within 1024 frames: block 64 gives 16, block 0 counts as 1, and a
// block above 1024 gives 0, which attach raises to 1. hold_frames_ is 1150 ms of audio, 55200
// frames at 48000.
Reader::Reader(Channel& channel, std::shared_ptr<Lane> lane, std::uint32_t block,
               std::uint32_t rate)
    : channel_(channel),
      lane_(std::move(lane)),
      block_(block),
      max_gather_(1024 / std::max<std::uint32_t>(block, 1)),
      hold_frames_(static_cast<std::uint64_t>(rate) * 1150 / 1000) {}

void Reader::attach(const shm::to_process::Attach& a) {
  const std::uint64_t t0 = shm::now_ns();
  auto opened = shm::Shm<shm::Segment>::open(a.shm, false);
  if (!opened) return;
  auto holder = std::make_shared<shm::Shm<shm::Segment>>(std::move(*opened));
  // This pointer addresses the segment but shares ownership of holder, so the mapping lives as
  // long as the lane member or the queued message keeps a copy.
  std::shared_ptr<shm::Segment> seg(holder, &holder->get());
  shm::at(seg->open_us).store(shm::micros(t0, shm::now_ns()), std::memory_order_relaxed);

  const std::uint32_t g = std::max<std::uint32_t>(std::min(a.gather, max_gather_), 1);
  const std::uint32_t frames =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{g} * block_, 1024));
  auto burn = std::make_shared<Cell>(0);
  auto heard = std::make_shared<Cell>(0);
  auto in = std::make_shared<ChainsIn>();
  auto out = std::make_shared<ChainsOut>();

  auto* lm = new LaneMember;
  lm->created = t0;
  lm->segment = seg;
  lm->burn = burn;
  lm->chains_in = in;
  lm->chains_out = out;
  lm->heard = heard;
  lm->chain = std::make_unique<Chain>();
  lm->id = a.member;
  lm->gather = g;
  // The + 1 rounds up past a partial chunk: 55200 / 1024 is 53, so 54 chunks are held.
  lm->hold_chunks =
      static_cast<std::uint32_t>(hold_frames_ / std::max<std::uint32_t>(frames, 1) + 1);
  lm->modulus = shm::seq_modulus(g);
  // After a successful push the lane owns lm, and nothing below touches it. A refused member is
  // freed here and never announced to the main thread.
  if (!lane_->adds.push(lm)) {
    delete lm;
    return;
  }
  shm::wake(*lane_->word);
  burns_[a.member] = burn;
  channel_.send(main_msg::Attach{a.member, Attached{seg, in, out, heard, frames}});
}

// False means the Pong could not be sent, which ends read_lines; a line that does not decode is
// skipped with true.
bool Reader::line(std::string_view text) {
  auto msg = shm::read_to_process(text);
  if (!msg) return true;
  namespace tp = shm::to_process;
  if (auto* p = std::get_if<tp::Ping>(&*msg))
    return send_line(shm::FromProcess{shm::from_process::Pong{p->n}});
  if (auto* t = std::get_if<tp::Tempo>(&*msg)) {
    if (std::isfinite(t->bpm.value) && t->bpm.value > 0)
      tempo().store(t->bpm.value, std::memory_order_relaxed);
    return true;
  }
  if (auto* a = std::get_if<tp::Attach>(&*msg)) {
    attach(*a);
    return true;
  }
  if (auto* d = std::get_if<tp::Detach>(&*msg)) {
    burns_.erase(d->member);
    channel_.send(main_msg::Detach{d->member});
    return true;
  }
  // std::get throws for any other alternative, so a new message kind needs its own branch above
  // this.
  auto& to = std::get<tp::To>(*msg);
  if (auto* b = std::get_if<shm::to_host::Burn>(&to.msg)) {
    if (auto it = burns_.find(to.member); it != burns_.end())
      it->second->store(b->us, std::memory_order_relaxed);
    return true;
  }
  // The menu relay may hold the main thread while it waits for a pick: picks are stored
  // here, and touches open the gate before the main thread sees them.
  if (auto* pick = std::get_if<shm::to_host::MenuPick>(&to.msg)) {
    editor::menus::note_pick(to.member, pick->slot, pick->token, pick->path);
    return true;
  }
  if (auto* t = std::get_if<shm::to_host::Touch>(&to.msg))
    editor::menus::note_touch(to.member, t->slot, t->contacts, vst3::now_ns());
  channel_.send(main_msg::To{to.member, std::move(to.msg)});
  return true;
}

void read_lines(int fd, Reader& reader) {
  std::string buf;
  char chunk[65536];
  bool eof = false;
  while (!eof) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      eof = true;
    else
      buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      auto nl = buf.find('\n', start);
      std::string_view line;
      if (nl == std::string::npos) {
        // At end of input the leftover text still counts as a line. Setting nl to the last index
        // makes start equal buf.size(), so the next pass stops.
        if (!eof || start == buf.size()) break;
        line = std::string_view(buf).substr(start);
        nl = buf.size() - 1;
      } else {
        line = std::string_view(buf).substr(start, nl - start);
      }
      if (!serde::utf8::valid(line)) return;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!reader.line(line)) return;
      start = nl + 1;
    }
    // Only finished lines are removed; a partial one stays at the front until the next read
    // completes it.
    buf.erase(0, start);
  }
}

}  // namespace plugin_host
