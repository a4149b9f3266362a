#pragma once
// Modification times of files and of the running executable, in whole seconds since 1970:
// what Hello reports and what a client compares to notice the executable was replaced.

#include <cstdint>
#include <string>

namespace api::client {

// Whole seconds since the epoch of a file's modification time; 0 when unknown.
std::uint64_t mtime_of(const std::string& path);

// The executable's modification time in whole seconds since 1970, read afresh; 0 when the
// executable or its time cannot be read.
std::uint64_t exe_mtime_now();

// The value exe_mtime_now gave the first time this process asked: what Hello reports, and
// what a fresh reading is compared with to notice the executable was replaced.
std::uint64_t exe_mtime();

}  // namespace api::client
