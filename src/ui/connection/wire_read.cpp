/*
 * Turns one engine line into a parsed message or an Unreadable.
 */
#include "src/ui/connection/wire.hpp"

namespace ui::connection::wire {

Incoming read_item(std::string_view line, bool complete) {
  if (!complete) return Unreadable{"a line over 64 MiB"};
  auto m = proto::read_to_ui(line);
  // A parse failure is returned as an item, so it keeps its place in the queue.
  if (!m) return Unreadable{std::move(m.error())};
  return std::move(*m);
}

}  // namespace ui::connection::wire
