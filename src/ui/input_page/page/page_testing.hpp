#pragma once
// A small console for the Input page's tests: the device "dev" open at 48 kHz with 8 inputs
// and 4 outputs, and strips Vox (1, mono), Gtr (2, stereo) and Bass (3, mono) on the first
// layer.

#include "src/proto/records/sessions/state.hpp"

namespace ui::input_page::testing {

inline proto::Strip strip(std::uint32_t id, std::string name, bool stereo = false) {
  proto::Strip s;
  s.id = proto::StripId{id};
  s.name = std::move(name);
  s.width = stereo ? proto::Width::Stereo : proto::Width::Mono;
  return s;
}

inline proto::MixerState desk(std::uint16_t inputs = 8) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"dev", "Desk"};
  s.device_state =
      proto::device_state::Open{.rate = 48000, .inputs = inputs, .outputs = 4, .block = 64};
  s.strips = {strip(1, "Vox"), strip(2, "Gtr", true), strip(3, "Bass")};
  s.channel_list = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}};
  proto::Layer l;
  l.slots = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}};
  s.layers = {l};
  return s;
}

inline proto::Connection hw_into(std::uint32_t id, std::uint32_t strip, std::uint16_t ch,
                                 std::optional<proto::InputSlot> slot, bool stereo = false) {
  proto::Connection c;
  c.id = proto::ConnId{id};
  c.from = proto::source::Hw{
      proto::HwPort{"dev", ch, stereo ? proto::Width::Stereo : proto::Width::Mono}};
  c.to = proto::dest::Strip{proto::StripId{strip}};
  c.slot = slot;
  return c;
}

// A route from strip `from` (with `send`) into strip `to`.
inline proto::Connection strip_into(std::uint32_t id, std::uint32_t from, std::uint32_t to,
                                    proto::Send send) {
  proto::Connection c;
  c.id = proto::ConnId{id};
  c.from = proto::source::Strip{proto::StripId{from}, std::move(send)};
  c.to = proto::dest::Strip{proto::StripId{to}};
  return c;
}

}  // namespace ui::input_page::testing
