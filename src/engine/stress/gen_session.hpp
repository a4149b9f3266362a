#pragma once
// The developer role `--gen-session <file>`: a large synthetic console written as a session
// file, built on a saved session as template so it opens like any session on that machine.

#include <span>
#include <string>

#include <tl/expected.hpp>

namespace engine::stress {

// Builds and writes the session the arguments describe; the failure's text otherwise.
// Nothing is written after a failure, and without `--force` an existing file is never
// replaced, not even by one that appears while the console is built.
tl::expected<std::string, std::string> write_session(std::span<const std::string> args);

// The role: logs the outcome, answers the exit status (0 written, 1 failed).
int gen_session(std::span<const std::string> args);

}  // namespace engine::stress
