/*
 * Opens and owns one console socket, limits what is written to it, and turns the bytes read into
 * changes of the value cache and the node tree. A Link comes from open or adopt with its time-outs
 * set; send and receive then work on it until failure is set, which stops further sends. Each
 * receive decodes its whole batch before apply takes the tokens one by one, using the open request
 * and the open listing to tell what a token belongs to.
 */
#include "src/engine/preamp/link.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "src/engine/io/os_error.hpp"

namespace engine::preamp {
namespace {

constexpr auto kSecond = std::chrono::seconds(1);

bool set_timeout(int fd, int option, long ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// A name a console may give a node: no path separator, no control characters.
bool fit_name(const std::string& name) {
  // Paths are joined with a slash, so a name "a/b" under /io would pass for a node b below /io/a.
  if (name.find('/') != std::string::npos) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // C2 80 to C2 9F are the UTF-8 forms of U+0080 to U+009F, which are control characters too; C2
    // A0 passes.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80)
      return false;
  }
  return true;
}

}  // namespace

bool Said::first(const std::string& key) {
  if (keys_.contains(key) || keys_.size() >= kMax) return false;
  keys_.insert(key);
  return true;
}

std::string address_text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return fmt::format("{}:{}", text, ntohs(address.sin_port));
}

Link::Link(int fd, Instant now)
    : connected_at(now), ticked_at(now), next_poll(now), minute_start(now), fd_(fd),
      buffer_(kBuffer, 0) {}

// The members start from their defaults, so fd_ is -1 and the assignment has no socket to close.
Link::Link(Link&& other) noexcept { *this = std::move(other); }

// Members are moved by hand, so one added to the class must be added here too, or its value is
// lost whenever a link is moved.
Link& Link::operator=(Link&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) ::close(fd_);
  sent_at = std::move(other.sent_at);
  landings = std::move(other.landings);
  listing = std::move(other.listing);
  last_definition = other.last_definition;
  listed = other.listed;
  listing_node = other.listing_node;
  failure = std::move(other.failure);
  answered = other.answered;
  answered_node = other.answered_node;
  connected_at = other.connected_at;
  ticked_at = other.ticked_at;
  next_poll = other.next_poll;
  minute_start = other.minute_start;
  slowest = other.slowest;
  sent_at_minute = other.sent_at_minute;
  slowest_before = other.slowest_before;
  asked = other.asked;
  values = std::move(other.values);
  asked_at = std::move(other.asked_at);
  tries = std::move(other.tries);
  polls = other.polls;
  sent = other.sent;
  misses = other.misses;
  all_read = other.all_read;
  // The source gives up the descriptor; otherwise its destructor would close the socket this link
  // now uses.
  fd_ = std::exchange(other.fd_, -1);
  decoder_ = std::move(other.decoder_);
  buffer_ = std::move(other.buffer_);
  return *this;
}

Link::~Link() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<Link, std::string> Link::adopt(int fd, Instant now) {
  // The link owns fd from here, so an error return closes it, but only after the error text has
  // been made from errno.
  Link link(fd, now);
  if (!set_timeout(fd, SO_SNDTIMEO, 250) || !set_timeout(fd, SO_RCVTIMEO, 50))
    return tl::unexpected(io::last_os_error());
  link.send(native::kSelectChannel1, now);
  if (link.failure) return tl::unexpected(*link.failure);
  return link;
}

tl::expected<Link, std::string> Link::open(const std::string& serial, const sockaddr_in& address,
                                           Instant now) {
  const auto where = address_text(address);
  const auto failed = [&where](int err) {
    return tl::unexpected(fmt::format("no connection to {}: {}", where, io::os_error_text(err)));
  };
  // Non-blocking just for the connect, so that poll can bound the wait instead of the kernel's
  // own, longer time-out.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return failed(errno);
  // The link closes the socket from here on, also on the error paths below.
  Link link(fd, now);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return failed(errno);
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, 1000);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return failed(errno);
    if (r == 0) return failed(ETIMEDOUT);
    // The socket also turns ready when the connect has failed; SO_ERROR tells which it was.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return failed(errno);
    if (err != 0) return failed(err);
  }
  // Back to blocking, because the send and receive time-outs set below have no effect on a
  // non-blocking socket.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed(errno);
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return failed(errno);
  if (!set_timeout(fd, SO_SNDTIMEO, 250) || !set_timeout(fd, SO_RCVTIMEO, 50)) return failed(errno);
  link.send(native::kSelectChannel1, now);
  spdlog::info("preamp: {}: connected to {} (native)", serial, where);
  return link;
}

bool Link::send(const native::Bytes& bytes, Instant now) {
  if (failure) return false;
  // Only sends of the last second count. After twenty sends from 5000 to 5190 ms, one at 5999 is
  // refused; at 6000 the first is exactly a second old and makes room for one more.
  while (!sent_at.empty() && sent_at.front() <= now && now - sent_at.front() >= kSecond)
    sent_at.pop_front();
  // Refused by the limit, not failed: failure stays empty, so the same message can be sent later.
  if (sent_at.size() >= kPerSecond) return false;
  sent_at.push_back(now);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A write that times out after 250 ms ends here as well. Part of the message may be out
      // already and the next one would land in the middle of it, so the link is given up.
      failure = "a write failed: " + io::last_os_error();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ++sent;
  return true;
}

bool Link::receive(Tree& tree, Said& said, const std::string& serial, Instant now) {
  // Tokens are gathered over all the reads and applied only after the loop, so a close or a bad
  // token in a later read leaves the values and the tree as they were.
  std::vector<native::Token> tokens;
  for (int read = 0; read < kMaxReads; ++read) {
    const auto n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (n == 0) {
      failure = "the console closed the connection";
      return true;
    }
    if (n < 0) {
      if (errno == EINTR) {
        --read;
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) break;
      failure = "a read failed: " + io::last_os_error();
      return true;
    }
    const auto got = static_cast<std::size_t>(n);
    if (auto fed = decoder_.feed({buffer_.data(), got}, tokens); !fed) {
      failure = "the console sent " + fed.error();
      return true;
    }
    if (got < buffer_.size()) break;
  }
  if (decoder_.channel_known() && said.first(fmt::format("channel {}", decoder_.channel())))
    spdlog::info("preamp: {}: the console's bytes are on channel {}", serial, decoder_.channel());
  bool result = false;
  for (const auto& t : tokens) apply(t, tree, said, serial, now, result);
  return result;
}

void Link::apply(const native::Token& token, Tree& tree, Said& said, const std::string& serial,
                 Instant now, bool& result) {
  const auto parent_of = [&tree](std::uint32_t h) -> std::optional<std::uint32_t> {
    const auto it = tree.parents.find(h);
    if (it == tree.parents.end()) return std::nullopt;
    return it->second;
  };
  if (const auto* v = std::get_if<native::token::Value>(&token)) {
    const auto h = v->node;
    // The value of the asked node or of a direct child answers the request. This comes before the
    // kind lookup, so a value for an unknown node answers too. The first match closes the request,
    // but answered stays set until End, so later values of the same reply still count as part of
    // the answer.
    if (asked && (h == asked->first || parent_of(h) == asked->first)) {
      const auto waited = now - asked->second;
      if (waited > slowest) slowest = waited;
      answered_node = asked->first;
      asked.reset();
      misses = 0;
      answered = true;
    }
    const auto kind = tree.kinds.find(h);
    if (kind == tree.kinds.end()) return;
    if (!native::takes(kind->second, v->value)) {
      // The key holds the node, so each node is warned about once. The value cached before stays
      // in place.
      if (said.first(fmt::format("type {}", static_cast<std::int32_t>(h))))
        spdlog::warn("preamp: {}: {:08x}: {} for a {}: not taken", serial, h,
                     native::debug(v->value), native::debug(kind->second));
      result = true;
      return;
    }
    const auto old = values.find(h);
    const bool landing = std::any_of(landings.begin(), landings.end(),
                                     [h](const Landing& l) { return l.node == h; });
    // Must run before the cache is overwritten, as it compares with the old value. A node with a
    // write of ours in flight is left out, because a difference is expected there.
    if (answered && (h == answered_node || parent_of(h) == answered_node) && !landing &&
        old != values.end() && !native::same(old->second.first, v->value))
      spdlog::info("preamp: {}: {:08x} was {}, reads {}: a change the console didn't push", serial,
                   h, native::debug(old->second.first), native::debug(v->value));
    values[h] = {v->value, now};
    result = true;
  } else if (std::holds_alternative<native::token::End>(token)) {
    answered = false;
    // An End that comes before any definition was stored leaves the listing open.
    if (listing && listed > 0) {
      tree.done.insert(*listing);
      listing.reset();
      if (said.first("de")) spdlog::info("preamp: {}: a definitions reply ends with de", serial);
      result = true;
    }
  } else if (const auto* d = std::get_if<native::token::Definition>(&token)) {
    // The root's listing, an empty path, takes a definition with any parent; other listings take
    // only children of listing_node.
    if (!listing || (!listing->empty() && d->parent != listing_node)) return;
    const auto name = d->name.empty() ? std::to_string(d->index) : d->name;
    if (fit_name(name) && tree.names.size() < Tree::kMaxPaths) {
      const auto path = *listing + "/" + name;
      if (const auto it = tree.names.find(path); it != tree.names.end()) {
        // The path is known already, perhaps under another hash. The old entries go before the new
        // ones are written: with an unchanged hash, erasing afterwards would remove the new ones.
        tree.kinds.erase(it->second.first);
        tree.parents.erase(it->second.first);
      }
      std::uint32_t parent = 0;
      if (!listing->empty()) {
        if (const auto it = tree.names.find(*listing); it != tree.names.end())
          parent = it->second.first;
      }
      tree.kinds[d->hash] = d->kind;
      tree.parents[d->hash] = parent;
      tree.names[path] = {d->hash, d->kind};
      ++listed;
    }
    // A definition whose name was refused, or that found the tree full, still shows that the
    // console is answering, so it counts here too.
    misses = 0;
    last_definition = now;
    result = true;
  }
}

}  // namespace engine::preamp
