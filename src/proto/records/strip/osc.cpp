/*
 * Checks and clamps an oscillator's numbers, and applies single edits to one. Edits store numbers
 * as given, so checked() has to follow them wherever the ranges matter.
 */
#include "src/proto/records/strip/osc.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "src/proto/records/limits.hpp"

namespace proto {

serde::Result<Osc> Osc::checked() const {
  struct Value {
    float v;
    const char* name;
  };
  // The order decides which name is reported when several values are bad. Testing before clamping
  // matters, as a clamp would turn infinity into a bound.
  for (const Value& x :
       {Value{hz, "the frequency"}, Value{secs, "the sweep length"}, Value{level_db, "the level"}})
    if (!std::isfinite(x.v)) return tl::unexpected(std::string(x.name) + " is not a number");
  Osc o = *this;
  o.hz = std::clamp(hz, kOscMinHz, kOscMaxHz);
  o.secs = std::clamp(secs, kOscMinSecs, kOscMaxSecs);
  o.level_db = std::clamp(level_db, kOscMinDb, kOscMaxDb);
  return o;
}

void OscEdit::apply(Osc& osc) const {
  struct Set {
    Osc& o;
    void operator()(const osc_edit::On& e) const { o.on = e.on; }
    void operator()(const osc_edit::Signal& e) const { o.signal = e.signal; }
    void operator()(const osc_edit::Hz& e) const { o.hz = e.hz; }
    void operator()(const osc_edit::Secs& e) const { o.secs = e.secs; }
    void operator()(const osc_edit::Level& e) const { o.level_db = e.db; }
  };
  // Set needs an overload for each alternative; without one the visit does not compile.
  std::visit(Set{osc}, static_cast<const variant&>(*this));
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::OscSignal)
CV_SERDE_INSTANTIATE(proto::Osc)
CV_SERDE_INSTANTIATE(proto::OscEdit)
CV_SERDE_INSTANTIATE(std::vector<proto::Osc>)
