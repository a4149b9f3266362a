/*
 * Turns command-line arguments into a session file. A template session, with the strips of a
 * second one appended on request, is the base from which build_io makes a large console; that
 * console is repaired, turned into text and written. Each step hands its failure back as text, and
 * the write comes last, so an earlier failure leaves the target untouched. Without --force the
 * target is checked twice: early, to refuse before the work, and again by the kernel when the
 * finished file is moved into place.
 */
#include "src/engine/stress/gen_session.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "api/src/client/write_atomic.hpp"
#include "src/engine/benchmark/console.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/repair/repair.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/serde/api.hpp"

namespace engine::stress {

namespace {

namespace fs = std::filesystem;
using Failed = tl::unexpected<std::string>;

bool has(std::span<const std::string> args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

tl::expected<proto::MixerState, std::string> read_state(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failed(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file marks only `text` as failed, not `in`, so it passes here and is left to the
  // parser.
  if (in.bad()) return Failed(std::strerror(errno));
  auto state = serde::from_text<proto::MixerState>(text.str());
  if (!state) return Failed(state.error());
  return std::move(*state);
}

// One text for both refusals, the early check and the move that finds a file in its way.
std::string exists_text(const std::string& path) {
  return fmt::format("{} exists: --force to replace it", path);
}

// Writes beside the target and moves it into place only while nothing is there.
tl::expected<void, std::string> publish_new(const fs::path& target, std::string_view bytes) {
  const fs::path temp =
      api::client::atomic_temp_path(target, ::getpid(), api::client::write_atomic_seq.fetch_add(1));
  // O_EXCL fails on a leftover of the same name instead of writing into it.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Failed(std::strerror(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  int error = 0;
  while (left > 0 && error == 0) {
    // A write may take only part of the bytes: if 4 of 10 go out, `p` moves on by 4 and 6 are left
    // for the next turn. An interrupted call is repeated with nothing moved.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      error = errno;
    else
      p += n, left -= static_cast<std::size_t>(n);
  }
  // The bytes reach the disk before the name does, so a crash after the move does not leave the
  // target with missing content.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  ::close(fd);
  // RENAME_NOREPLACE makes the check and the move one step: a file that appeared since the early
  // check gives EEXIST and stays as it is.
  if (error == 0 &&
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    if (error == EEXIST) return Failed(exists_text(target.string()));
    return Failed(std::strerror(error));
  }
  return {};
}

}  // namespace

tl::expected<std::string, std::string> write_session(std::span<const std::string> args) {
  const auto path = arg(args, "--gen-session");
  if (!path) return Failed("--gen-session <file>");
  const bool force = has(args, "--force");
  std::error_code ec;
  // The link itself is looked at, so a dangling symlink counts as existing too. If the status
  // can't be read, the run goes on and publish_new decides.
  if (!force && fs::symlink_status(*path, ec).type() != fs::file_type::not_found && !ec)
    return Failed(exists_text(*path));
  const auto template_path = arg(args, "--template");
  if (!template_path) return Failed("--template <a saved session>");
  auto base = read_state(*template_path);
  if (!base) return Failed(base.error());
  if (const auto more = arg(args, "--plugins-from")) {
    auto other = read_state(*more);
    if (!other) return Failed(other.error());
    // Only the strips come over; everything else in the second session is dropped, and the
    // template's own values stay.
    for (auto& s : other->strips) base->strips.push_back(std::move(s));
  }
  Layout l;
  l.inputs = num(args, "--inputs", 64);
  // One group for 16 inputs, held to 2..32: 64 inputs give 4, 8 give 2, 1024 give 32.
  l.groups = num(args, "--groups", std::clamp<std::uint64_t>(l.inputs / 16, 2, 32));
  l.auxes = num(args, "--auxes", 16);
  l.fx = num(args, "--fx", 4);
  l.matrices = num(args, "--matrices", 8);
  l.plugins = num(args, "--plugins", 0);
  auto console =
      build_io(l, *base, Io{62, 2, 62, false}, {}, arg(args, "--mono").value_or("F6-RTA Mono"));
  if (!console) return Failed(console.error());
  sections(console->strips, arg(args, "--section").value_or(""));
  if (arg(args, "--plugin-block")) {
    const std::uint64_t none = UINT64_MAX;
    const std::uint64_t b = num(args, "--plugin-block", none);
    // The largest 64-bit value marks an unusable number, and one beyond 32 bits is ignored rather
    // than cut short; in both cases the strips keep what they had.
    if (b != none && b <= UINT32_MAX)
      for (auto& s : console->strips)
        if (s.width == proto::Width::Mono &&
            std::any_of(s.inserts.begin(), s.inserts.end(),
                        [](const auto& i) { return i.has_value(); }))
          s.plugin_block = static_cast<std::uint32_t>(b);
  }
  if (has(args, "--silent-outs")) silence_outs(console->strips);
  // Repaired as a session read from disk would be (its oscillator, its automix group), so the
  // file reads back as exactly this console.
  proto::ensure_defaults(*console);
  proto::sanitize(*console);
  // Measured after the repair, so that the reported headroom belongs to the console that is saved.
  const std::int64_t headroom = proto::latency(*console).worst;
  auto text = serde::to_text(proto::saved(*console), serde::Layout::Pretty);
  if (!text) return Failed(text.error());
  if (force) {
    if (auto w = api::client::write_atomic(*path, *text); !w) return Failed(w.error().message());
  } else if (auto w = publish_new(*path, *text); !w) {
    return Failed(w.error());
  }
  return fmt::format("{}: {}, {} strips, {} connections, headroom {} samples", *path, debug_text(l),
                     console->strips.size(), console->connections.size(), headroom);
}

int gen_session(std::span<const std::string> args) {
  const auto done = write_session(args);
  if (!done) {
    spdlog::error("gen-session: {}", done.error());
    return 1;
  }
  spdlog::info("{}", *done);
  return 0;
}

}  // namespace engine::stress
