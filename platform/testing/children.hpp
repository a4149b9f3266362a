#pragma once
// For tests: how a child process ended, and what a child needs to fail under a sanitizer.
// A sanitizer report ends a child before it gives its result, so a test that reads only the
// result takes a child's report for a pass; these let the test read the child's ending too.

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace platform::testing {

// A child's ending as `waitpid` gave it, as a failure: "" when it exited with status 0, else
// "exited with status N" or "was killed by signal SIGNAME".
inline std::string ending(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status) == 0 ? std::string()
                                    : "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return "was killed by signal " +
           (name != nullptr ? "SIG" + std::string(name) : std::to_string(WTERMSIG(status)));
  }
  return "ended with wait status " + std::to_string(status);
}

// The exit status a sanitizer's report gives a child that these variables start.
inline constexpr int kSanitizerExit = 66;

// The sanitizers' variables as this process got them ("NAME=value"), each made to end its
// process with kSanitizerExit on a report: a child started with its own environment gets them
// so that it reads the same suppressions and fails on a report as the test does. Empty in a
// build without a sanitizer run.
inline std::vector<std::string> sanitizer_env() {
  std::vector<std::string> out;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string v = value;
    const std::string_view n = name;
    // LeakSanitizer's reports end the process through AddressSanitizer's exit code.
    if (n != "LSAN_OPTIONS" && v.find("exitcode=") == std::string::npos)
      v += (v.empty() ? "" : " ") + std::string("exitcode=") + std::to_string(kSanitizerExit);
    if (n == "UBSAN_OPTIONS" && v.find("halt_on_error=") == std::string::npos)
      v += " halt_on_error=1";
    out.push_back(std::string(name) + "=" + v);
  }
  return out;
}

// Sanitizer variable `name` as this process got it, `extra` after it (a later option wins): for
// a child that needs an option of its own beside the run's suppressions and halt_on_error.
inline std::string sanitizer_options_with(const char* name, std::string_view extra) {
  const char* value = std::getenv(name);
  std::string v = value != nullptr ? value : "";
  if (!v.empty()) v += ' ';
  v += extra;
  return v;
}

// `env` with the sanitizer variables added: those of `env` left as they are.
inline std::vector<std::string> with_sanitizer_env(std::vector<std::string> env) {
  for (std::string& s : sanitizer_env()) {
    const std::string name = s.substr(0, s.find('=') + 1);
    bool has = false;
    for (const std::string& e : env) has = has || e.rfind(name, 0) == 0;
    if (!has) env.push_back(std::move(s));
  }
  return env;
}

// Pointers into `env` for an exec call, ending in a null.
inline std::vector<char*> envp_of(std::vector<std::string>& env) {
  std::vector<char*> out;
  for (std::string& e : env) out.push_back(e.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace platform::testing
