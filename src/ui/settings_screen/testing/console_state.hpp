#pragma once
// The console the Settings screen's tests open: two strips, an oscillator, the engine's own
// thread and process counts.

#include "src/proto/testing/check_testing.hpp"

namespace ui::settings_screen::testing {

inline proto::MixerState console() {
  proto::MixerState s;
  s.block_size = 128;
  s.engine_threads_auto = 3;
  s.plugin_processes_auto = 8;
  s.tempo_bpm = 120;
  s.strips = {proto::check_testing::strip(1, "Kick"), proto::check_testing::strip(2, "Snare")};
  s.channel_list = {proto::StripId{1}, proto::StripId{2}};
  s.oscs = {proto::Osc{.id = 1}};
  return s;
}

}  // namespace ui::settings_screen::testing
