#pragma once
// One visitor from several lambdas, for std::visit over the system's variants.

#include <optional>
#include <type_traits>
#include <variant>

namespace serde {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

namespace detail {
template <class M>
struct OnlyArg;
template <class C, class R, class A>
struct OnlyArg<R (C::*)(A) const> {
  using type = std::remove_cvref_t<A>;
  using result = R;
};
template <class C, class R, class A>
struct OnlyArg<R (C::*)(A)> {
  using type = std::remove_cvref_t<A>;
  using result = R;
};
template <class F>
using ArgOf = typename OnlyArg<decltype(&std::remove_cvref_t<F>::operator())>::type;
template <class F>
using ResultOf = typename OnlyArg<decltype(&std::remove_cvref_t<F>::operator())>::result;

// Calls f with what v holds when that is f's parameter's type; whether it did.
template <class V, class F, class Out>
bool call_if_holds(V& v, F& f, Out& out) {
  auto* held = std::get_if<ArgOf<F>>(&v);
  if (!held) return false;
  if constexpr (std::is_void_v<ResultOf<F>>)
    f(*held);
  else
    out.emplace(f(*held));
  return true;
}
}  // namespace detail

// Calls the one lambda whose parameter's type the variant holds, and nothing when it holds
// another. For a large variant (`Command`, `Delta`) of which a file handles a few
// alternatives: std::visit with a catch-all instantiates a branch, and a get of its own, for
// every alternative (a quarter of a gigabyte of compile per visit over `Command`); this
// instantiates only the alternatives named. Each lambda takes exactly one alternative (no
// `auto`). Returns void when the lambdas do, else the called one's result, empty for none.
template <class V, class... F>
auto visit_some(V& v, F&&... f) {
  using R = std::common_type_t<detail::ResultOf<F>...>;
  struct None {};
  std::conditional_t<std::is_void_v<R>, None, std::optional<R>> out;
  (void)(detail::call_if_holds(v, f, out) || ...);
  if constexpr (!std::is_void_v<R>) return out;
}

}  // namespace serde
