// A console written from the protocol alone for the session tests: its own encoder and request
// reader, nothing of the engine's codec. It serves a small node tree over one end of a socket
// pair and logs every request with the test clock's time.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/serde/big_endian.hpp"

namespace engine::preamp::fake {

using Bytes = std::vector<std::uint8_t>;
using Val = std::variant<std::int32_t, float, std::string>;

// The type sets which extra fields a definition carries, while the form of a sent value follows
// the alternative held in `value`, so the two must be kept in step.
struct Node {
  std::string path;
  std::uint32_t hash = 0;
  int type = 0;  // 0 folder, 1 float, 4 int, 7 text
  float min = 0, max = 0;
  std::int32_t steps = 0;
  Val value;
};

struct Request {
  enum Kind { Select, RootDefinitions, Definitions, Data, Set } kind;
  // Stays 0 for Select and RootDefinitions, which name no node.
  std::uint32_t hash = 0;
  std::optional<Val> value;
};

// One thread drives it: there is no lock around the tree, the request log or the buffers, and
// `on_set` runs inside serve().
class Console {
 public:
  explicit Console(int fd) : fd_(fd) {}

  // Adds a node and every folder above it.
  Node& add(const std::string& path, int type, Val value = std::int32_t{0}, float min = 0, float max = 0,
            std::int32_t steps = 0) {
    // The path must begin with a slash: the recursion upwards ends at a path such as "/io", whose
    // last slash is at 0.
    const auto slash = path.rfind('/');
    if (slash > 0 && !nodes_.contains(path.substr(0, slash))) add(path.substr(0, slash), 0);
    auto& n = nodes_[path];
    // Adding an existing path overwrites the node in place under a new hash, so the hash it had
    // before no longer finds it.
    n = Node{path, next_hash(), type, min, max, steps, std::move(value)};
    return n;
  }
  Node& at(const std::string& path) { return nodes_.at(path); }

  // Knobs.
  bool silent = false;                              // read requests, answer nothing
  bool end_definitions = true;                      // close a definitions reply with DE
  std::function<std::optional<Val>(const Node&, const Val&)> on_set;  // none: take as sent

  // Grows for the console's whole life; Desk keeps an index into it to count new writes, so
  // entries must stay where they are.
  std::vector<Request> requests;

  // Reads what the engine sent and answers it.
  void serve() {
    std::uint8_t buf[65536];
    for (;;) {
      // No data, a closed peer and an error all end the loop alike; what was read before is still
      // answered.
      const auto n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) unescape(buf[i]);
    }
    parse();
    if (!out_.empty()) {
      ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      out_.clear();
    }
  }

  // A change made at the console, pushed to the engine as a value of its node.
  void push(const std::string& path, Val v) {
    // Throws for a path never added. The value goes out at once under the node's unchanged hash.
    auto& n = nodes_.at(path);
    n.value = std::move(v);
    value_of(n);
    ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    out_.clear();
  }

 private:
  std::uint32_t next_hash() {
    // Every fourth hash holds a 0xDF byte, so escapes are exercised both ways.
    ++count_;
    // The fourth node gets 0x00DF0004, sent as 00 DF DE 00 04.
    return count_ % 4 == 0 ? 0x00DF0000u + count_ : 0x10000000u + count_;
  }

  // 0xDF DE stands for a data byte 0xDF, and 0xDF with D0 to DD is a Select. `escape_` outlives
  // the call, so a pair split between two reads still joins. Selects are logged here, ahead of the
  // commands parse() finds in the same serve().
  void unescape(std::uint8_t b) {
    if (escape_) {
      escape_ = false;
      if (b == 0xDE) in_.push_back(0xDF);
      else if (b >= 0xD0 && b <= 0xDD) requests.push_back({Request::Select});
      return;
    }
    if (b == 0xDF) escape_ = true;
    else in_.push_back(b);
  }

  void parse() {
    std::size_t i = 0;
    while (i < in_.size()) {
      const auto t = in_[i];
      if (t == 0xDA && i + 1 < in_.size() && in_[i + 1] == 0xDD) {
        requests.push_back({Request::RootDefinitions});
        if (!silent) definitions("");
        i += 2;
        continue;
      }
      // A node command is 0xD7, four hash bytes and an operation byte, six bytes at least.
      if (t != 0xD7 || i + 5 >= in_.size()) break;
      const auto h = serde::be::read32(&in_[i + 1]);
      const auto op = in_[i + 5];
      std::size_t len = 6;
      std::optional<Val> v;
      if (op == 0xDD || op == 0xDC) {
      } else if (op <= 0x3F) {
        // Small integers are the operation byte itself, 0 to 63.
        v = std::int32_t{op};
      } else if (op == 0xD3 && i + 8 <= in_.size()) {
        // The cast to 16 bits keeps the sign: FF FE reads as -2.
        v = std::int32_t{static_cast<std::int16_t>((in_[i + 6] << 8) | in_[i + 7])};
        len = 8;
      } else if ((op == 0xD4 || op == 0xD5) && i + 10 <= in_.size()) {
        const auto bits = serde::be::read32(&in_[i + 6]);
        // The same four bytes are an integer after D4 and a float after D5: 41 F0 00 00 is then
        // 30.0.
        v = op == 0xD4 ? Val{static_cast<std::int32_t>(bits)} : Val{std::bit_cast<float>(bits)};
        len = 10;
      } else {
        break;  // incomplete
      }
      i += len;
      Node* node = by_hash(h);
      if (op == 0xDD) {
        requests.push_back({Request::Definitions, h});
        if (!silent && node) definitions(node->path);
      } else if (op == 0xDC) {
        requests.push_back({Request::Data, h});
        if (!silent && node) data(*node);
      } else {
        // Logged before the node is looked up, so a write that is refused, unknown or met while
        // silent still counts. No reply is sent in any case.
        requests.push_back({Request::Set, h, v});
        if (node && !silent) {
          const auto taken = on_set ? on_set(*node, *v) : std::optional<Val>(*v);
          if (taken) node->value = *taken;
        }
      }
    }
    // Only whole commands are removed; one cut short stays from its 0xD7 on and is parsed again
    // when more bytes arrive.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  Node* by_hash(std::uint32_t h) {
    for (auto& [p, n] : nodes_)
      if (n.hash == h) return &n;
    return nullptr;
  }

  void put_raw(std::initializer_list<std::uint8_t> b) {
    for (const auto x : b) put_raw(x);
  }
  // Doubles as the escaper: each 0xDF gains a 0xDE, including the one that opens a definition.
  void put_raw(std::uint8_t b) {
    out_.push_back(b);
    if (b == 0xDF) out_.push_back(0xDE);
  }
  void put32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) put_raw(static_cast<std::uint8_t>(v >> s));
  }

  // Describes direct children only, with "" for the root, whose hash is sent as 0. Indexes follow
  // the map's text order, so "10" comes before "2".
  void definitions(const std::string& folder) {
    std::uint16_t index = 0;
    for (const auto& [path, n] : nodes_) {
      const auto slash = path.rfind('/');
      if (path.substr(0, slash) != folder) continue;
      const auto name = path.substr(slash + 1);
      Bytes body;
      const auto parent = folder.empty() ? 0u : nodes_.at(folder).hash;
      for (const auto v : {parent, n.hash})
        for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<std::uint8_t>(v >> s));
      body.push_back(static_cast<std::uint8_t>(index >> 8));
      body.push_back(static_cast<std::uint8_t>(index++));
      body.push_back(static_cast<std::uint8_t>(name.size()));
      body.insert(body.end(), name.begin(), name.end());
      body.push_back(0);  // no long name
      body.push_back(0);
      body.push_back(static_cast<std::uint8_t>(n.type << 4));
      if (n.type == 1)
        for (const auto v : {std::bit_cast<std::uint32_t>(n.min), std::bit_cast<std::uint32_t>(n.max),
                             static_cast<std::uint32_t>(n.steps)})
          for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<std::uint8_t>(v >> s));
      if (n.type == 4)
        for (const auto v : {static_cast<std::uint32_t>(n.min), static_cast<std::uint32_t>(n.max)})
          for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<std::uint8_t>(v >> s));
      // The length counts the body before escaping: a float node named "g" has 15 bytes plus 12
      // for its range, so 00 1B.
      put_raw({0xDF, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())});
      for (const auto b : body) put_raw(b);
    }
    if (end_definitions) put_raw(0xDE);
  }

  void value_of(const Node& n) {
    put_raw(0xD7);
    put32(n.hash);
    if (const auto* i = std::get_if<std::int32_t>(&n.value)) {
      put_raw(0xD4);
      put32(static_cast<std::uint32_t>(*i));
    } else if (const auto* f = std::get_if<float>(&n.value)) {
      put_raw(0xD5);
      put32(std::bit_cast<std::uint32_t>(*f));
    } else {
      const auto& s = std::get<std::string>(n.value);
      // Text is sent with its length less one, "Kick" as D1 03 and four letters, so an empty one
      // needs a code of its own.
      if (s.empty()) {
        put_raw(0xD0);
      } else {
        put_raw({0xD1, static_cast<std::uint8_t>(s.size() - 1)});
        for (const auto c : s) put_raw(static_cast<std::uint8_t>(c));
      }
    }
  }

  void data(const Node& n) {
    if (n.type != 0) {
      value_of(n);
      return;
    }
    // A folder answers with the values of its direct children, leaving out subfolders.
    for (const auto& [path, c] : nodes_)
      if (c.type != 0 && path.substr(0, path.rfind('/')) == n.path) value_of(c);
  }

  // Borrowed: whoever made the console closes it.
  int fd_;
  std::map<std::string, Node> nodes_;
  std::uint32_t count_ = 0;
  bool escape_ = false;
  Bytes in_, out_;
};

}  // namespace engine::preamp::fake
