/*
 * Turns engine messages into JSON lines and back; the state and delta headers supply the complete
 * types that reading through the shared pointers needs.
 */
#include "src/proto/wire/to_ui.hpp"

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

serde::Result<ToUi> read_to_ui(std::string_view line) {
  return serde::from_json<ToUi>(line);
}

void append_line(std::string& out, const ToUi& message) {
  serde::append_json(out, message);
  out.push_back('\n');
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::ToUi)
