/*
 * Gives this computer a 64-bit id that stays the same across restarts. An existing file is read
 * and parsed; a missing one is created from two nonces. When the file can't be read, parsed or
 * written, the reason is logged and the host name is hashed instead. That fallback isn't stored,
 * so the next start tries the file again.
 */
#include "src/engine/tess/machine_id.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "api/src/client/product.hpp"
#include "api/src/client/write_atomic.hpp"
#include "tessarine/src/clock_end.hpp"

namespace engine::tess {

std::optional<std::uint64_t> parse_machine_id(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  // One sign is allowed: "+1f" gives 31, while "++1f" fails at the second plus in the loop below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Covers blank text and a lone plus, which would otherwise come out as 0.
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // The shift below pushes out the top four bits, so they must be zero. Sixteen f digits fit and
    // a seventeenth fails, but extra leading zeros pass.
    if (v >> 60) return std::nullopt;  // one more digit would overflow
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::uint64_t host_name_id(std::string_view node_name) {
  std::string bytes(8, '\0');
  const std::uint64_t n = node_name.size();
  // Lowest byte first: for "desk" the hash input is 04, seven zero bytes and then the four
  // letters.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(n >> (8 * i));
  bytes.append(node_name);
  return tessarine::clock_end::siphash13(
      0, 0, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::uint64_t machine_id_at(std::string_view reason) {
  spdlog::warn("Tessarine: {}, using the host name for the machine id", reason);
  utsname u{};
  const std::string_view node =
      ::uname(&u) == 0 ? std::string_view(u.nodename) : std::string_view{};
  return host_name_id(node);
}

std::uint64_t make_machine_id(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return machine_id_at("no config folder");
  const std::filesystem::path path = *dir / kMachineIdFile;
  // open/read directly, so the reason is the failing call's own errno (a stream keeps none).
  auto not_read = [&](int why) {
    return machine_id_at(path.string() +
                         " not read: " + std::error_code(why, std::system_category()).message());
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
      if (n > 0) {
        text.append(buf, static_cast<std::size_t>(n));
      } else if (errno != EINTR) {
        // Saved before close, which may change errno.
        const int why = errno;
        ::close(fd);
        return not_read(why);
      }
    }
    ::close(fd);
    if (auto id = parse_machine_id(text)) return *id;
    return machine_id_at(path.string() + " doesn't hold an id");
  }
  // A new id is made just for a file that doesn't exist. After another error an id may still be
  // there, and replacing it would change this computer's identity.
  if (const int why = errno; why != ENOENT) return not_read(why);
  const std::uint64_t a = tessarine::clock_end::nonce();
  const std::uint64_t b = tessarine::clock_end::nonce();
  // Swapping b's halves keeps two equal nonces from simply cancelling out.
  const std::uint64_t id = a ^ ((b << 32) | (b >> 32));
  // Room for sixteen digits, the newline and snprintf's final zero byte; the write below takes 17
  // and leaves that byte out.
  char line[18];
  std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(id));
  if (auto w = api::client::write_atomic(path, std::string_view(line, 17)); !w) {
    return machine_id_at(path.string() + " not written: " + w.error().message());
  }
  return id;
}

std::uint64_t machine_id() {
  // Initialised once even when several threads ask at the same time; a later change to the file
  // doesn't show until the process restarts.
  static const std::uint64_t id = make_machine_id(api::client::corvalune().config_dir());
  return id;
}

}  // namespace engine::tess
