#pragma once
// Random values of any declared type, for round-trip property tests. Floats are finite unless
// asked otherwise; texts mix ASCII, escapes and other scripts; lists stay short so whole
// states stay small.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "src/serde/serde.hpp"

namespace serde::testing {

class Random {
 public:
  explicit Random(std::uint64_t seed, int max_len = 3) : rng_(seed), max_len_(max_len) {}

  template <class T>
  T make() {
    T v{};
    fill(v);
    return v;
  }

  template <class T>
  void fill(T& v);

  // A random value of one variant of a payload enum, by its index.
  template <class T>
  T make_variant(std::size_t index);

  // From now on one float in `one_in` is NaN or an infinity, for tests of what keeps them
  // out; 0 turns it off.
  Random& with_nonfinite(unsigned one_in) {
    nonfinite_ = one_in;
    return *this;
  }
  // From now on two integers in three are taken from `values` where they fit the width, to
  // aim ids and indexes at what a state holds; empty turns it off.
  Random& prefer(std::vector<std::uint64_t> values) {
    preferred_ = std::move(values);
    return *this;
  }

  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  bool coin() { return rng_() & 1; }
  double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  char32_t letter() {
    static constexpr std::array<char32_t, 6> letters = {U'a', U'Z', U'\'', U'\n', U'é', U'🎹'};
    return letters[below(letters.size())];
  }

 private:
  template <class T>
  void fill_variant(T& v, std::size_t index);

  std::mt19937_64 rng_;
  int max_len_;
  int depth_ = 0;
  unsigned nonfinite_ = 0;
  std::vector<std::uint64_t> preferred_;
};

// Defined outside the class, so not inline: a header of the model can declare the fill of its
// largest types `extern template` and instantiate it once.
template <class T>
void Random::fill(T& v) {
  using namespace serde::detail;
  if constexpr (requires(serde::Reader & r) { serde_read(r, v); }) {
    // A form of the type's own: keep its default, which that form must carry.
  } else if constexpr (std::is_same_v<T, bool>) {
    v = coin();
  } else if constexpr (std::is_same_v<T, char32_t>) {
    v = letter();
  } else if constexpr (std::is_integral_v<T>) {
    if (!preferred_.empty() && below(3) != 0) {
      const std::uint64_t x = preferred_[below(preferred_.size())];
      if (x <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        v = static_cast<T>(x);
        return;
      }
    }
    // Mostly small numbers, sometimes the extremes of the width.
    switch (below(4)) {
      case 0:
        v = std::numeric_limits<T>::max();
        break;
      case 1:
        v = std::numeric_limits<T>::min();
        break;
      default:
        v = static_cast<T>(below(100));
        break;
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (nonfinite_ != 0 && below(nonfinite_) == 0) {
      static constexpr T odd[] = {std::numeric_limits<T>::quiet_NaN(),
                                  std::numeric_limits<T>::infinity(),
                                  -std::numeric_limits<T>::infinity()};
      v = odd[below(3)];
      return;
    }
    switch (below(4)) {
      case 0:
        v = T(0);
        break;
      case 1:
        v = static_cast<T>(std::ldexp(unit() - 0.5, static_cast<int>(below(200)) - 100));
        break;
      default:
        v = static_cast<T>((unit() - 0.5) * 200.0);
        break;
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    v.clear();
    static constexpr std::array<const char*, 10> bits = {
        "a", "Kick", " ", "\"", "\\", "\n", "\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x8E\xB9", "'"};
    for (int i = 0, n = static_cast<int>(below(6)); i < n; ++i) v += bits[below(bits.size())];
  } else if constexpr (is_optional<T>::value) {
    if (coin()) {
      v.emplace();
      fill(*v);
    } else {
      v.reset();
    }
  } else if constexpr (is_shared<T>::value) {
    auto x = std::make_shared<std::remove_const_t<typename T::element_type>>();
    fill(*x);
    v = std::move(x);
  } else if constexpr (is_vector<T>::value) {
    v.clear();
    if (depth_ > 6) return;
    ++depth_;
    for (int i = 0, n = static_cast<int>(below(static_cast<std::uint64_t>(max_len_) + 1)); i < n;
         ++i)
      fill(v.emplace_back());
    --depth_;
  } else if constexpr (is_map<T>::value) {
    v.clear();
    for (int i = 0, n = static_cast<int>(below(3)); i < n; ++i) {
      typename T::key_type key{};
      fill(key);
      fill(v[key]);
    }
  } else if constexpr (is_array<T>::value) {
    for (auto& x : v) fill(x);
  } else if constexpr (is_tuple<T>::value) {
    std::apply([&](auto&... xs) { (fill(xs), ...); }, v);
  } else if constexpr (boost::describe::has_describe_enumerators<T>::value) {
    using D = boost::describe::describe_enumerators<T>;
    const std::size_t pick = below(boost::mp11::mp_size<D>::value);
    std::size_t i = 0;
    boost::mp11::mp_for_each<D>([&](auto d) {
      if (i++ == pick) v = d.value;
    });
  } else if constexpr (payload_enum<T>) {
    constexpr std::size_t n = std::variant_size_v<variant_base_t<T>>;
    // Deep recursion through self-referring variants is cut off by choosing the first.
    fill_variant(v, depth_ > 6 ? 0 : below(n));
  } else if constexpr (declared<T>) {
    boost::mp11::mp_for_each<members_t<T>>([&](auto d) { fill(v.*d.pointer); });
  } else {
    static_assert(sizeof(T) == 0, "no random value for this type");
  }
}

template <class T>
T Random::make_variant(std::size_t index) {
  T v{};
  fill_variant(v, index);
  return v;
}

template <class T>
void Random::fill_variant(T& v, std::size_t index) {
  using Base = serde::detail::variant_base_t<T>;
  ++depth_;
  boost::mp11::mp_with_index<std::variant_size_v<Base>>(index, [&](auto I) {
    std::variant_alternative_t<decltype(I)::value, Base> alt{};
    fill(alt);
    static_cast<Base&>(v).template emplace<decltype(I)::value>(std::move(alt));
  });
  --depth_;
}

}  // namespace serde::testing
