#pragma once
// The one value-or-error type: a value, or the one-line text the system shows for why it could
// not be had. Every folder's own `Result` names this one.

#include <string>

#include <tl/expected.hpp>

namespace serde {

template <class T>
using Result = tl::expected<T, std::string>;

}  // namespace serde
