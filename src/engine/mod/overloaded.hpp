#pragma once
// One visitor from several lambdas, for std::visit over the owner's request and reply variants.

namespace engine {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace engine
