// Test bundle cv_refuse.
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

// Every class refuses a component state without its magic; these refuse more.
const ClassDesc cv_classes[] = {[] {
                                  ClassDesc s = make("CV Refuse");
                                  s.refuse_settings = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("CV Refuse Part");
                                  s.controller_refuses_state = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("CV Empty State");
                                  s.empty_state = true;
                                  return s;
                                }()};
const int cv_class_count = sizeof cv_classes / sizeof cv_classes[0];
bool cv_on_entry() {
  return true;
}
