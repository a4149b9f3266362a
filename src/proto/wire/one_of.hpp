#pragma once
// Building one of the two large variants (`Command`, `Delta`) from one of its alternatives
// without the variant's converting constructor: its overload set over every alternative and
// its in-place recursion cost each file about 10 MB per alternative it builds. A file looks
// the alternative's index up and calls the library, where each alternative's construction
// is compiled once (`build_part`, split over a few files).

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace proto::one_of {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

template <class T, class V>
struct IndexIn {
  static constexpr std::size_t value = npos;
};
template <class T, class... Ts>
struct IndexIn<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
      if (same[i]) return i;
    return npos;
  }();
};

// The index of T, without reference and const, among the alternatives of V; npos for none.
template <class T, class V>
inline constexpr std::size_t index_in = IndexIn<std::remove_cvref_t<T>, V>::value;

// Where the alternative lies, and whether it may be moved from (a non-const rvalue).
struct Source {
  void* at = nullptr;
  bool move = false;
};

template <class T>
Source source(T&& alt) {
  return {const_cast<void*>(static_cast<const void*>(std::addressof(alt))),
          std::is_rvalue_reference_v<T&&> && !std::is_const_v<std::remove_reference_t<T>>};
}

// Replaces the value of `out` by the alternative at `index` from `from`, when `index` lies in
// [Lo, Hi); answers whether it did. Instantiated in the library only (command_from*.cpp,
// delta_from*.cpp), a few dozen alternatives a file.
template <class Base, std::size_t Lo, std::size_t Hi>
bool build_part(Base& out, std::size_t index, Source from) {
  if (index < Lo || index >= Hi) return false;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((index == Lo + I &&
             [&] {
               using A = std::variant_alternative_t<Lo + I, Base>;
               if (from.move)
                 out.template emplace<Lo + I>(std::move(*static_cast<A*>(from.at)));
               else
                 out.template emplace<Lo + I>(*static_cast<const A*>(from.at));
               return true;
             }()) ||
            ...);
  }(std::make_index_sequence<Hi - Lo>{});
}

}  // namespace proto::one_of
