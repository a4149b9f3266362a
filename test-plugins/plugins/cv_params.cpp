// Test bundle cv_params: plug-ins with many parameters, some of them not for outside hands,
// one with choice parameters and a program list, and one whose settings grow as large as a
// parameter says.
#include "test-plugins/base/plugin.hpp"

using cvtest::ClassDesc;

namespace {
ClassDesc make(const char* name, int params) {
  ClassDesc s{};
  s.name = name;
  s.params = params;
  s.stepped_id = 1;
  s.hidden_id = 2;
  s.bypass_id = 3;
  s.read_only_id = 4;
  return s;
}
ClassDesc many(const char* name, int every, bool programs) {
  ClassDesc s = make(name, cvtest::kMaxParams);
  s.listed_every = every;
  s.programs = programs;
  return s;
}
ClassDesc huge() {
  ClassDesc s{};
  s.name = "CV Huge State";
  s.params = 2;
  s.controller = cvtest::Ctl::Same;
  s.huge_state = true;
  return s;
}
}  // namespace

const ClassDesc cv_classes[] = {make("CV Params", 8), make("CV Params 160", 160),
                                many("CV Many Params", 0, true),
                                many("CV Sparse Params", 5, false), huge()};
const int cv_class_count = sizeof cv_classes / sizeof cv_classes[0];
bool cv_on_entry() {
  return true;
}
