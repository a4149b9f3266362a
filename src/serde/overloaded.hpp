#pragma once
// One visitor from several lambdas, for std::visit over the system's variants.

namespace serde {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace serde
