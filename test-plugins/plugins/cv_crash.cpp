// Test bundle cv_crash.
#include <cstdio>
#include <cstdlib>

#include "test-plugins/base/plugin.hpp"

using cvtest::ClassDesc;
using cvtest::Ctl;

namespace {
ClassDesc make(const char* name) {
  ClassDesc s{};
  s.name = name;
  return s;
}
}  // namespace

const ClassDesc cv_classes[] = {[] {
                                  ClassDesc s = make("CV Crash");
                                  s.crash_in_process = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("CV Crash Restore");
                                  s.crash_on_restore = true;
                                  return s;
                                }(),
                                [] {
                                  // Plays half a second at 48 kHz, then crashes.
                                  ClassDesc s = make("CV Crash Later");
                                  s.crash_after_frames = 24000;
                                  return s;
                                }()};
const int cv_class_count = sizeof cv_classes / sizeof cv_classes[0];
bool cv_on_entry() {
  return true;
}
