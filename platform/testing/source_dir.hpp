#pragma once
// For tests: the source tree the build was configured from, where the test data lives. It is
// compiled into one small library rather than onto every test's compile line, so that a test's
// object is the same in every clone and the compiler cache shares it between them.

namespace platform::testing {

const char* source_dir();

}  // namespace platform::testing
