/*
 * Defines the link's messages as plain structs whose JSON form is set by the CV_ macros that
 * follow them; Bpm has its own functions instead. Messages nest: ToProcess can hold a To, which
 * pairs a member number with a ToHost, and FromProcess can hold a From with a FromHost in the same
 * way. A record's fields are listed again in its CV_RECORD, so a new field has to be added in both
 * places. Fields also named in CV_DEFAULT_FIELDS may be missing from a line. The two readers at
 * the end turn a line into a message or an error.
 */
#pragma once
// The link between the engine and a plug-in host process: one JSON value per line, engine to
// host on the host's standard input, host to engine on its standard output.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/strip/editor.hpp"
#include "src/proto/records/strip/insert.hpp"
#include "src/proto/records/strip/menu.hpp"
#include "src/proto/records/strip/param_list.hpp"
#include "src/proto/records/strip/param_set.hpp"
#include "src/proto/records/strip/plugin_state.hpp"
#include "src/proto/records/strip/touch.hpp"
#include "src/serde/serde.hpp"

namespace shm {

// ----- engine to one member -----
namespace to_host {
// Written as the bare number, {"Burn":5}, without a key for `us`.
struct Burn {
  std::uint32_t us = 0;
  bool operator==(const Burn&) const = default;
};
CV_NEWTYPE(Burn, us)
struct Chain {
  std::uint8_t width = 0;
  proto::Inserts inserts;
  std::vector<std::optional<proto::StateBlob>> states;
  std::optional<std::uint8_t> refeed;
  std::optional<std::uint32_t> glide_ms;
  bool operator==(const Chain&) const = default;
};
// Key order is free on reading, and {"inserts":[],"width":1} is enough: `states` is then empty and
// the two optionals have no value. The writer still puts all five keys, with null for an empty
// optional.
CV_RECORD(Chain, width, inserts, states, refeed, glide_ms)
CV_DEFAULT_FIELDS(Chain, states, refeed, glide_ms)
struct OpenEditor {
  std::uint8_t slot = 0;
  std::string title;
  bool operator==(const OpenEditor&) const = default;
};
CV_RECORD(OpenEditor, slot, title)
struct CloseEditor {
  // One byte: 256, -1 and 3.0 are errors that reject the whole line, not values to wrap or round.
  std::uint8_t slot = 0;
  bool operator==(const CloseEditor&) const = default;
};
CV_RECORD(CloseEditor, slot)
struct Place {
  std::uint8_t slot = 0;
  // A missing key and null both give no value.
  std::optional<proto::Placement> place;
  bool operator==(const Place&) const = default;
};
CV_RECORD(Place, slot, place)
CV_DEFAULT_FIELDS(Place, place)
struct Touch {
  std::uint8_t slot = 0;
  std::vector<proto::TouchContact> contacts;
  bool operator==(const Touch&) const = default;
};
CV_RECORD(Touch, slot, contacts)
struct MenuPick {
  std::uint8_t slot = 0;
  std::uint32_t token = 0;
  // No value and an empty list are different states, written as null and [].
  std::optional<std::vector<std::uint16_t>> path;
  bool operator==(const MenuPick&) const = default;
};
CV_RECORD(MenuPick, slot, token, path)
CV_DEFAULT_FIELDS(MenuPick, path)
struct WatchParams {
  std::uint8_t slot = 0;
  // False also when the key is missing.
  bool fresh = false;
  bool operator==(const WatchParams&) const = default;
};
CV_RECORD(WatchParams, slot, fresh)
CV_DEFAULT_FIELDS(WatchParams, fresh)
struct SetParam {
  std::uint8_t slot = 0;
  std::uint32_t id = 0;
  proto::ParamSet value;
  bool operator==(const SetParam&) const = default;
};
CV_RECORD(SetParam, slot, id, value)
struct Capture {
  bool operator==(const Capture&) const = default;
};
// Has no payload, so it is written as the bare string "Capture"; {"Capture":null} is read as the
// same message.
CV_UNIT(Capture)
struct Heard {
  std::uint32_t epoch = 0;
  bool operator==(const Heard&) const = default;
};
CV_RECORD(Heard, epoch)
}  // namespace to_host

// An alternative with a payload is written as an object with one key, the struct's name, so
// renaming a struct changes the protocol. Capture is the one written without an object.
struct ToHost
    : std::variant<to_host::Burn, to_host::Chain, to_host::OpenEditor, to_host::CloseEditor,
                   to_host::Place, to_host::Touch, to_host::MenuPick, to_host::WatchParams,
                   to_host::SetParam, to_host::Capture, to_host::Heard> {
  using variant::variant;
  bool operator==(const ToHost&) const = default;
};
CV_VARIANT(ToHost)

// ----- one member to the engine -----
namespace load_result {
struct Ok {
  std::string name;
  std::uint32_t latency = 0;
  bool operator==(const Ok&) const = default;
};
// A tuple is written as an array in this order, such as {"Ok":["name",480]}, so swapping the two
// fields breaks the other side.
CV_TUPLE(Ok, name, latency)
struct Err {
  std::string why;
  bool operator==(const Err&) const = default;
};
// Written as the bare text: {"Err":"not a bundle"}.
CV_NEWTYPE(Err, why)
}  // namespace load_result
struct LoadResult : std::variant<load_result::Ok, load_result::Err> {
  using variant::variant;
  bool operator==(const LoadResult&) const = default;
};
CV_VARIANT(LoadResult)

namespace from_host {
struct Loaded {
  std::uint8_t slot = 0;
  // Names the insert next to its slot, so the result can be matched to the insert and not just to
  // a position.
  proto::InsertKind kind;
  LoadResult result;
  bool operator==(const Loaded&) const = default;
};
CV_RECORD(Loaded, slot, kind, result)
struct Running {
  std::uint32_t epoch = 0;
  std::uint32_t latency = 0;
  std::uint8_t width = 0;
  std::vector<std::uint32_t> after;
  std::uint8_t feed = 0;
  bool operator==(const Running&) const = default;
};
// A line without `after` or `feed` gives an empty list and feed 0.
CV_RECORD(Running, epoch, latency, width, after, feed)
CV_DEFAULT_FIELDS(Running, after, feed)
struct RefeedFailed {
  std::string why;
  bool operator==(const RefeedFailed&) const = default;
};
CV_RECORD(RefeedFailed, why)
struct EditorFailed {
  std::uint8_t slot = 0;
  std::string why;
  bool operator==(const EditorFailed&) const = default;
};
CV_RECORD(EditorFailed, slot, why)
struct EditorOpened {
  std::uint8_t slot = 0;
  std::uint32_t ms = 0;
  bool operator==(const EditorOpened&) const = default;
};
CV_RECORD(EditorOpened, slot, ms)
struct Editors {
  std::vector<std::pair<std::uint8_t, proto::EditorState>> list;
  bool operator==(const Editors&) const = default;
};
// Written as a list of two-element arrays, [[0,"Floating"],[2,"Embedded"]]; a lone [0] inside the
// list or a flat [0,"Floating"] rejects the line.
CV_NEWTYPE(Editors, list)
struct State {
  std::uint8_t slot = 0;
  proto::InsertKind kind;
  proto::StateBlob blob;
  std::uint32_t us = 0;
  bool operator==(const State&) const = default;
};
CV_RECORD(State, slot, kind, blob, us)
struct StateRefused {
  std::uint8_t slot = 0;
  proto::InsertKind kind;
  std::string why;
  bool operator==(const StateRefused&) const = default;
};
CV_RECORD(StateRefused, slot, kind, why)
struct StateNotice {
  std::uint8_t slot = 0;
  proto::InsertKind kind;
  std::string why;
  bool operator==(const StateNotice&) const = default;
};
CV_RECORD(StateNotice, slot, kind, why)
struct Params {
  std::uint8_t slot = 0;
  proto::InsertKind kind;
  std::vector<proto::ParamInfo> params;
  std::uint32_t us = 0;
  bool operator==(const Params&) const = default;
};
CV_RECORD(Params, slot, kind, params, us)
struct ParamValues {
  std::uint8_t slot = 0;
  proto::InsertKind kind;
  // In JSON an entry is a three-element array: number, number, text.
  std::vector<std::tuple<std::uint32_t, double, std::string>> values;
  bool operator==(const ParamValues&) const = default;
};
CV_RECORD(ParamValues, slot, kind, values)
struct ParamRefused {
  std::uint8_t slot = 0;
  std::string text;
  bool operator==(const ParamRefused&) const = default;
};
CV_RECORD(ParamRefused, slot, text)
struct Glided {
  std::uint8_t slot = 0;
  proto::InsertKind kind;
  std::uint64_t moved = 0;
  std::optional<std::string> why;
  bool operator==(const Glided&) const = default;
};
// `why` may be missing on reading but is still written, as null when it has no value.
CV_RECORD(Glided, slot, kind, moved, why)
CV_DEFAULT_FIELDS(Glided, why)
struct Menu {
  std::uint8_t slot = 0;
  std::uint32_t token = 0;
  std::pair<float, float> at;
  std::vector<proto::MenuItem> items;
  bool operator==(const Menu&) const = default;
};
CV_RECORD(Menu, slot, token, at, items)
}  // namespace from_host

struct FromHost : std::variant<from_host::Loaded, from_host::Running, from_host::RefeedFailed,
                               from_host::EditorFailed, from_host::EditorOpened, from_host::Editors,
                               from_host::State, from_host::StateRefused, from_host::StateNotice,
                               from_host::Params, from_host::ParamValues, from_host::ParamRefused,
                               from_host::Glided, from_host::Menu> {
  using variant::variant;
  bool operator==(const FromHost&) const = default;
};
CV_VARIANT(FromHost)

// ----- engine to host process -----
namespace to_process {
struct Ping {
  std::uint64_t n = 0;
  bool operator==(const Ping&) const = default;
};
CV_NEWTYPE(Ping, n)
struct Attach {
  // Uses the full 64-bit range: 18446744073709551615 is read exactly and one more is an error.
  std::uint64_t member = 0;
  std::string shm;
  std::uint32_t gather = 0;
  bool operator==(const Attach&) const = default;
};
CV_RECORD(Attach, member, shm, gather)
struct Detach {
  std::uint64_t member = 0;
  bool operator==(const Detach&) const = default;
};
CV_RECORD(Detach, member)
struct To {
  std::uint64_t member = 0;
  // The inner message keeps its own form: {"To":{"member":4,"msg":"Capture"}}.
  ToHost msg;
  bool operator==(const To&) const = default;
};
CV_RECORD(To, member, msg)
// Beats per minute; a value that is not finite goes out as null, which no reader takes, so
// the host keeps its tempo.
struct Bpm {
  float value = 0;
  bool operator==(const Bpm&) const = default;
};
// Declared in Bpm's own namespace, where argument-dependent lookup finds them when a Tempo is read
// or written.
bool serde_read(serde::Reader& r, Bpm& v);
void serde_write(serde::Writer& w, const Bpm& v);
struct Tempo {
  Bpm bpm;
  bool operator==(const Tempo&) const = default;
};
CV_NEWTYPE(Tempo, bpm)
}  // namespace to_process

// Has no alternative without a payload, so a line holding just a string is an error.
struct ToProcess : std::variant<to_process::Ping, to_process::Attach, to_process::Detach,
                                to_process::To, to_process::Tempo> {
  using variant::variant;
  bool operator==(const ToProcess&) const = default;
};
CV_VARIANT(ToProcess)

// ----- host process to engine -----
namespace from_process {
struct Pong {
  std::uint64_t n = 0;
  bool operator==(const Pong&) const = default;
};
CV_NEWTYPE(Pong, n)
struct From {
  std::uint64_t member = 0;
  FromHost msg;
  bool operator==(const From&) const = default;
};
CV_RECORD(From, member, msg)
struct Log {
  std::string text;
  bool operator==(const Log&) const = default;
};
CV_NEWTYPE(Log, text)
}  // namespace from_process

struct FromProcess : std::variant<from_process::Pong, from_process::From, from_process::Log> {
  using variant::variant;
  bool operator==(const FromProcess&) const = default;
};
CV_VARIANT(FromProcess)

// The protocol number and segment size a host must be started with.
inline constexpr std::string_view kProto = "223";
// Spelled as text, so a change of the segment's size has to be repeated here by hand.
inline constexpr std::string_view kSegmentText = "229752";

// Reads one line (without its line feed; one trailing carriage return is tolerated).
serde::Result<ToProcess> read_to_process(std::string_view line);
// Like its counterpart, gives a complete message or an error for the whole line.
serde::Result<FromProcess> read_from_process(std::string_view line);

}  // namespace shm

// Pairs with the CV_SERDE_INSTANTIATE lines in link.cpp; a new top-level message type needs an
// entry in both places.
CV_SERDE_EXTERN(shm::ToHost)
CV_SERDE_EXTERN(shm::FromHost)
CV_SERDE_EXTERN(shm::ToProcess)
CV_SERDE_EXTERN(shm::FromProcess)
