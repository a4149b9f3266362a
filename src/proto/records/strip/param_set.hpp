#pragma once
// A new value for one plug-in parameter: a normalised number, or a text the plug-in
// converts itself.

#include <string>
#include <variant>

#include "src/serde/codec.hpp"

namespace proto {

namespace param_set {
struct Normalized {
  double value = 0;  // 0 to 1
  bool operator==(const Normalized&) const = default;
};
CV_NEWTYPE(Normalized, value)
struct Text {
  std::string text;  // as the plug-in would display it
  bool operator==(const Text&) const = default;
};
CV_NEWTYPE(Text, text)
}  // namespace param_set

struct ParamSet : std::variant<param_set::Normalized, param_set::Text> {
  using variant::variant;
  bool operator==(const ParamSet&) const = default;
};
CV_VARIANT(ParamSet)

}  // namespace proto

CV_SERDE_EXTERN(proto::ParamSet)
