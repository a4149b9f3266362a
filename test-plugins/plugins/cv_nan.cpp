// Test bundle cv_nan.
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
  ClassDesc s = make("CV NaN");
  s.nan_output = true;
  return s;
}()};
const int cv_class_count = sizeof cv_classes / sizeof cv_classes[0];
bool cv_on_entry() {
  return true;
}
