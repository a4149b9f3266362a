/*
 * Reads and replaces the strip a target acts on without listing the alternatives. Each visitor
 * asks at compile time whether the held type has a `who` member, so a new target type takes part
 * just by having one.
 */
#include "src/proto/records/routing/target.hpp"

namespace proto {

namespace {
template <class A>
concept has_who = requires(A a) {
  a.who;
};
}  // namespace

std::optional<StripId> Target::strip() const {
  return std::visit(
      [](const auto& t) -> std::optional<StripId> {
        if constexpr (has_who<std::remove_cvref_t<decltype(t)>>) {
          // Only a fixed strip yields an id; Selected falls through to nothing.
          if (const auto* s = std::get_if<who::Strip>(&t.who)) return s->id;
        }
        return std::nullopt;
      },
      static_cast<const variant&>(*this));
}

Target Target::with_who(StripId id) const {
  Target out = *this;
  std::visit(
      [id](auto& t) {
        // Replaces whatever reference was there, Selected included.
        if constexpr (has_who<std::remove_cvref_t<decltype(t)>>) t.who = who::Strip{id};
      },
      static_cast<variant&>(out));
  return out;
}

bool Target::strip_bound() const {
  return std::visit([](const auto& t) { return has_who<std::remove_cvref_t<decltype(t)>>; },
                    static_cast<const variant&>(*this));
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Target)
