#pragma once
// A plug-in's parameter list: its static part shared as one list of heads, grouped under
// keys taken from the titles; one pass of the list over the mirror's entry writes the value of
// each row that changed into that row's own signal, so a value change renders one row.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/param_list.hpp"
#include "src/ui/app/texts/choices.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::params {

// The static part of one parameter.
struct Head {
  std::string title;
  std::string units;
  std::vector<std::string> choices;
  double default_ = 0;
  std::uint32_t id = 0;
  std::uint32_t steps = 0;
  bool read_only = false;
  // `default_` bit for bit, so equal NaNs compare equal.
  bool operator==(const Head& o) const;
};
Head head_of(const proto::ParamInfo& p);
bool same_head(const Head& h, const proto::ParamInfo& p);

// One immutable list shared by the list, its grids and rows; as a prop it compares by
// identity first, then head by head.
struct Heads {
  std::shared_ptr<const std::vector<Head>> list;
  const std::vector<Head>& get() const;
  bool operator==(const Heads& o) const;
};

// The group key of a title: the first word, or the first two when the second is ASCII
// digits and more follows; empty without a space.
std::string_view group_key(std::string_view title);

struct Group {
  std::string key;
  std::vector<std::size_t> members;
  bool operator==(const Group&) const = default;
};
// Keys given by fewer than two titles fall into one unnamed group, placed at its first member.
std::vector<Group> groups_of(const std::vector<Head>& heads);

// The title without the group key's bytes (kept whole when they end inside a character),
// leading white space trimmed.
std::string row_title(std::string_view title, std::size_t key_len);

// A plug-in value into 0..1: NaN gives 0.
double saturate(double v);
// The choice at `shown` × steps, halves away from zero, capped at the last choice.
std::size_t choice_index(double shown, std::uint32_t steps, std::size_t choices);
// x rounded to the nearest of `steps` steps (unchanged when steps is 0), in 0..1.
double quantise(double x, std::uint32_t steps);

struct MenuEntries {
  app::texts::Choices options;
  std::size_t index = 0;  // the current index, mapped onto the listed choice
  bool operator==(const MenuEntries&) const = default;
};
// Each choice as (index, label); beyond 32 steps repeated labels are listed once, at the first.
MenuEntries menu_entries(const Head& h, std::size_t index);

struct param_listProps {
  proto::StripId strip;
  std::uint8_t slot = 0;
};
BOOST_DESCRIBE_STRUCT(param_listProps, (), (strip, slot))
vdom::VNode param_list(const param_listProps& p);

// A row's value and text as the mirror has them; none while the row's parameter is not there.
using Live = std::optional<std::pair<double, std::string>>;

// The rows' values, one signal per head, shared by the list and its grids.
struct Values {
  std::shared_ptr<const std::vector<rx::Signal<Live>>> rows;
  bool operator==(const Values& o) const { return rows == o.rows; }
};

struct param_gridProps {
  std::vector<std::size_t> members;
  Heads heads;
  std::size_t key_len = 0;
  proto::StripId strip;
  std::uint8_t slot = 0;
  Values values;
};
BOOST_DESCRIBE_STRUCT(param_gridProps, (), (members, heads, key_len, strip, slot, values))
vdom::VNode param_grid(const param_gridProps& p);

struct param_rowProps {
  Heads heads;
  std::size_t index = 0;
  std::size_t key_len = 0;
  proto::StripId strip;
  std::uint8_t slot = 0;
  // Written by the list, only when this row's value or text changed.
  rx::ReadSignal<Live> live;
};
BOOST_DESCRIBE_STRUCT(param_rowProps, (), (heads, index, key_len, strip, slot, live))
vdom::VNode param_row(const param_rowProps& p);

struct param_valueProps {
  std::string caption;
  std::string shown;
  std::string edit;
  proto::StripId strip;
  std::uint32_t id = 0;
  std::uint8_t slot = 0;
};
BOOST_DESCRIBE_STRUCT(param_valueProps, (), (caption, shown, edit, strip, id, slot))
vdom::VNode param_value(const param_valueProps& p);

}  // namespace ui::params
