#pragma once
// Every message from the engine to a client, one JSON value per line of the engine line
// protocol: the greeting, the whole state, one delta, a meter frame, a performance report.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "src/proto/records/reports/perf_meter.hpp"
#include "src/proto/wire/hello.hpp"
#include "src/proto/wire/meters.hpp"
#include "src/serde/api.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct MixerState;
struct Delta;

// A snapshot and a delta are shared with the broadcast that made them, never copied per
// connection; neither pointer is ever null.
namespace to_ui {
struct Hello {
  proto::Hello hello;
};
CV_NEWTYPE(Hello, hello)
struct Snapshot {
  std::shared_ptr<const MixerState> state;
};
CV_NEWTYPE(Snapshot, state)
struct Delta {
  std::shared_ptr<const proto::Delta> delta;
};
CV_NEWTYPE(Delta, delta)
struct Meters {
  proto::Meters meters;
};
CV_NEWTYPE(Meters, meters)
struct Perf {
  PerfMeter perf;
};
CV_NEWTYPE(Perf, perf)
}  // namespace to_ui

struct ToUi
    : std::variant<to_ui::Hello, to_ui::Snapshot, to_ui::Delta, to_ui::Meters, to_ui::Perf> {
  using variant::variant;
};
CV_VARIANT(ToUi)

// One received line (its newline may be left on): exactly one message, then only white
// space. Values nested 128 deep are refused. Holds nothing between lines.
serde::Result<ToUi> read_to_ui(std::string_view line);

// Appends the message as one compact JSON line, newline included.
void append_line(std::string& out, const ToUi& message);

}  // namespace proto

CV_SERDE_EXTERN(proto::ToUi)
