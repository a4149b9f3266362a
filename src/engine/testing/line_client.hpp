#pragma once
// A blocking client of the engine's line protocol for tests and benchmarks: it connects to a
// loopback port, writes raw bytes and reads whole lines with time-outs. It never throws and
// asserts nothing; callers judge what it read.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/engine_port.hpp"

namespace engine::test {

class LineClient {
 public:
  struct Options {
    // Caps the socket's receive buffer (set before connecting), so that a client that stops
    // reading falls behind after a few lines rather than after megabytes.
    int receive_buffer = 0;
    // How long to keep trying to connect: an engine that is starting may not listen yet.
    std::chrono::milliseconds retry{0};
  };

  explicit LineClient(std::uint16_t port, Options options);
  explicit LineClient(std::uint16_t port) : LineClient(port, Options{}) {}
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Writes every byte; false when the connection refused some.
  bool send(std::string_view bytes);
  void stop_sending();

  // The next line without its line feed; nothing on time-out or end of stream.
  std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // The next line but the recorder's own free-space reports, which come between any two
  // deltas whenever the disk's free space moves (other programs write to it).
  std::optional<std::string> delta(std::chrono::milliseconds wait = std::chrono::seconds(5));

  // True when the engine closed this connection within the wait (lines before it skipped).
  bool closed_by_engine(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  std::string buf_;
  std::size_t scanned_ = 0;  // bytes of buf_ known to hold no line feed
  bool closed_ = false;
};

// The console as a new client of the engine on `port` sees it: the state its Snapshot line
// carries after the Hello; nothing when the engine does not answer so within 10 s.
std::optional<proto::MixerState> snapshot(std::uint16_t port = proto::kEnginePort);

// Sends one command line as a new client (after its Hello and snapshot) and waits for the
// engine's first delta back (free-space reports skipped); false when any step fails.
bool send_line(std::string_view line, std::uint16_t port = proto::kEnginePort);

}  // namespace engine::test
