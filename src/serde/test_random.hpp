#pragma once
// Random values of any declared type, for round-trip property tests. Floats are finite;
// texts mix ASCII, escapes and other scripts; lists stay short so whole states stay small.

#include <array>
#include <cmath>
#include <cstdint>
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
  void fill(T& v) {
    using namespace serde::detail;
    if constexpr (requires(serde::Reader & r) { serde_read(r, v); }) {
      // A form of the type's own: keep its default, which that form must carry.
    } else if constexpr (std::is_same_v<T, bool>) {
      v = coin();
    } else if constexpr (std::is_same_v<T, char32_t>) {
      v = letter();
    } else if constexpr (std::is_integral_v<T>) {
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
      using Base = variant_base_t<T>;
      constexpr std::size_t n = std::variant_size_v<Base>;
      // Deep recursion through self-referring variants is cut off by choosing the first.
      const std::size_t pick = depth_ > 6 ? 0 : below(n);
      ++depth_;
      boost::mp11::mp_with_index<n>(pick, [&](auto I) {
        std::variant_alternative_t<decltype(I)::value, Base> alt{};
        fill(alt);
        static_cast<Base&>(v).template emplace<decltype(I)::value>(std::move(alt));
      });
      --depth_;
    } else if constexpr (declared<T>) {
      boost::mp11::mp_for_each<members_t<T>>([&](auto d) { fill(v.*d.pointer); });
    } else {
      static_assert(sizeof(T) == 0, "no random value for this type");
    }
  }

  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  bool coin() { return rng_() & 1; }
  double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  char32_t letter() {
    static constexpr std::array<char32_t, 6> letters = {U'a', U'Z', U'\'', U'\n', U'é', U'🎹'};
    return letters[below(letters.size())];
  }

 private:
  std::mt19937_64 rng_;
  int max_len_;
  int depth_ = 0;
};

}  // namespace serde::testing
