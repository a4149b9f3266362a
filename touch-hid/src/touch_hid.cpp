#include "touch-hid/src/touch_hid.hpp"

namespace touch_hid {

bool Sink::operator()(Event e) {
  if (auto* o = std::get_if<Opened>(&e)) {
    if (o->code != 0) send_(Item{o->code});
  } else if (auto* d = std::get_if<Device>(&e)) {
    if (auto layout = frames::parse_descriptor(d->descriptor)) {
      frames_.emplace(std::move(*layout));
      return true;
    }
  } else if (auto* r = std::get_if<Report>(&e)) {
    if (!frames_) return false;
    if (auto f = frames_->decode(r->bytes)) send_(Item{std::move(*f)});
  }
  return false;
}

}  // namespace touch_hid
