/*
 * Keeps one role per thread in a thread-local variable, so a thread can neither see nor change
 * another's, and aborts on a mismatch. The checks that pass only compare that variable. A failing
 * check writes its message in six separate pieces, so messages from two threads failing together
 * can mix.
 */
#include "platform/rt/role.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace rt {
namespace {

thread_local Role this_role = Role::None;

}  // namespace

const char* role_name(Role role) noexcept {
  switch (role) {
    case Role::None: return "no role";
    case Role::Owner: return "the owner thread";
    case Role::Audio: return "an audio thread";
    case Role::PoolWorker: return "a pool worker";
    case Role::Disk: return "a disk thread";
    case Role::Ui: return "the UI thread";
  }
  return "an unknown role";
}

void write_error(const char* text) noexcept {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    // write may take only part of the text, so the loop resumes at the first unwritten byte.
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

Role role() noexcept { return this_role; }

void set_role(Role role) noexcept { this_role = role; }

void expect_role(Role wanted, const char* entry) noexcept {
  if (this_role == Role::None || this_role == wanted) return;
  // write(2) and no formatting: the thread may be an audio thread.
  write_error(entry);
  write_error(" wants ");
  write_error(role_name(wanted));
  write_error(", called on ");
  write_error(role_name(this_role));
  write_error("\n");
  std::abort();
}

}  // namespace rt
