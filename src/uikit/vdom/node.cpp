/*
 * Builds virtual nodes as plain values: the builders start from a default node and fill in what
 * its kind needs, leaving the page number 0 and the instance null. A component node keeps its
 * render function behind a props object, and an element's measurements are tasks obtained from its
 * root.
 */
#include "src/uikit/vdom/node.hpp"

#include <string>

#include "src/uikit/vdom/root.hpp"

namespace ui::vdom {

VNode el(std::string tag) {
  VNode v;
  v.kind = VNode::Kind::Element;
  v.tag = std::move(tag);
  return v;
}

VNode svg(std::string tag) {
  VNode v = el(std::move(tag));
  v.ns = wire::Ns::Svg;
  return v;
}

VNode text(std::string t) {
  VNode v;
  v.kind = VNode::Kind::Text;
  v.text = std::move(t);
  return v;
}

VNode placeholder() {
  return VNode{};
}

VNode fragment(std::vector<VNode> children) {
  VNode v;
  v.kind = VNode::Kind::Fragment;
  v.children = std::move(children);
  return v;
}

// `make` runs only when `show` is true, so it may rely on whatever the condition guarantees.
VNode when(bool show, const std::function<VNode()>& make) {
  return show ? make() : placeholder();
}

Children children_of(std::vector<VNode> nodes) {
  return Children{std::make_shared<const std::vector<VNode>>(std::move(nodes))};
}

VNode component(VNode (*fn)()) {
  VNode v;
  v.kind = VNode::Kind::Component;
  v.comp = std::make_shared<detail::ComponentSpec>();
  // The cast pointer only identifies the component's type; rendering calls the uncast one kept in
  // NoProps, since a call through a different function type is undefined.
  v.comp->type = reinterpret_cast<void (*)()>(fn);
  v.comp->props = std::make_shared<detail::NoProps>(fn);
  return v;
}

VNode detail::NoProps::render() const {
  return fn();
}

VNode qr_svg(const QrModules& m, std::string css_class) {
  // One "M x y h1 v1 h-1 z" square per dark module, runs of a row merged into one rectangle.
  std::string d;
  for (int y = 0; y < m.size; ++y) {
    int x = 0;
    while (x < m.size) {
      const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(m.size) +
                      static_cast<std::size_t>(x);
      // Modules past the end of `dark` count as light.
      if (at >= m.dark.size() || !m.dark[at]) {
        ++x;
        continue;
      }
      int run = 1;
      // The bound on x keeps a run inside its row: with size 3 and a first row of dark, dark,
      // light, x 0 gives run 2 and `M0 0h2v1h-2z`.
      while (x + run < m.size && at + static_cast<std::size_t>(run) < m.dark.size() &&
             m.dark[at + static_cast<std::size_t>(run)])
        ++run;
      d += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(run) + "v1h-" +
           std::to_string(run) + "z";
      x += run;
    }
  }
  const std::string box = "0 0 " + std::to_string(m.size) + " " + std::to_string(m.size);
  VNode out = svg("svg").attr("viewBox", box).attr("shape-rendering", "crispEdges");
  if (!css_class.empty()) out.cls(std::move(css_class));
  return std::move(out).child(svg("path").attr("d", std::move(d)).attr("fill", "currentColor"));
}

task::Task<std::optional<wire::Rect>> Element::rect() const {
  return root->measure(id);
}

task::Task<std::optional<wire::Rect>> Element::scroll_size() const {
  return root->measure_scroll(id);
}

}  // namespace ui::vdom
