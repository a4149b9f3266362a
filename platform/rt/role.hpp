#pragma once
// The kind of thread running: set once at thread start so that debug and sanitizer builds stop
// a call made on the wrong kind of thread at the entry it reached, naming both.

#include <cstdint>

namespace rt {

enum class Role : std::uint8_t { None, Owner, Audio, PoolWorker, Disk, Ui };

// "no role", "the owner thread", "an audio thread", "a pool worker", "a disk thread",
// "the UI thread".
const char* role_name(Role role) noexcept;

// This thread's role; None until set_role.
Role role() noexcept;
void set_role(Role role) noexcept;

// Aborts when this thread has a role other than `wanted`, with "<entry> wants <wanted>, called
// on <this thread's role>" on standard error. A thread without a role passes: tests drive the
// entries from their own thread. No allocation, lock or log on the way that passes.
void expect_role(Role wanted, const char* entry) noexcept;

// Writes `text` to standard error with write(2): no allocation, lock or formatting, so an audio
// thread or an allocation function may call it on its way to an abort.
void write_error(const char* text) noexcept;

}  // namespace rt

// The check at an entry, in debug and sanitizer builds only.
#ifndef NDEBUG
#define CV_EXPECT_ROLE(role, entry) ::rt::expect_role(role, entry)
#else
#define CV_EXPECT_ROLE(role, entry) static_cast<void>(0)
#endif
