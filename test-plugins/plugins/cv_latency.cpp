// Test bundle cv_latency.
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
                                  ClassDesc s = make("CV Latency");
                                  s.controller = Ctl::Same;
                                  s.latency = 480;
                                  s.latency_param = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("CV Latency Huge");
                                  s.controller = Ctl::Same;
                                  s.latency = 2000000;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("CV Latency Negative");
                                  s.controller = Ctl::Same;
                                  s.latency = 0xFFFFFFFFu;
                                  return s;
                                }()};
const int cv_class_count = sizeof cv_classes / sizeof cv_classes[0];
bool cv_on_entry() {
  return true;
}
