#pragma once
// The page protocol: what the program sends the page (patches, measurements, scripts) and
// what the page sends back (events, answers, channel messages, errors, ready). One compact
// JSON value per message, written and read by the serialisation layer.
//
// Nodes are named by numbers the program hands out; 0 is the page's mount point. Text from
// the program's state only ever travels as the text of a text node or the value of an
// attribute, style or property: the page never parses markup out of a message.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/serde/serde.hpp"

namespace ui::vdom::wire {

using NodeId = std::uint32_t;

enum class Ns : unsigned char { Html, Svg };
CV_ENUM(Ns, Html, Svg)

namespace prop {
struct Text {
  std::string value;
  bool operator==(const Text&) const = default;
};
CV_NEWTYPE(Text, value)
struct Number {
  double value = 0;
  bool operator==(const Number&) const = default;
};
CV_NEWTYPE(Number, value)
struct Flag {
  bool value = false;
  bool operator==(const Flag&) const = default;
};
CV_NEWTYPE(Flag, value)
}  // namespace prop

// A DOM property (value, checked, scrollTop), set as a typed value rather than an attribute.
struct PropValue : std::variant<prop::Text, prop::Number, prop::Flag> {
  using variant::variant;
  bool operator==(const PropValue&) const = default;
};
CV_VARIANT(PropValue)

// When a listener's prevent and stop apply, judged in the page from the event itself.
// `NotMouse`: a pointer event of a touch or pen (a mouse's pointer-down keeps its default, so
// focus and text selection work). `NotSideways`: a wheel event unless it goes more sideways
// than down with Shift up (the page keeps its horizontal scroll). `TabKey`: a key event of
// the Tab key only (a field that moves on with Tab keeps every other key's default). `Mouse`:
// a mouse's pointer event only (a drag press that keeps touch scrolling and focus by touch).
enum class When : unsigned char { Always, NotMouse, NotSideways, TabKey, Mouse };
CV_ENUM(When, Always, NotMouse, NotSideways, TabKey, Mouse)

namespace op {
struct Create {
  NodeId id = 0;
  std::string tag;
  Ns ns = Ns::Html;
  bool operator==(const Create&) const = default;
};
CV_RECORD(Create, id, tag, ns)
struct CreateText {
  NodeId id = 0;
  std::string text;
  bool operator==(const CreateText&) const = default;
};
CV_RECORD(CreateText, id, text)
// An empty node (a comment in the page) that holds a child's place while it shows nothing.
struct CreatePlaceholder {
  NodeId id = 0;
  bool operator==(const CreatePlaceholder&) const = default;
};
CV_RECORD(CreatePlaceholder, id)
struct SetText {
  NodeId id = 0;
  std::string text;
  bool operator==(const SetText&) const = default;
};
CV_RECORD(SetText, id, text)
struct SetAttribute {
  NodeId id = 0;
  std::string name;
  std::string value;
  bool operator==(const SetAttribute&) const = default;
};
CV_RECORD(SetAttribute, id, name, value)
struct RemoveAttribute {
  NodeId id = 0;
  std::string name;
  bool operator==(const RemoveAttribute&) const = default;
};
CV_RECORD(RemoveAttribute, id, name)
struct SetProperty {
  NodeId id = 0;
  std::string name;
  PropValue value;
  bool operator==(const SetProperty&) const = default;
};
CV_RECORD(SetProperty, id, name, value)
struct SetStyle {
  NodeId id = 0;
  std::string name;
  std::string value;
  bool operator==(const SetStyle&) const = default;
};
CV_RECORD(SetStyle, id, name, value)
struct RemoveStyle {
  NodeId id = 0;
  std::string name;
  bool operator==(const RemoveStyle&) const = default;
};
CV_RECORD(RemoveStyle, id, name)
// Puts `id` (new, or already in the page: a move) into `parent` before `before`, or last.
struct Insert {
  NodeId parent = 0;
  NodeId id = 0;
  std::optional<NodeId> before;
  bool operator==(const Insert&) const = default;
};
CV_RECORD(Insert, parent, id, before)
// Takes the node and everything below it out of the page; their numbers are free again.
struct Remove {
  NodeId id = 0;
  bool operator==(const Remove&) const = default;
};
CV_RECORD(Remove, id)
// Events of this name on this node go to the program. `prevent` stops the browser's default
// action and `stop` stops the event from bubbling further, both in the page, before the
// program hears of it.
struct Listen {
  NodeId id = 0;
  std::string event;
  bool prevent = false;
  bool stop = false;
  When when = When::Always;
  bool operator==(const Listen&) const = default;
};
CV_RECORD(Listen, id, event, prevent, stop, when)
CV_DEFAULT_FIELDS(Listen, prevent, stop, when)
struct Unlisten {
  NodeId id = 0;
  std::string event;
  bool operator==(const Unlisten&) const = default;
};
CV_RECORD(Unlisten, id, event)
// The page answers with a "mounted" event once the node is in the document. (A listener on
// "drawn" hears once, after the first frame that shows the node has been painted.)
struct ReportMounted {
  NodeId id = 0;
  bool operator==(const ReportMounted&) const = default;
};
CV_RECORD(ReportMounted, id)
// The page sends "resize" events with the node's border-box size.
struct ObserveResize {
  NodeId id = 0;
  bool observe = true;
  bool operator==(const ObserveResize&) const = default;
};
CV_RECORD(ObserveResize, id, observe)
}  // namespace op

struct Op
    : std::variant<op::Create, op::CreateText, op::CreatePlaceholder, op::SetText, op::SetAttribute,
                   op::RemoveAttribute, op::SetProperty, op::SetStyle, op::RemoveStyle, op::Insert,
                   op::Remove, op::Listen, op::Unlisten, op::ReportMounted, op::ObserveResize> {
  using variant::variant;
  bool operator==(const Op&) const = default;
};
CV_VARIANT(Op)

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};
CV_RECORD(Rect, x, y, width, height)

// What an event carries; fields an event does not have keep their defaults.
struct EventData {
  double client_x = 0;
  double client_y = 0;
  std::int16_t button = 0;
  std::uint16_t buttons = 0;
  std::string pointer_type;
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool meta = false;
  std::string key;
  std::string code;
  bool repeat = false;
  std::optional<std::string> value;
  std::optional<bool> checked;
  double width = 0;
  double height = 0;
  double delta_x = 0;
  double delta_y = 0;
  // The unit of a wheel's deltas: 0 pixels, 1 lines, 2 pages.
  std::uint8_t delta_mode = 0;
  // The wheel events of one animation frame the page sent as this one (its deltas are their
  // sums): each is one step of whatever the wheel steps.
  std::uint32_t steps = 1;
  // A key event inside an input-method composition.
  bool composing = false;
  // The pointer of a pointer event (touches each have their own).
  std::optional<std::int32_t> pointer_id;
  // With a pointer's position: the page's height in points and its device pixel ratio.
  double inner_height = 0;
  double device_pixel_ratio = 0;
  bool operator==(const EventData&) const = default;
};
CV_RECORD(EventData, client_x, client_y, button, buttons, pointer_type, alt, ctrl, shift, meta, key,
          code, repeat, value, checked, width, height, delta_x, delta_y, delta_mode, steps,
          composing, pointer_id, inner_height, device_pixel_ratio)
CV_DEFAULTS(EventData)

namespace to_page {
struct Patch {
  std::vector<Op> ops;
  bool operator==(const Patch&) const = default;
};
CV_NEWTYPE(Patch, ops)
// The node's client rectangle; with `scroll`, its scroll size as the width and height.
struct MeasureRect {
  std::uint32_t request = 0;
  NodeId id = 0;
  bool scroll = false;
  bool operator==(const MeasureRect&) const = default;
};
CV_RECORD(MeasureRect, request, id, scroll)
CV_DEFAULT_FIELDS(MeasureRect, scroll)
// A page script, run as the body of an async function. With a request number the page
// answers with its value (JSON) or error. With a channel, the script sees `channel`:
// `channel.send(v)` reaches the program, `await channel.recv()` takes its next value.
struct Eval {
  std::optional<std::uint32_t> request;
  std::string script;
  std::optional<std::uint32_t> channel;
  bool operator==(const Eval&) const = default;
};
CV_RECORD(Eval, request, script, channel)
CV_DEFAULT_FIELDS(Eval, channel)
struct ChannelSend {
  std::uint32_t channel = 0;
  std::string json;
  bool operator==(const ChannelSend&) const = default;
};
CV_RECORD(ChannelSend, channel, json)
}  // namespace to_page

struct ToPage
    : std::variant<to_page::Patch, to_page::MeasureRect, to_page::Eval, to_page::ChannelSend> {
  using variant::variant;
  bool operator==(const ToPage&) const = default;
};
CV_VARIANT(ToPage)

namespace from_page {
struct Event {
  NodeId id = 0;
  std::string name;
  EventData data;
  bool operator==(const Event&) const = default;
};
CV_RECORD(Event, id, name, data)
CV_DEFAULT_FIELDS(Event, data)
struct RectAnswer {
  std::uint32_t request = 0;
  std::optional<Rect> rect;
  bool operator==(const RectAnswer&) const = default;
};
CV_RECORD(RectAnswer, request, rect)
struct EvalAnswer {
  std::uint32_t request = 0;
  std::optional<std::string> json;
  std::optional<std::string> error;
  bool operator==(const EvalAnswer&) const = default;
};
CV_RECORD(EvalAnswer, request, json, error)
struct ChannelMessage {
  std::uint32_t channel = 0;
  std::string json;
  bool operator==(const ChannelMessage&) const = default;
};
CV_RECORD(ChannelMessage, channel, json)
struct PageError {
  std::string message;
  std::string location;
  bool operator==(const PageError&) const = default;
};
CV_RECORD(PageError, message, location)
// The page has loaded and attached; `generation` counts reloads of this window's page.
struct Ready {
  std::uint32_t generation = 0;
  bool operator==(const Ready&) const = default;
};
CV_RECORD(Ready, generation)
}  // namespace from_page

struct FromPage : std::variant<from_page::Event, from_page::RectAnswer, from_page::EvalAnswer,
                               from_page::ChannelMessage, from_page::PageError, from_page::Ready> {
  using variant::variant;
  bool operator==(const FromPage&) const = default;
};
CV_VARIANT(FromPage)

// One line each way; the serialisation of both families is instantiated once, in protocol.cpp.
std::string write(const ToPage& m);
std::string write(const FromPage& m);
serde::Result<ToPage> read_to_page(std::string_view line);
serde::Result<FromPage> read_from_page(std::string_view line);

// The checks of the patch writer: a name the page may set, and a value it may hold.
// Attribute names that start with "on" (any case) would install page-side handlers from text
// and are refused; so are names with characters outside letters, digits, '-', '_', ':' and
// '.', and script URLs in attributes that navigate or load.
bool attribute_allowed(std::string_view name, std::string_view value);
bool tag_allowed(std::string_view tag);
bool style_name_allowed(std::string_view name);
// Properties that would parse markup (innerHTML and its kin) or install handlers are refused.
bool property_allowed(std::string_view name);
bool event_name_allowed(std::string_view name);

// Whether a listener's prevent and stop apply to this event (the page's rule, for fakes).
bool rule_applies(When when, const std::string& event, const EventData& data);

}  // namespace ui::vdom::wire
