// Test bundle cv_ab.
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
                                  ClassDesc s = make("Hidden");
                                  s.category = "Component Controller Class";
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("A");
                                  s.subcategories = "Fx|Dynamics";
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("B");
                                  s.subcategories = "|Fx|EQ|Mono";
                                  return s;
                                }()};
const int cv_class_count = sizeof cv_classes / sizeof cv_classes[0];
bool cv_on_entry() {
  return true;
}
