/*
 * Turns one track file into blocks of 32-bit float samples, resampled when the two rates differ.
 * Opening checks the layout, counts the whole frames and leaves the file position on the first
 * one. A read then loads raw bytes, pads them with zeros and decodes them; at equal rates that
 * buffer is handed over as it is, otherwise it goes through libsamplerate into a queue from which
 * the read takes its share. File position, converter state and queue carry over between reads, so
 * a jump has to reset them together.
 */
#include "src/engine/play/src.hpp"

#include <fcntl.h>
#include <samplerate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "src/engine/io/os_error.hpp"
#include "src/engine/record/chunks.hpp"

namespace engine::play {

namespace {

// Call this straight after the failing system call, before another one can change errno. In `open`
// the text is built before `s` is destroyed and its descriptor closed.
tl::unexpected<std::string> os() {
  return tl::unexpected(engine::io::last_os_error());
}
tl::unexpected<std::string> os(int err) {
  return tl::unexpected(engine::io::os_error_text(err));
}
tl::unexpected<std::string> src_text(int err) {
  return tl::unexpected(std::string(src_strerror(err)));
}

// Reads up to n bytes at the file position, repeating short and interrupted reads; fewer
// only at the end of the file.
tl::expected<std::size_t, int> read_full(int fd, std::uint8_t* p, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    const ssize_t r = ::read(fd, p + have, n - have);
    if (r < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    if (r == 0) break;
    have += static_cast<std::size_t>(r);
  }
  return have;
}

// Input frames fed at a time while the converter's look-ahead fills.
constexpr std::uint64_t kLeadStep = 64;
// Far more steps than any converter's look-ahead needs; a guard against a converter that
// stops producing.
constexpr int kLeadSteps = 1024;

constexpr double kInvScale = 1.0 / 8388607.0;

}  // namespace

float pcm24_sample(std::int32_t v) {
  return static_cast<float>(v / 8388607.0);
}

void decode(std::span<const std::uint8_t> bytes, std::uint16_t frame_bytes,
            std::vector<float>& out) {
  const std::size_t n = frame_bytes == 0 ? 0 : bytes.size() / frame_bytes;
  if (n == 0) return;
  const std::size_t at = out.size();
  out.resize(at + n);
  float* o = out.data() + at;
  const std::uint8_t* p = bytes.data();
  if (frame_bytes == 4) {
    std::memcpy(o, p, n * 4);  // little-endian host
    return;
  }
  // The bytes FF FF 7F become 0x7FFFFF00, which shifts down to 8388607 and gives 1.0; 00 00 80
  // becomes 0x80000000, whose sign survives the shift and gives -8388608.
  for (std::size_t i = 0; i < n; ++i, p += 3) {
    // Sign-extend the 24-bit value from the top of a 32-bit word.
    const auto u = static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                   static_cast<std::uint32_t>(p[2]) << 24;
    // Times the reciprocal: for every 24-bit value this gives the same float as the division
    // (checked over all 2^24 values), and it is several times faster.
    o[i] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u) >> 8) * kInvScale);
  }
}

tl::expected<Src, std::string> Src::open(const std::filesystem::path& path, std::uint32_t from_rate,
                                         std::uint32_t to_rate) {
  Src s;
  s.file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s.file_ < 0) return os();
  std::vector<std::uint8_t> head(record::kHeadBytes);
  ssize_t got;
  do got = ::read(s.file_, head.data(), head.size());
  while (got < 0 && errno == EINTR);
  if (got < 0) return os();
  head.resize(static_cast<std::size_t>(got));
  const auto layout = record::track_layout(head);
  if (!layout) return tl::unexpected(std::string(layout.error()));
  s.data_start = layout->data_start;
  s.frame_bytes = layout->frame_bytes;
  struct stat st {};
  if (::fstat(s.file_, &st) != 0) return os();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  s.frames = size < s.data_start ? 0 : (size - s.data_start) / s.frame_bytes;
  // The header read moved the file position, and `load` reads on from wherever it stands.
  if (::lseek(s.file_, static_cast<off_t>(s.data_start), SEEK_SET) < 0) return os();
  if (from_rate != to_rate) {
    auto c = std::make_unique<Converter>();
    c->from = from_rate;
    c->to = to_rate;
    c->ratio = from_rate == 0 ? 0.0 : static_cast<double>(to_rate) / from_rate;
    int err = 0;
    c->state = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &err);
    if (!c->state) return src_text(err);
    // Ownership passes to `s` before the ratio is checked: `Converter` has no destructor that
    // frees `state`, so on a refusal it is `release`, run by the destructor of `s`, that deletes
    // it.
    s.conv_ = std::move(c);
    // Refuses a ratio outside 1/256 to 256 with libsamplerate's own text for it.
    if (err = src_set_ratio(s.conv_->state, s.conv_->ratio); err != 0) return src_text(err);
  }
  return s;
}

// The source is left with descriptor -1 and no converter, so its destructor has nothing to close
// or free.
Src::Src(Src&& o) noexcept
    : bytes(std::move(o.bytes)),
      samples(std::move(o.samples)),
      data_start(o.data_start),
      frames(o.frames),
      frame_bytes(o.frame_bytes),
      file_(std::exchange(o.file_, -1)),
      conv_(std::move(o.conv_)),
      in_(std::move(o.in_)),
      lead_bytes_(std::move(o.lead_bytes_)) {}

Src& Src::operator=(Src&& o) noexcept {
  if (this != &o) {
    release();
    bytes = std::move(o.bytes);
    samples = std::move(o.samples);
    data_start = o.data_start;
    frames = o.frames;
    frame_bytes = o.frame_bytes;
    file_ = std::exchange(o.file_, -1);
    conv_ = std::move(o.conv_);
    in_ = std::move(o.in_);
    lead_bytes_ = std::move(o.lead_bytes_);
  }
  return *this;
}

Src::~Src() {
  release();
}

void Src::release() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  if (conv_ && conv_->state) src_delete(conv_->state);
  conv_.reset();
}

tl::expected<void, std::string> Src::load(std::uint64_t count, std::vector<std::uint8_t>& raw) {
  raw.resize(static_cast<std::size_t>(count * frame_bytes));
  const auto got = read_full(file_, raw.data(), raw.size());
  if (!got) return os(got.error());
  // After a short read the rest is zeroed, since the reused buffer can still hold bytes of an
  // earlier block. Zero bytes decode to 0.0 in both formats, so `in_` still gets `count` samples.
  std::fill(raw.begin() + static_cast<std::ptrdiff_t>(*got), raw.end(), 0);
  in_.clear();
  decode(raw, frame_bytes, in_);
  return {};
}

tl::expected<void, std::string> Src::convert() {
  Converter& c = *conv_;
  // Room for what this much input can give, with some slack; the loop takes what is left.
  std::vector<float>& out = c.out;
  out.resize(static_cast<std::size_t>(static_cast<double>(in_.size()) * c.ratio) + 64);
  std::size_t used = 0;
  while (used < in_.size()) {
    SRC_DATA d{};
    d.data_in = in_.data() + used;
    d.input_frames = static_cast<long>(in_.size() - used);
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size());
    d.src_ratio = c.ratio;
    // The end is never announced, even past the end of the file; the zeros from `load` push the
    // last real frames out of the converter instead.
    d.end_of_input = 0;
    if (const int err = src_process(c.state, &d); err != 0) return src_text(err);
    c.held.insert(c.held.end(), out.begin(), out.begin() + d.output_frames_gen);
    used += static_cast<std::size_t>(d.input_frames_used);
    if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
  }
  return {};
}

tl::expected<void, std::string> Src::read(std::uint64_t count) {
  if (auto r = load(count, bytes); !r) return r;
  if (!conv_) {
    samples.swap(in_);
    return {};
  }
  Converter& c = *conv_;
  c.in_total += count;
  // Rounding the running totals, not each block, keeps the error from adding up. With 512-frame
  // reads from 44100 to 48000 the targets are 557, 1114, 1671 and 2229, so the fourth read wants
  // 558 samples where the first three wanted 557.
  const std::uint64_t target = c.in_total * c.to / c.from;
  const std::uint64_t want = target > c.out_total ? target - c.out_total : 0;
  if (auto r = convert(); !r) return r;
  // The converter holds output back until it has seen later input, so more of the file is fed
  // early. These frames stay out of `in_total` and go through `lead_bytes_`, so `bytes` keeps the
  // block that was asked for. Output beyond `want` waits in `held` for later reads.
  for (int i = 0; c.held.size() < want && i < kLeadSteps; ++i) {
    if (auto r = load(kLeadStep, lead_bytes_); !r) return r;
    if (auto r = convert(); !r) return r;
  }
  const std::size_t give = static_cast<std::size_t>(std::min<std::uint64_t>(want, c.held.size()));
  samples.assign(c.held.begin(), c.held.begin() + static_cast<std::ptrdiff_t>(give));
  c.held.erase(c.held.begin(), c.held.begin() + static_cast<std::ptrdiff_t>(give));
  c.out_total += give;
  return {};
}

tl::expected<void, std::string> Src::seek(std::uint64_t frame) {
  if (conv_) {
    // Old totals or held samples would make the next read give audio from before the jump, or the
    // wrong number of samples.
    if (const int err = src_reset(conv_->state); err != 0) return src_text(err);
    conv_->in_total = conv_->out_total = 0;
    conv_->held.clear();
  }
  const std::uint64_t at = data_start + std::min(frame, frames) * frame_bytes;
  if (::lseek(file_, static_cast<off_t>(at), SEEK_SET) < 0) return os();
  return {};
}

}  // namespace engine::play
