#pragma once
// The scan role: lists the audio classes of one bundle as one JSON line, in a process of its
// own so that a bundle that crashes or hangs while loading harms only this process.

#include <optional>
#include <span>
#include <string_view>

namespace plugin_host {

// Sets the process's standard output aside for protocol text and points descriptor 1 at
// standard error, so whatever plug-ins print cannot corrupt it. Gives the set-aside
// descriptor, or none when it could not be taken (output then stays where it was).
std::optional<int> take_stdout();

// Writes all of `text` to the set-aside descriptor (under a lock), or to the standard output
// (locked and flushed) without one. False when the write failed.
bool write_out(std::optional<int> fd, std::string_view text);

// `--scan <bundle>`: 0 when the answer was written, 1 when it could not be made or written,
// 2 without a path (nothing written).
int scan(std::span<const std::string_view> args);

}  // namespace plugin_host
