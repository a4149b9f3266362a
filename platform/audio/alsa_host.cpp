#include "platform/audio/alsa_host.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdarg>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/clock.hpp"
#include "platform/audio/format.hpp"
#include "platform/audio/gate.hpp"
#include "platform/audio/alsa_jack.hpp"
#include "platform/audio/jack_host.hpp"
#include "platform/audio/jack_thread.hpp"
#include "platform/audio/jack_watch.hpp"
#include "platform/audio/promote.hpp"
#include "platform/rt/own_threads.hpp"
#include "platform/rt/role.hpp"

static_assert(std::endian::native == std::endian::little, "the ALSA format map is little-endian");

namespace audio_io {

namespace {

void quiet(const char*, int, const char*, int, const char*, ...) {}

// alsa-lib prints its own diagnostics to stderr; the layer reports errors as values instead.
void silence_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&quiet); });
}

std::optional<snd_pcm_format_t> alsa_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
      return SND_PCM_FORMAT_S8;
    case SampleFormat::I16:
      return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::I24:
      return SND_PCM_FORMAT_S24_LE;
    case SampleFormat::I32:
      return SND_PCM_FORMAT_S32_LE;
    case SampleFormat::U8:
      return SND_PCM_FORMAT_U8;
    case SampleFormat::U16:
      return SND_PCM_FORMAT_U16_LE;
    case SampleFormat::U24:
      return SND_PCM_FORMAT_U24_LE;
    case SampleFormat::U32:
      return SND_PCM_FORMAT_U32_LE;
    case SampleFormat::F32:
      return SND_PCM_FORMAT_FLOAT_LE;
    case SampleFormat::F64:
      return SND_PCM_FORMAT_FLOAT64_LE;
    case SampleFormat::DsdU8:
      return SND_PCM_FORMAT_DSD_U8;
    case SampleFormat::DsdU16:
      return SND_PCM_FORMAT_DSD_U16_LE;
    case SampleFormat::DsdU32:
      return SND_PCM_FORMAT_DSD_U32_LE;
    case SampleFormat::I64:
    case SampleFormat::U64:
      return std::nullopt;
  }
  return std::nullopt;
}

// Preference when a default configuration is asked for: float, then the widest integers.
constexpr SampleFormat kPreferred[] = {
    SampleFormat::F32, SampleFormat::I32, SampleFormat::I24, SampleFormat::I16, SampleFormat::F64,
    SampleFormat::U32, SampleFormat::U16, SampleFormat::U24, SampleFormat::I8,  SampleFormat::U8};

constexpr std::uint32_t kMaxRate = 768000;
constexpr std::uint64_t kFastCycles = 64;

std::string alsa_text(const std::string& pcm, int err) {
  return pcm + ": " + snd_strerror(err);
}

snd_pcm_stream_t stream_of(Direction dir) {
  return dir == Direction::Input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

std::string no_answer(const std::string& pcm) {
  return pcm + ": libjack does not answer";
}

// How the calls of a PCM of ALSA's jack plug-in wait for libjack, and who is told when it
// stops answering.
struct JackCalls {
  std::chrono::milliseconds limit;
  std::function<void(const std::string&)> warn;
  void told(detail::Answer answer) const {
    if (answer == detail::Answer::Overran && warn) warn(detail::no_answer_warning(limit));
  }
};

// PCMs left open on purpose (below), held for the process's life: what they hold is kept, not
// lost, and a leak check at exit finds it reachable. Only the JACK thread adds to it.
void keep_open(snd_pcm_t* pcm) {
  static auto* const kept = new std::vector<snd_pcm_t*>;
  kept->push_back(pcm);
}

// Closes a jack plug-in PCM opened at `made` on the JACK thread, or keeps it open once libjack
// has freed the process's clients since (its own among them): its close would call the freed
// client.
void close_on_jack_thread(snd_pcm_t* pcm, std::uint64_t made) {
  if (detail::jack_cleanups() == made)
    snd_pcm_close(pcm);
  else
    keep_open(pcm);
}

// An open PCM. One of ALSA's jack plug-in is closed on the JACK thread, and not at all once
// libjack has freed the process's clients (its own among them). What it holds then stays
// allocated.
struct Pcm {
  snd_pcm_t* pcm = nullptr;
  std::optional<JackCalls> jack;
  std::uint64_t made = 0;  // detail::jack_cleanups() when it was opened
  Pcm() = default;
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;
  ~Pcm() {
    if (!pcm) return;
    if (!jack) {
      snd_pcm_close(pcm);
      return;
    }
    jack->told(detail::JackThread::instance().leave(
        jack->limit, [p = pcm, made = made] { close_on_jack_thread(p, made); }));
  }
};

// Runs `call` (an ALSA call that returns an error code) on a PCM of ALSA's jack plug-in whose
// plug-in calls libjack in it, on the JACK thread within the limit, and not at all once libjack
// freed the plug-in's client (-ENODEV then). Its code; none when libjack does not answer.
template <class Call>
std::optional<int> on_jack_thread(const Pcm& pcm, Call call) {
  // Not a share of what holds the PCM: its last share would close it on this very thread. Its
  // close, queued behind this, runs after it.
  auto reply = detail::JackThread::instance().ask<int>(
      pcm.jack->limit, [p = pcm.pcm, made = pcm.made, call = std::move(call)] {
        return detail::jack_cleanups() != made ? -ENODEV : call(p);
      });
  pcm.jack->told(reply.answer);
  return reply.value;
}

// The plug-in's prepare registers its ports (the first time) and activates its client, its start
// connects it.
std::optional<int> restart_jack_pcm(const Pcm& pcm, bool prepare, bool start) {
  return on_jack_thread(pcm, [prepare, start](snd_pcm_t* p) {
    int e = prepare ? snd_pcm_prepare(p) : 0;
    if (e >= 0 && start) e = snd_pcm_start(p);
    return e;
  });
}

// Opens `name` into `out`; the error's text when it fails. A PCM that opens a JACK client opens
// on the JACK thread within the limit, under the JACK gate (platform/audio/jack_thread.hpp);
// any other holds the gate across its open all the same, in case it reaches libjack in a way
// its definition does not show.
std::optional<std::string> open_pcm(Pcm& out, const std::string& name, Direction dir,
                                    const AlsaOptions& options) {
  if (!detail::opens_jack_client(name)) {
    const detail::JackOpenHold hold;
    if (int e = snd_pcm_open(&out.pcm, name.c_str(), stream_of(dir), SND_PCM_NONBLOCK); e < 0)
      return alsa_text(name, e);
    return std::nullopt;
  }
  struct Opened {
    snd_pcm_t* pcm = nullptr;
    int err = 0;
    std::uint64_t made = 0;
  };
  const JackCalls calls{options.jack_limit, options.warn};
  auto reply = detail::JackThread::instance().ask<Opened>(
      calls.limit,
      [name, dir] {
        Opened o;
        o.err = snd_pcm_open(&o.pcm, name.c_str(), stream_of(dir), SND_PCM_NONBLOCK);
        o.made = detail::jack_cleanups();
        return o;
      },
      [](Opened& o) {
        if (o.err >= 0) close_on_jack_thread(o.pcm, o.made);
      });
  calls.told(reply.answer);
  if (!reply.value) return no_answer(name);
  if (reply.value->err < 0) return alsa_text(name, reply.value->err);
  out.pcm = reply.value->pcm;
  out.jack = calls;
  out.made = reply.value->made;
  return std::nullopt;
}

struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  HwParams(const HwParams&) = delete;
  HwParams& operator=(const HwParams&) = delete;
  ~HwParams() { snd_pcm_hw_params_free(p); }
  snd_pcm_hw_params_t* release() { return std::exchange(p, nullptr); }
};

class AlsaStream;

}  // namespace

// The last ranges each PCM direction listed, and the PCMs our streams hold. A hardware PCM is
// exclusive: while a stream of ours holds it, opening it to list its ranges fails with EBUSY,
// and a device that lists no ranges would look unplugged to whoever watches the list. A shared
// one (a sound server's plugin) opens again, but as a second client of the server, which
// disturbs the running stream's peers: so a held PCM is never opened for a listing.
struct AlsaHost::Ranges {
  std::mutex mutex;
  std::map<std::pair<std::string, Direction>, std::vector<ConfigRange>> last;
  std::map<std::string, int> held;
};

namespace {

// Marks a PCM held for as long as one of our streams has it open.
class Hold {
 public:
  Hold(std::shared_ptr<AlsaHost::Ranges> ranges, std::string pcm)
      : ranges_(std::move(ranges)), pcm_(std::move(pcm)) {
    std::lock_guard lock(ranges_->mutex);
    ++ranges_->held[pcm_];
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() {
    std::lock_guard lock(ranges_->mutex);
    if (--ranges_->held[pcm_] == 0) ranges_->held.erase(pcm_);
  }

 private:
  std::shared_ptr<AlsaHost::Ranges> ranges_;
  std::string pcm_;
};

}  // namespace

namespace {

class AlsaDevice final : public Device, public std::enable_shared_from_this<AlsaDevice> {
 public:
  AlsaDevice(std::string pcm, std::string name, bool in, bool out, AlsaOptions options,
             std::shared_ptr<AlsaHost::Ranges> ranges, std::shared_ptr<rt::OwnThreads> closes)
      : pcm_(std::move(pcm)),
        name_(std::move(name)),
        in_(in),
        out_(out),
        options_(options),
        ranges_(std::move(ranges)),
        closes_(std::move(closes)) {}

  std::string_view host_name() const override { return "alsa"; }
  std::string uid() const override { return pcm_; }
  std::string name() const override { return name_; }
  bool has(Direction dir) const { return dir == Direction::Input ? in_ : out_; }
  // "null" throws samples away as fast as they come.
  bool paces() const { return pcm_ != "null" && pcm_.rfind("null:", 0) != 0; }

  Result<std::vector<ConfigRange>> configs(Direction dir) override {
    {
      std::lock_guard lock(ranges_->mutex);
      const auto it = ranges_->last.find({pcm_, dir});
      if (ranges_->held.count(pcm_) && it != ranges_->last.end() && !it->second.empty())
        return it->second;
    }
    auto r = probe(dir);
    std::lock_guard lock(ranges_->mutex);
    auto& last = ranges_->last[{pcm_, dir}];
    if (r) {
      last = *r;
      return r;
    }
    if (r.error() == alsa_text(pcm_, -EBUSY) && !last.empty()) return last;
    return r;
  }

  Result<std::vector<ConfigRange>> probe(Direction dir) {
    std::vector<ConfigRange> out;
    if (!has(dir)) return out;
    Pcm pcm;
    if (auto failed = open_pcm(pcm, pcm_, dir, options_))
      return tl::unexpected(std::move(*failed));
    HwParams hw;
    if (int e = snd_pcm_hw_params_any(pcm.pcm, hw.p); e < 0)
      return tl::unexpected(alsa_text(pcm_, e));
    snd_pcm_hw_params_set_access(pcm.pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED);
    unsigned cmin = 0, cmax = 0, rmin = 0, rmax = 0;
    int d = 0;
    snd_pcm_uframes_t pmin = 0, pmax = 0;
    snd_pcm_hw_params_get_channels_min(hw.p, &cmin);
    snd_pcm_hw_params_get_channels_max(hw.p, &cmax);
    snd_pcm_hw_params_get_rate_min(hw.p, &rmin, &d);
    snd_pcm_hw_params_get_rate_max(hw.p, &rmax, &d);
    snd_pcm_hw_params_get_period_size_min(hw.p, &pmin, &d);
    snd_pcm_hw_params_get_period_size_max(hw.p, &pmax, &d);
    const FrameRange buffer{
        static_cast<std::uint32_t>(std::max<snd_pcm_uframes_t>(pmin, 1)),
        static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(pmax, UINT32_MAX))};
    // A plug PCM converts to anything: list the counts a console uses rather than a billion.
    std::vector<unsigned> counts;
    if (cmax - cmin < 32) {
      for (unsigned c = cmin; c <= cmax; ++c) counts.push_back(c);
    } else {
      for (unsigned c : {cmin, 1u, 2u, 8u, 32u})
        if (c >= cmin && c <= cmax && std::find(counts.begin(), counts.end(), c) == counts.end())
          counts.push_back(c);
      std::sort(counts.begin(), counts.end());
    }
    for (SampleFormat f : kAllFormats) {
      const auto af = alsa_format(f);
      if (!af || snd_pcm_hw_params_test_format(pcm.pcm, hw.p, *af) < 0) continue;
      for (unsigned c : counts) {
        if (c == 0 || c > 65535 || snd_pcm_hw_params_test_channels(pcm.pcm, hw.p, c) < 0) continue;
        out.push_back(ConfigRange{static_cast<std::uint16_t>(c), std::max(rmin, 1u),
                                  std::min(rmax, kMaxRate), buffer, f});
      }
    }
    return out;
  }

  Result<SupportedConfig> default_config(Direction dir) override {
    auto ranges = configs(dir);
    if (!ranges) return tl::unexpected(std::move(ranges.error()));
    if (ranges->empty())
      return tl::unexpected(std::string(dir == Direction::Input ? "the device has no inputs"
                                                                : "the device has no outputs"));
    for (SampleFormat f : kPreferred) {
      const ConfigRange* pick = nullptr;
      for (const auto& r : *ranges)
        if (r.format == f && (!pick || r.channels == 2)) pick = &r;
      if (!pick) continue;
      const std::uint32_t rate = std::clamp<std::uint32_t>(48000, pick->min_rate, pick->max_rate);
      return SupportedConfig{pick->channels, rate, pick->buffer, f};
    }
    const auto& r = ranges->front();
    return SupportedConfig{r.channels, std::clamp<std::uint32_t>(48000, r.min_rate, r.max_rate),
                           r.buffer, r.format};
  }

 protected:
  Result<std::unique_ptr<Stream>> open_input(const StreamConfig& config, SampleFormat format,
                                             InputCallback data, ErrorCallback error) override;
  Result<std::unique_ptr<Stream>> open_output(const StreamConfig& config, SampleFormat format,
                                              OutputCallback data, ErrorCallback error) override;

 private:
  Result<std::unique_ptr<Stream>> open(Direction dir, const StreamConfig& config,
                                       SampleFormat format, InputCallback in, OutputCallback out,
                                       ErrorCallback error);
  std::string pcm_;
  std::string name_;
  bool in_, out_;
  AlsaOptions options_;
  std::shared_ptr<AlsaHost::Ranges> ranges_;
  std::shared_ptr<rt::OwnThreads> closes_;
};

// What the I/O thread and the stream's owner share; the thread holds a share, so a stream
// dropped from inside its own callback leaves it to the thread to free.
struct AlsaState {
  std::optional<Hold> hold;  // released after the PCM is closed
  Pcm pcm;
  std::shared_ptr<detail::JackServerWatch> watch;  // of a PCM of ALSA's jack plug-in
  std::string name;
  Direction dir = Direction::Output;
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t period = 0;
  bool paces = true;
  std::uint32_t unpaced_cycles = 0;
  std::vector<std::byte> bytes;
  InputCallback in;
  OutputCallback out;
  detail::CallbackGate gate;
  detail::ErrorSink errors;
  std::atomic<bool> stop{false};
  std::atomic<bool> realtime{false};
  std::mutex park_mutex;
  std::condition_variable park_cv;

  // A PCM of ALSA's jack plug-in whose server has gone, or whose client libjack freed, is lost:
  // told once, as the JACK host tells it.
  bool server_gone() {
    if (!watch || !watch->lost()) return false;
    errors.deliver(
        StreamError{ErrorKind::DeviceGone, "JACK server " + watch->server() + " stopped"});
    return true;
  }

  // restart_jack_pcm; false, with the stream's error told, when the stream is dead.
  bool jack_job(bool prepare, bool start) {
    const auto e = restart_jack_pcm(pcm, prepare, start);
    if (e && *e >= 0) return true;
    if (!server_gone())
      errors.deliver(
          StreamError{ErrorKind::BackendError, e ? alsa_text(name, *e) : no_answer(name)});
    return false;
  }

  // A playback of the jack plug-in never starts by itself inside a write (its start calls
  // libjack): once its buffer holds no room for another period, or refuses frames, it starts on
  // the JACK thread. False when the stream is dead.
  bool start_when_full(bool refused) {
    if (!pcm.jack || dir != Direction::Output ||
        snd_pcm_state(pcm.pcm) != SND_PCM_STATE_PREPARED)
      return true;
    if (!refused && snd_pcm_avail_update(pcm.pcm) >= static_cast<snd_pcm_sframes_t>(period))
      return true;
    return jack_job(false, true);
  }

  // Recovers from what a cycle can survive; false when the stream is dead.
  bool recover(int err) {
    if (server_gone()) return false;
    AlsaFault fault = alsa_fault(err);
    // Some drivers answer a vanished device with other codes; the state tells.
    if (!fault.survives && snd_pcm_state(pcm.pcm) == SND_PCM_STATE_DISCONNECTED)
      fault.kind = ErrorKind::DeviceGone;
    if (fault.kind) {
      std::optional<std::string> message;
      if (!fault.survives) message = alsa_text(name, err);
      errors.deliver(StreamError{*fault.kind, std::move(message)});
    }
    if (!fault.survives) return false;
    if (err == -ESTRPIPE) {
      int r;
      while ((r = snd_pcm_resume(pcm.pcm)) == -EAGAIN && !stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (r >= 0) return true;
    }
    if (pcm.jack && (err == -EPIPE || err == -ESTRPIPE))
      return jack_job(true, dir == Direction::Input);
    if (err == -EPIPE || err == -ESTRPIPE) {
      if (snd_pcm_prepare(pcm.pcm) < 0) return false;
      if (dir == Direction::Input) snd_pcm_start(pcm.pcm);
    }
    return true;
  }

  std::uint64_t delay_ns() {
    snd_pcm_sframes_t d = 0;
    if (snd_pcm_delay(pcm.pcm, &d) < 0 || d < 0) return 0;
    return static_cast<std::uint64_t>(d) * 1'000'000'000ull / rate;
  }

  void run() {
    rt::name_thread(std::string(dir == Direction::Input ? "alsa in " : "alsa out ") + name);
    rt::set_role(rt::Role::Audio);
    // Only a PCM that blocks between periods may run at real-time priority.
    if (paces) realtime.store(promote_thread(period, rate));
    const auto& clock = MonotonicWaitClock::instance();
    const std::size_t frame_bytes = std::size_t{channels} * bytes_per_sample(format);
    // A PCM that claims to pace but answers much faster than its periods would spin this
    // thread: after kFastCycles such answers in a row it drops its priority and is bounded
    // like a PCM that does not pace.
    bool unpaced = !paces;
    std::uint64_t fast = 0, unpaced_done = 0;
    std::uint64_t last = clock.now_ns();
    const std::uint64_t quarter = std::uint64_t{period} * 1'000'000'000ull / rate / 4;
    const auto note_pace = [&] {
      const std::uint64_t now = clock.now_ns();
      fast = now - last < quarter ? fast + 1 : 0;
      last = now;
      if (!unpaced && fast >= kFastCycles) {
        unpaced = true;
        if (realtime.exchange(false)) demote_thread();
      }
    };
    if (dir == Direction::Input && !pcm.jack) snd_pcm_start(pcm.pcm);  // else in play()
    while (!stop.load()) {
      if (unpaced && unpaced_done >= unpaced_cycles) {
        std::unique_lock lock(park_mutex);
        park_cv.wait(lock, [&] { return stop.load(); });
        break;
      }
      const int w = snd_pcm_wait(pcm.pcm, 100);
      if (w < 0) {
        note_pace();
        if (recover(w)) continue;
        break;
      }
      if (w == 0) {
        if (server_gone()) break;  // the plug-in's PCM just stops moving
        continue;
      }
      if (dir == Direction::Output) {
        const std::uint64_t now = clock.now_ns();
        const OutputInfo info{now, now + delay_ns(), period};
        if (!gate.enter()) break;
        out(std::span<std::byte>(bytes.data(), bytes.size()), info);
        gate.leave();
        std::size_t done = 0;
        bool dead = false;
        while (done < period && !stop.load()) {
          const snd_pcm_sframes_t r =
              snd_pcm_writei(pcm.pcm, bytes.data() + done * frame_bytes, period - done);
          if (r == -EAGAIN) {
            note_pace();
            if (!start_when_full(true) || (snd_pcm_wait(pcm.pcm, 100) == 0 && server_gone())) {
              dead = true;
              break;
            }
            continue;
          }
          if (r < 0) {
            if (!recover(static_cast<int>(r))) dead = true;
            break;
          }
          done += static_cast<std::size_t>(r);
        }
        if (dead || !start_when_full(false)) break;
      } else {
        const snd_pcm_sframes_t r = snd_pcm_readi(pcm.pcm, bytes.data(), period);
        if (r == -EAGAIN) {
          note_pace();
          continue;
        }
        if (r < 0) {
          if (recover(static_cast<int>(r))) continue;
          break;
        }
        const std::uint64_t now = clock.now_ns();
        const std::uint64_t late = delay_ns() + std::uint64_t(r) * 1'000'000'000ull / rate;
        const InputInfo info{now, now > late ? now - late : 0, static_cast<std::uint32_t>(r)};
        if (!gate.enter()) break;
        in(std::span<const std::byte>(bytes.data(), static_cast<std::size_t>(r) * frame_bytes),
           info);
        gate.leave();
      }
      const bool was_unpaced = unpaced;
      note_pace();
      if (was_unpaced) ++unpaced_done;
    }
  }
};

class AlsaStream final : public Stream {
 public:
  AlsaStream(std::shared_ptr<AlsaState> s, std::shared_ptr<rt::OwnThreads> closes)
      : s_(std::move(s)), closes_(std::move(closes)) {}
  ~AlsaStream() override {
    const bool waited = s_->gate.close_and_wait();
    {
      std::lock_guard lock(s_->park_mutex);
      s_->stop.store(true);
    }
    s_->park_cv.notify_all();
    s_->errors.clear();
    if (thread_.joinable()) {
      if (waited) {
        thread_.join();
      } else {
        // Dropped from its own callback: the thread ends once it returns, joined on a thread
        // the host keeps.
        auto io = std::make_shared<std::thread>(std::move(thread_));
        closes_->start([io] { io->join(); });
      }
    }
    if (waited) {
      InputCallback in;
      OutputCallback out;
      in.swap(s_->in);
      out.swap(s_->out);
    }
  }
  Result<void> play() override {
    if (thread_.joinable()) return {};
    if (auto failed = prepare()) return tl::unexpected(std::move(*failed));
    thread_ = std::thread([s = s_] { s->run(); });
    return {};
  }
  std::optional<std::uint32_t> buffer_size() const override { return s_->period; }
  bool realtime() const override { return s_->realtime.load(); }

 private:
  // A capture of the jack plug-in starts at once, on the JACK thread.
  std::optional<std::string> prepare() {
    if (!s_->pcm.jack) {
      if (int e = snd_pcm_prepare(s_->pcm.pcm); e < 0) return alsa_text(s_->name, e);
      return std::nullopt;
    }
    const auto e = restart_jack_pcm(s_->pcm, true, s_->dir == Direction::Input);
    if (!e) return no_answer(s_->name);
    if (*e < 0) return alsa_text(s_->name, *e);
    return std::nullopt;
  }

  std::shared_ptr<AlsaState> s_;
  std::shared_ptr<rt::OwnThreads> closes_;
  std::thread thread_;
};

Result<std::unique_ptr<Stream>> AlsaDevice::open(Direction dir, const StreamConfig& config,
                                                 SampleFormat format, InputCallback in,
                                                 OutputCallback out, ErrorCallback error) {
  if (!has(dir))
    return tl::unexpected(std::string(dir == Direction::Input ? "the device has no inputs"
                                                              : "the device has no outputs"));
  const auto af = alsa_format(format);
  if (!af)
    return tl::unexpected("sample format " + std::string(format_name(format)) +
                          " is not supported");
  auto s = std::make_shared<AlsaState>();
  s->hold.emplace(ranges_, pcm_);
  s->name = pcm_;
  s->dir = dir;
  s->format = format;
  s->channels = config.channels;
  s->rate = config.rate;
  s->paces = paces() || options_.assume_paced;
  s->unpaced_cycles = options_.unpaced_cycles;
  if (auto failed = open_pcm(s->pcm, pcm_, dir, options_))
    return tl::unexpected(std::move(*failed));
  snd_pcm_t* const p = s->pcm.pcm;
  if (s->pcm.jack) {
    auto answer = detail::Answer::Done;
    s->watch = detail::JackServerWatch::open(s->pcm.jack->limit, answer);
    s->pcm.jack->told(answer);
    if (!s->watch && answer == detail::Answer::Done)
      return tl::unexpected(pcm_ + ": JACK server " + jack_default_server() + " is not running");
    if (!s->watch) return tl::unexpected(no_answer(pcm_));
  }
  HwParams hw;
  const auto fail = [&](int e, std::string what) -> Result<std::unique_ptr<Stream>> {
    return tl::unexpected(what.empty() ? alsa_text(pcm_, e) : std::move(what));
  };
  if (int e = snd_pcm_hw_params_any(p, hw.p); e < 0) return fail(e, "");
  if (int e = snd_pcm_hw_params_set_access(p, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED); e < 0)
    return fail(e, "");
  if (snd_pcm_hw_params_set_format(p, hw.p, *af) < 0)
    return fail(0, "sample format " + std::string(format_name(format)) + " is not supported");
  if (snd_pcm_hw_params_set_channels(p, hw.p, config.channels) < 0)
    return fail(0, std::to_string(config.channels) + " channels are not supported");
  if (snd_pcm_hw_params_set_rate(p, hw.p, config.rate, 0) < 0)
    return fail(0, "sample rate " + std::to_string(config.rate) + " Hz is not supported");
  snd_pcm_uframes_t period = config.buffer.fixed.value_or(options_.default_frames);
  int dirn = 0;
  if (config.buffer.fixed) {
    if (snd_pcm_hw_params_set_period_size(p, hw.p, period, 0) < 0)
      return fail(0, "buffer size " + std::to_string(period) + " is not supported");
  } else if (int e = snd_pcm_hw_params_set_period_size_near(p, hw.p, &period, &dirn); e < 0) {
    return fail(e, "");
  }
  unsigned periods = 3;
  snd_pcm_hw_params_set_periods_near(p, hw.p, &periods, &dirn);
  // hw_params prepares the PCM too.
  if (!s->pcm.jack) {
    if (int e = snd_pcm_hw_params(p, hw.p); e < 0) return fail(e, "");
  } else {
    // The job's own copy: a job that overran runs on after this has returned.
    std::shared_ptr<snd_pcm_hw_params_t> chosen(HwParams().release(), &snd_pcm_hw_params_free);
    snd_pcm_hw_params_copy(chosen.get(), hw.p);
    const auto e = on_jack_thread(
        s->pcm, [chosen](snd_pcm_t* pcm) { return snd_pcm_hw_params(pcm, chosen.get()); });
    if (!e) return tl::unexpected(no_answer(pcm_));
    if (*e < 0) return fail(*e, "");
    snd_pcm_hw_params_copy(hw.p, chosen.get());
  }
  snd_pcm_hw_params_get_period_size(hw.p, &period, &dirn);
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_hw_params_get_buffer_size(hw.p, &buffer);

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_sw_params_current(p, sw);
  snd_pcm_sw_params_set_avail_min(p, sw, period);
  snd_pcm_uframes_t start = dir == Direction::Output ? buffer : 1;
  if (s->pcm.jack && dir == Direction::Output) snd_pcm_sw_params_get_boundary(sw, &start);
  snd_pcm_sw_params_set_start_threshold(p, sw, start);
  if (int e = snd_pcm_sw_params(p, sw); e < 0) return fail(e, "");

  s->period = static_cast<std::uint32_t>(period);
  s->bytes.assign(std::size_t{s->period} * config.channels * bytes_per_sample(format),
                  std::byte{0});
  s->in = std::move(in);
  s->out = std::move(out);
  s->errors.set(std::move(error));
  return std::unique_ptr<Stream>(std::make_unique<AlsaStream>(std::move(s), closes_));
}

Result<std::unique_ptr<Stream>> AlsaDevice::open_input(const StreamConfig& config,
                                                       SampleFormat format, InputCallback data,
                                                       ErrorCallback error) {
  return open(Direction::Input, config, format, std::move(data), nullptr, std::move(error));
}

Result<std::unique_ptr<Stream>> AlsaDevice::open_output(const StreamConfig& config,
                                                        SampleFormat format, OutputCallback data,
                                                        ErrorCallback error) {
  return open(Direction::Output, config, format, nullptr, std::move(data), std::move(error));
}

std::string hint(void* h, const char* what) {
  char* v = snd_device_name_get_hint(h, what);
  if (!v) return {};
  std::string s(v);
  free(v);
  return s;
}

}  // namespace

AlsaFault alsa_fault(int err) {
  switch (err) {
    case -EPIPE:
      return {ErrorKind::Overload, true};  // an underrun or overrun
    case -ESTRPIPE:
      return {std::nullopt, true};  // the system slept: resume
    case -EINTR:
    case -EAGAIN:
      return {std::nullopt, true};
    case -ENODEV:
      return {ErrorKind::DeviceGone, false};  // unplugged
    default:
      return {ErrorKind::BackendError, false};
  }
}

AlsaHost::AlsaHost(AlsaOptions options)
    : options_(options),
      ranges_(std::make_shared<Ranges>()),
      closes_(std::make_shared<rt::OwnThreads>()) {
  silence_alsa();
  quiet_libjack();  // counts libjack's clean-ups, which free the jack plug-in's clients too
}

AlsaHost::~AlsaHost() {
  if (const std::size_t left = closes_->end_within(std::chrono::seconds(5));
      left != 0 && options_.warn)
    options_.warn(std::to_string(left) + " ALSA stream close(s) still running as the host goes");
}

Result<std::vector<std::shared_ptr<Device>>> AlsaHost::devices() {
  void** hints = nullptr;
  if (int e = snd_device_name_hint(-1, "pcm", &hints); e < 0)
    return tl::unexpected(std::string("ALSA: ") + snd_strerror(e));
  struct Entry {
    std::string pcm, name;
    bool in, out;
  };
  std::vector<Entry> entries;
  const auto add = [&](std::string pcm, std::string name, bool in, bool out) {
    for (auto& e : entries)
      if (e.pcm == pcm) return;
    entries.push_back({std::move(pcm), std::move(name), in, out});
  };
  bool has_default = false;
  for (void** h = hints; *h; ++h) {
    const std::string pcm = hint(*h, "NAME");
    std::string desc = hint(*h, "DESC");
    desc = desc.substr(0, desc.find('\n'));  // the card and device; the rest says what hw/plug is
    const std::string io = hint(*h, "IOID");
    const bool in = io.empty() || io == "Input";
    const bool out = io.empty() || io == "Output";
    if (pcm == "default") {
      has_default = true;
      add(pcm, desc.empty() ? "Default" : desc, in, out);
    } else if (pcm.rfind("plughw:", 0) == 0) {
      add(pcm, desc.empty() ? pcm : desc, in, out);
    } else if (pcm.rfind("hw:", 0) == 0) {
      add("plug" + pcm, desc.empty() ? pcm : desc, in, out);
    } else if (pcm == "null" && options_.include_null) {
      add(pcm, desc.empty() ? "Discard all samples" : desc, in, out);
    }
  }
  snd_device_name_free_hint(hints);
  int card = -1;
  if (!has_default && snd_card_next(&card) == 0 && card >= 0)
    entries.insert(entries.begin(), Entry{"default", "Default", true, true});
  if (options_.include_null &&
      std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return e.pcm == "null"; }))
    entries.push_back({"null", "Discard all samples", true, true});
  std::vector<std::shared_ptr<Device>> out;
  for (auto& e : entries)
    out.push_back(
        std::make_shared<AlsaDevice>(e.pcm, e.name, e.in, e.out, options_, ranges_, closes_));
  return out;
}

std::shared_ptr<Device> AlsaHost::default_device(Direction dir) {
  auto list = devices();
  if (!list) return nullptr;
  for (auto& d : *list)
    if (d->uid() == "default" && static_cast<AlsaDevice&>(*d).has(dir)) return d;
  return nullptr;
}

}  // namespace audio_io
