#pragma once
// Asking one scanner child about one bundle: the child runs `--scan <bundle>`, its answer is
// the last non-blank line of its standard output, and it is killed when it overruns.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/strip/plugin_list.hpp"

namespace engine::scan {

// How a child ended, in words: "exit status: 1", "signal: 11 (SIGSEGV)", then
// " (core dumped)" when a core was written.
std::string exit_words(int code, int signal, bool core);

// The answer on the last line of `text` that is not blank (lines end at a line feed, a
// carriage return before it dropped); nothing when there is no such line or it is not one
// JSON result followed by white space only.
std::optional<proto::ScanResult> parse_answer(std::string_view text);

// The leading part of `bytes` that is well-formed UTF-8 (a child's output is read as text up
// to the first bytes that are not).
std::string_view utf8_prefix(std::string_view bytes);

// "didn't answer within 30 s" for the deadline in whole seconds.
std::string overran(std::chrono::milliseconds deadline);

// Starts `command --scan <bundle>` (a program and any arguments before the scan's, such as an
// emulator's in front of a host) with standard input and error on /dev/null, reads its output
// on a reader thread and gives its answer or the reason there is none. Blocks for at most
// `deadline` plus the time to kill the child (and at least a second for its output).
proto::ScanResult ask(std::vector<std::string> command, const std::filesystem::path& bundle,
                      std::chrono::milliseconds deadline);

}  // namespace engine::scan
