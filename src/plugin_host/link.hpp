#pragma once
// The host's side of the link: its one line writer, the member its main thread serves, and
// how the process ends.

#include <cstdint>
#include <functional>
#include <string_view>

#include "src/shm/link.hpp"

namespace plugin_host {

// Writes one message as one whole line to the protocol output (the standard output set aside
// at start, else the ordinary one). Lines of different threads never interleave. False when
// the line could not be made or written.
bool send_line(const shm::FromProcess& msg);

// Sets the protocol output: the descriptor `take_stdout` set aside. Set at most once.
void set_protocol_output(int fd);

// Test hook: every line goes to `sink` instead (reset with an empty function).
void set_line_sink(std::function<bool(std::string_view line)> sink);

// The member the main thread is serving; every `send` is addressed to it.
std::uint64_t& current_member();

// Reports one message of the current member to the engine (`From`); the outcome is ignored.
void send(const shm::FromHost& msg);

// Ends the process at once with `status`: no exit handlers, destructors or flushes.
[[noreturn]] void quit(int status);

}  // namespace plugin_host
