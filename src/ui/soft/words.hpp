#pragma once
// The soft controls' vocabulary: the catalogue of actions a button can be bound to, the two
// lines a control shows for its target, one-line descriptions, and names cut for the
// seven-character displays of control surfaces. All pure reads of the mirrored state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/proto/records/routing/target.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace ui::soft {

// Whose actions a catalogue lists.
namespace what {
struct Console {
  bool operator==(const Console&) const = default;
};
struct Selected {
  bool operator==(const Selected&) const = default;
};
struct Strip {
  proto::StripId id;
  bool operator==(const Strip&) const = default;
};
}  // namespace what
using What = std::variant<what::Console, what::Selected, what::Strip>;
// "Console", "Selected", "Strip(7)".
std::string debug_text(const What& w);

struct Entry {
  proto::Target target;
  std::string label;
  bool operator==(const Entry&) const = default;
};
struct Group {
  std::string title;
  std::vector<Entry> entries;
  bool operator==(const Group&) const = default;
};
using Catalogue = std::vector<Group>;

struct Label {
  std::string top;
  std::string bottom;  // may be empty
  bool operator==(const Label&) const = default;
};

// What a soft button, push or REC button can be bound to (no rotary targets).
Catalogue offers(const proto::MixerState& state, const What& what);
// The control's two lines; `go` is shown under GO.
Label label(const proto::MixerState& state, std::optional<proto::StripId> selected,
            const proto::Target& target, const std::string& go);
// One line for a listed mapping.
std::string describe(const proto::MixerState& state, const proto::Target& target);
std::string page_name(const proto::Page& page);
std::string param_name(const proto::Param& param);
// The stage's short name ("Comp") and its long one ("Compressor").
std::string stage_short(strip_dsp::params::Stage s);
std::string stage_long(strip_dsp::params::Stage s);
// A text cut to at most `m` characters for a surface display: vowels go first, a trailing
// number stays.
std::string short_name(std::string_view text, std::size_t m);

// The thirteen targets with an on and an off state.
bool holdable(const proto::Target& t);

}  // namespace ui::soft
