#pragma once
// A store: one record whose fields are signals, generated from the record's Boost.Describe
// member list. A component that reads one field renders again only when that field is written.
//
//   struct Prefs { int layer = 0; bool dark = false; };
//   BOOST_DESCRIBE_STRUCT(Prefs, (), (layer, dark))
//   rx::Store<Prefs> s;  s.field<&Prefs::layer>().set(3);  Prefs p = s.get();

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "src/uikit/rx/signal.hpp"

namespace ui::rx {

template <class T>
class Store {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public |
                                                           boost::describe::mod_inherited>;
  template <class D>
  using SignalOf = Signal<std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>>;
  using Fields = boost::mp11::mp_apply<std::tuple, boost::mp11::mp_transform<SignalOf, Members>>;

  template <auto M>
  static constexpr std::size_t index_of() {
    std::size_t found = boost::mp11::mp_size<Members>::value, i = 0;
    boost::mp11::mp_for_each<Members>([&](auto d) {
      if constexpr (std::is_same_v<std::remove_cv_t<decltype(d.pointer)>, decltype(M)>)
        if (d.pointer == M) found = i;
      ++i;
    });
    return found;
  }

 public:
  explicit Store(const T& initial = T{}) : fields_(std::make_shared<Fields>()) {
    for_each_field([&](auto d, auto& sig) { sig.set(initial.*d.pointer); });
  }

  // The signal of one field, named by its member pointer.
  template <auto M>
  const auto& field() const {
    constexpr std::size_t i = index_of<M>();
    static_assert(i < boost::mp11::mp_size<Members>::value, "not a described field of the record");
    return std::get<i>(*fields_);
  }

  // The whole record; get subscribes to every field.
  T get() const {
    T out{};
    for_each_field([&](auto d, auto& sig) { out.*d.pointer = sig.get(); });
    return out;
  }
  T peek() const {
    T out{};
    for_each_field([&](auto d, auto& sig) { out.*d.pointer = sig.peek(); });
    return out;
  }
  // Writes every field, one notification round for all of them.
  void set(const T& v) const {
    BatchGuard g;
    for_each_field([&](auto d, auto& sig) { sig.set(v.*d.pointer); });
  }

  bool operator==(const Store& o) const { return fields_ == o.fields_; }

 private:
  template <class F>
  void for_each_field(F&& f) const {
    std::size_t i = 0;
    (void)i;
    boost::mp11::mp_for_each<boost::mp11::mp_iota<boost::mp11::mp_size<Members>>>([&](auto I) {
      using D = boost::mp11::mp_at_c<Members, decltype(I)::value>;
      f(D{}, std::get<decltype(I)::value>(*fields_));
    });
  }

  std::shared_ptr<Fields> fields_;
};

}  // namespace ui::rx
