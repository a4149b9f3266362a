// Test bundle cv_misfits.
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
                                  ClassDesc s = make("Not Audio");
                                  s.category = "Component Controller Class";
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("No Component");
                                  s.no_component = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("No Initialize");
                                  s.no_initialize = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("Not Processor");
                                  s.no_processor = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("No Float");
                                  s.no_float = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("Instrument");
                                  s.no_input = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("Six Channels");
                                  s.start_channels = 6;
                                  s.refuse_arrangements = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("Setup Refused");
                                  s.setup_refused = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("No Activate");
                                  s.activate_refused = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("Empty State");
                                  s.empty_state = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("Editor Refuses");
                                  s.controller_refuses_state = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("Fx Stereo");
                                  s.subcategories = "Fx|Stereo";
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("Mono Only");
                                  s.mono_only = true;
                                  s.subcategories = "|Fx|EQ|Mono";
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("Stuck Stereo");
                                  s.refuse_arrangements = true;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("Stuck Mono");
                                  s.refuse_arrangements = true;
                                  s.start_channels = 1;
                                  return s;
                                }(),
                                [] {
                                  ClassDesc s = make("Own Controller");
                                  s.controller = Ctl::Same;
                                  return s;
                                }()};
const int cv_class_count = sizeof cv_classes / sizeof cv_classes[0];
bool cv_on_entry() {
  return true;
}
