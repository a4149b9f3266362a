#pragma once
// Virtual nodes and their builders, callbacks, children props and components.
//
//   VNode counter(const counterProps& p) {
//     auto n = use_signal<int>(p.start);
//     return el("button").cls("cv-count").on("click", [n](const Event&) { n.set(n.peek() + 1); })
//         .child(text(std::to_string(n.get())));
//   }
//   ... el("div").child(component(counter, counterProps{.start = 3}))
//
// Props are aggregates with default member initialisers, described with BOOST_DESCRIBE_STRUCT;
// the framework compares them field by field: values by ==, callbacks, signals and children by
// identity. Callbacks are re-pointed first, so a child whose render is skipped still calls
// the parent's newest closures.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/protocol.hpp"

namespace ui::vdom {

class Root;
class VNode;

// An event as a handler sees it.
struct Event {
  wire::NodeId target = 0;
  std::string name;
  wire::EventData data;
  Root* root = nullptr;
};

// A node in the page, handed to a mounted handler; measurements go through the page.
struct Element {
  wire::NodeId id = 0;
  Root* root = nullptr;
  task::Task<std::optional<wire::Rect>> rect() const;
  task::Task<std::optional<wire::Rect>> scroll_size() const;
};

template <class Sig>
class Callback;

// A callback prop: a slot that holds a function. Copies share the slot; equality is identity.
template <class R, class... A>
class Callback<R(A...)> {
 public:
  // A fresh do-nothing callback.
  Callback() : slot_(std::make_shared<std::function<R(A...)>>([](A...) { return R(); })) {}
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Callback> &&
                                              std::is_invocable_r_v<R, F&, A...>>>
  Callback(F f) : slot_(std::make_shared<std::function<R(A...)>>(std::move(f))) {}

  R operator()(A... a) const {
    auto f = *slot_;  // the call may re-point the slot
    return f(std::forward<A>(a)...);
  }
  bool operator==(const Callback& o) const { return slot_ == o.slot_; }

  // This stored callback takes the newer one's function, and the newer one becomes this slot.
  void repoint(Callback& newer) {
    if (newer.slot_ == slot_) return;
    *slot_ = *newer.slot_;
    newer.slot_ = slot_;
  }

 private:
  std::shared_ptr<std::function<R(A...)>> slot_;
};

template <class T>
struct is_callback : std::false_type {};
template <class S>
struct is_callback<Callback<S>> : std::true_type {};

// Children passed as a prop: compared by identity, so a parent that renders again with new
// children renders the child again.
struct Children {
  std::shared_ptr<const std::vector<VNode>> nodes;
  bool operator==(const Children& o) const { return nodes == o.nodes; }
};

struct Listener {
  std::string event;
  std::function<void(const Event&)> fn;
  bool prevent = false;
  bool stop = false;
  wire::When when = wire::When::Always;
};

struct ListenOptions {
  bool prevent = false;
  bool stop = false;
  // When prevent and stop apply; the page judges each event.
  wire::When when = wire::When::Always;
};

namespace detail {
struct Instance;

struct PropsBase {
  virtual ~PropsBase() = default;
  virtual VNode render() const = 0;
  // Re-points `newer`'s callbacks to the stored ones, then compares; when something else
  // differs the newer values are taken and true is returned.
  virtual bool absorb(PropsBase& newer) = 0;
};

template <class P>
bool absorb_props(P& stored, P& newer) {
  if constexpr (boost::describe::has_describe_members<P>::value) {
    bool differ = false;
    using Members = boost::describe::describe_members<P, boost::describe::mod_public |
                                                             boost::describe::mod_inherited>;
    boost::mp11::mp_for_each<Members>([&](auto d) {
      auto& o = stored.*d.pointer;
      auto& n = newer.*d.pointer;
      if constexpr (is_callback<std::remove_cvref_t<decltype(o)>>::value)
        o.repoint(n);
      else if (!(o == n))
        differ = true;
    });
    return differ;
  } else if constexpr (requires { stored == newer; }) {
    return !(stored == newer);
  } else {
    return true;
  }
}

template <class P>
struct PropsOf final : PropsBase {
  PropsOf(VNode (*f)(const P&), P p) : fn(f), props(std::move(p)) {}
  VNode (*fn)(const P&);
  P props;
  VNode render() const override;
  bool absorb(PropsBase& newer) override {
    auto& n = static_cast<PropsOf&>(newer);
    if (!absorb_props(props, n.props)) return false;
    props = n.props;
    return true;
  }
};

struct NoProps final : PropsBase {
  explicit NoProps(VNode (*f)()) : fn(f) {}
  VNode (*fn)();
  VNode render() const override;
  bool absorb(PropsBase&) override { return false; }
};

struct ComponentSpec {
  void (*type)() = nullptr;  // the render function: components of one type share it
  std::shared_ptr<PropsBase> props;
};
}  // namespace detail

class VNode {
 public:
  enum class Kind : std::uint8_t { Placeholder, Element, Text, Component, Fragment };

  Kind kind = Kind::Placeholder;
  wire::Ns ns = wire::Ns::Html;
  std::string tag;
  std::string text;
  std::optional<std::string> key;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::pair<std::string, wire::PropValue>> props;
  std::vector<std::pair<std::string, std::string>> styles;
  std::vector<Listener> listeners;
  std::function<void(Element)> on_mounted;
  std::function<void(const Event&)> on_resize;
  std::vector<VNode> children;
  std::shared_ptr<detail::ComponentSpec> comp;

  // Page side, filled in when mounted.
  wire::NodeId id = 0;
  std::shared_ptr<detail::Instance> inst;

#define CV_VDOM_BUILDER(name, params, body) \
  VNode& name params& {                     \
    body;                                   \
    return *this;                           \
  }                                         \
  VNode&& name params&& {                   \
    body;                                   \
    return std::move(*this);                \
  }
  CV_VDOM_BUILDER(attr, (std::string name, std::string value),
                  attrs.emplace_back(std::move(name), std::move(value)))
  CV_VDOM_BUILDER(cls, (std::string value), attrs.emplace_back("class", std::move(value)))
  CV_VDOM_BUILDER(prop, (std::string name, wire::PropValue value),
                  props.emplace_back(std::move(name), std::move(value)))
  CV_VDOM_BUILDER(style, (std::string name, std::string value),
                  styles.emplace_back(std::move(name), std::move(value)))
  CV_VDOM_BUILDER(on,
                  (std::string event, std::function<void(const Event&)> fn, ListenOptions o = {}),
                  listeners.push_back({std::move(event), std::move(fn), o.prevent, o.stop, o.when}))
  CV_VDOM_BUILDER(with_key, (std::string k), key = std::move(k))
  CV_VDOM_BUILDER(child, (VNode c), children.push_back(std::move(c)))
  CV_VDOM_BUILDER(add_children, (std::vector<VNode> cs),
                  for (auto& c
                       : cs) children.push_back(std::move(c)))
  CV_VDOM_BUILDER(add_children, (const Children& cs),
                  if (cs.nodes) for (const auto& c
                                     : *cs.nodes) children.push_back(c))
  CV_VDOM_BUILDER(mounted, (std::function<void(Element)> fn), on_mounted = std::move(fn))
  CV_VDOM_BUILDER(resized, (std::function<void(const Event&)> fn), on_resize = std::move(fn))
#undef CV_VDOM_BUILDER
};

// An HTML element.
VNode el(std::string tag);
// An SVG element.
VNode svg(std::string tag);
// A text node: the text is shown as written, never read as markup.
VNode text(std::string t);
// Nothing shown, the place kept.
VNode placeholder();
// Several siblings where one node stands (a component that renders a column and the level
// column beside it). In the page it ends with an empty marker node.
VNode fragment(std::vector<VNode> children);
// A conditional child: the node, or a placeholder in its place.
VNode when(bool show, const std::function<VNode()>& make);

// A QR code's modules, row by row; the one raw-SVG path: drawn as one SVG path whose
// outline the framework computes from the modules, so no markup travels.
struct QrModules {
  int size = 0;
  std::vector<bool> dark;  // size * size, row-major
};
VNode qr_svg(const QrModules& modules, std::string css_class = {});

Children children_of(std::vector<VNode> nodes);

template <class P>
VNode component(VNode (*fn)(const P&), P props = P{}) {
  VNode v;
  v.kind = VNode::Kind::Component;
  v.comp = std::make_shared<detail::ComponentSpec>();
  v.comp->type = reinterpret_cast<void (*)()>(fn);
  v.comp->props = std::make_shared<detail::PropsOf<P>>(fn, std::move(props));
  return v;
}
VNode component(VNode (*fn)());

template <class P>
VNode detail::PropsOf<P>::render() const {
  return fn(props);
}

}  // namespace ui::vdom
