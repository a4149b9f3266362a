/*
 * Describes the creation, ordering, grouping and direct setting of strips, and the templates they
 * can be made from, as plain values. Templates are named by a 32-bit id, strips by StripId, and
 * places on the surface by layer and slot. Some commands replace a whole set of values and others
 * only the members that are present, so a sender must know which kind it is filling in. As the
 * first twenty alternatives of Command, these types shift the position of all later commands if
 * one is added or removed.
 */
#pragma once
// Commands 0 to 19: adding strips, templates and their routes, channel order, gangs, and
// replacing or levelling a strip.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/group.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/proto/records/strip/param.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/proto/records/strip/tap.hpp"
#include "src/serde/serde.hpp"

namespace proto::cmd {

// A layer index and a slot on that layer, written [layer, slot].
using LayerSlot = std::pair<std::uint16_t, std::uint8_t>;

struct AddStrip {
  Width width = Width::Mono;
  bool operator==(const AddStrip&) const = default;
};
CV_NEWTYPE(AddStrip, width)

// A strip like AddStrip's with its fader fully down.
struct AddChannel {
  Width width = Width::Mono;
  bool operator==(const AddChannel&) const = default;
};
CV_NEWTYPE(AddChannel, width)

struct NewTemplate {
  std::string name;
  bool operator==(const NewTemplate&) const = default;
};
// A single field written as a record and not as a newtype; command.cpp counts it among the
// records.
CV_RECORD(NewTemplate, name)

// Opens the template for editing; clients repeat it while they show the template.
struct WatchTemplate {
  std::uint32_t id = 0;
  bool operator==(const WatchTemplate&) const = default;
};
CV_NEWTYPE(WatchTemplate, id)

struct SetTemplateShared {
  std::uint32_t id = 0;
  std::uint32_t to = 0;
  bool on = false;
  bool operator==(const SetTemplateShared&) const = default;
};
CV_RECORD(SetTemplateShared, id, to, on)

struct MoveTemplate {
  // Positions are 16 bits wide and change as the list is reordered, so they must not be confused
  // with the 32-bit ids that other template commands take.
  std::uint16_t from = 0;  // positions in the template list
  std::uint16_t to = 0;
  bool operator==(const MoveTemplate&) const = default;
};
CV_RECORD(MoveTemplate, from, to)

struct MoveChannels {
  std::vector<StripId> strips;
  // The destination is given as a strip, not as a number in the channel order.
  StripId to;
  bool operator==(const MoveChannels&) const = default;
};
CV_RECORD(MoveChannels, strips, to)

struct SetTemplateStrip {
  std::uint32_t id = 0;
  // Members that are not optional always carry a value, so a sender changing one of them has to
  // fill in the rest too; left alone they say mono, 0 dB and SendKind::Group.
  Width width = Width::Mono;
  float fader_db = 0;
  SendKind takes = SendKind::Group;
  Tap send_tap;
  std::optional<Automix> automix;
  // Absent is not the same as 0: a present 0 is a value like any other.
  std::optional<std::uint8_t> color;
  std::optional<std::uint8_t> icon;
  std::vector<StripId> groups;  // control strips the template's strips join
  bool operator==(const SetTemplateStrip&) const = default;
};
CV_RECORD(SetTemplateStrip, id, width, fader_db, takes, send_tap, automix, color, icon, groups)
CV_DEFAULT_FIELDS(SetTemplateStrip, groups)

struct SetTemplate {
  std::uint32_t id = 0;
  std::string name;
  std::vector<std::uint32_t> auto_to;
  bool operator==(const SetTemplate&) const = default;
};
CV_RECORD(SetTemplate, id, name, auto_to)

struct DeleteTemplate {
  std::uint32_t id = 0;
  bool operator==(const DeleteTemplate&) const = default;
};
CV_NEWTYPE(DeleteTemplate, id)

struct AddFromTemplate {
  // `template` is a reserved word in C++, hence the trailing underscore.
  std::uint32_t template_ = 0;  // wire name "template"
  std::uint16_t count = 0;
  // For example {2, 5} is layer 2, slot 5; absent means that the sender names no place.
  std::optional<LayerSlot> at;
  bool operator==(const AddFromTemplate&) const = default;
};
CV_RECORD(AddFromTemplate, template_, count, at)

struct ApplyRoutes {
  std::uint32_t template_id = 0;
  bool operator==(const ApplyRoutes&) const = default;
};
CV_NEWTYPE(ApplyRoutes, template_id)

struct ApplyStripRoutes {
  StripId strip;
  bool operator==(const ApplyStripRoutes&) const = default;
};
CV_NEWTYPE(ApplyStripRoutes, strip)

struct AddStripAt {
  Width width = Width::Mono;
  // Layer and slot are fields of their own here, not a LayerSlot pair, so the JSON differs from
  // that of AddFromTemplate and AddControlStrip.
  std::uint16_t layer = 0;
  std::uint8_t slot = 0;
  bool operator==(const AddStripAt&) const = default;
};
CV_RECORD(AddStripAt, width, layer, slot)

struct AddControlStrip {
  std::optional<LayerSlot> at;
  bool operator==(const AddControlStrip&) const = default;
};
CV_RECORD(AddControlStrip, at)

struct SetGang {
  StripId group;  // the control strip
  GangPart part;
  bool on = false;
  std::optional<StripId> from;  // the member whose settings the others take
  bool operator==(const SetGang&) const = default;
};
CV_RECORD(SetGang, group, part, on, from)

struct RemoveStrip {
  StripId strip;
  bool operator==(const RemoveStrip&) const = default;
};
CV_NEWTYPE(RemoveStrip, strip)

struct SetStrip {
  // The whole strip is sent, and no StripId stands beside it. To change a level alone, SetLevels
  // avoids sending old values for everything else.
  Strip strip;
  bool operator==(const SetStrip&) const = default;
};
CV_NEWTYPE(SetStrip, strip)

// Sets only the levels given.
struct SetLevels {
  StripId strip;
  std::optional<float> fader_db;
  // Three states: true mutes, false unmutes, absent leaves the mute as it is. In the same way a
  // fader_db of 0 sets 0 dB and does not mean unchanged.
  std::optional<bool> mute;
  std::optional<float> pan;
  bool operator==(const SetLevels&) const = default;
};
CV_RECORD(SetLevels, strip, fader_db, mute, pan)

struct SetStock {
  StripId strip;
  Param param;
  // One type serves whichever parameter is named; a double holds every float and every 32-bit
  // integer exactly.
  double value = 0;
  bool operator==(const SetStock&) const = default;
};
CV_RECORD(SetStock, strip, param, value)

}  // namespace proto::cmd
