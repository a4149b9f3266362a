/*
 * Hands out the CV_SOURCE_DIR macro, which the build must define as a string.
 */
#include "platform/testing/source_dir.hpp"

namespace platform::testing {

const char* source_dir() { return CV_SOURCE_DIR; }

}  // namespace platform::testing
