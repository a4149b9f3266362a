/*
 * Turns messages into JSON lines and writes each one to the protocol output, or to a test sink if
 * one is set. send wraps its message with the id in current_member and passes it to send_line.
 */
#include "src/plugin_host/link.hpp"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "src/plugin_host/scan.hpp"

namespace plugin_host {

namespace {
std::optional<int>& protocol_fd() {
  static std::optional<int> fd;
  return fd;
}
std::mutex& sink_lock() {
  static std::mutex m;
  return m;
}
std::function<bool(std::string_view)>& sink() {
  static std::function<bool(std::string_view)> s;
  return s;
}
}  // namespace

void set_protocol_output(int fd) {
  // Only the first call takes effect; later descriptors are ignored.
  if (!protocol_fd()) protocol_fd() = fd;
}

void set_line_sink(std::function<bool(std::string_view)> s) {
  std::lock_guard g(sink_lock());
  sink() = std::move(s);
}

bool send_line(const shm::FromProcess& msg) {
  std::string line;
  line.reserve(128);
  try {
    serde::append_json(line, msg);
  } catch (...) {
    return false;
  }
  line += '\n';
  {
    // The JSON is already built when the lock is taken. The sink runs under it, so a sink must not
    // call send_line itself.
    std::lock_guard g(sink_lock());
    if (sink()) return sink()(line);
  }
  // One lock per whole line, shared with the scan role's writer.
  return write_out(protocol_fd(), line);
}

std::uint64_t& current_member() {
  static std::uint64_t id = 0;
  return id;
}

void send(const shm::FromHost& msg) {
  (void)send_line(shm::FromProcess{shm::from_process::From{current_member(), msg}});
}

void quit(int status) {
  ::_exit(status);
}

}  // namespace plugin_host
