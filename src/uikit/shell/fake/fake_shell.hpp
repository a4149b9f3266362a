#pragma once
// FakeShell: an in-memory page for component tests. It applies the program's patches to a
// small node tree, answers simple selectors, dispatches events with the page's prevent and
// stop rules, and answers measurements and scripts from tables. Fast, deterministic, no
// browser; everything crosses the same JSON lines a real page would see.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/uikit/vdom/protocol.hpp"

namespace ui::vdom {
class Root;
}

namespace ui::shell {

using vdom::wire::NodeId;

class FakeShell {
 public:
  FakeShell() = default;
  // Lines from the page go to `to_program`.
  explicit FakeShell(std::function<void(std::string)> to_program);
  // Wires both ways: the root's sink must be this shell's `sink()`.
  void connect(vdom::Root& root);
  // A sink for the root's messages (hand it to the Root's constructor).
  std::function<void(std::string)> sink();

  // A line from the program.
  void receive(std::string_view line);

  // Selectors: a tag, ".class", "[attr]", "[attr=value]" or "[attr=\"value\"]", joined
  // into compounds ("button.cv-count[data-cv-id=\"3\"]"), with spaces for descendants.
  std::vector<NodeId> query_all(std::string_view selector) const;
  std::optional<NodeId> query(std::string_view selector) const;
  std::string text(NodeId id) const;
  std::optional<std::string> attribute(NodeId id, const std::string& name) const;
  std::optional<std::string> style(NodeId id, const std::string& name) const;
  std::optional<vdom::wire::PropValue> property(NodeId id, const std::string& name) const;
  std::string tag(NodeId id) const;
  std::vector<NodeId> children(NodeId id) const;
  // The node's parent; none for the mount point and for a node the page does not hold.
  std::optional<NodeId> parent_of(NodeId id) const;
  bool exists(NodeId id) const { return nodes_.count(id) != 0; }
  // The page below the mount point as markup, attributes and styles sorted, listeners
  // written as @event; for comparing two pages.
  std::string html() const;

  struct Dispatched {
    bool default_prevented = false;
    std::size_t delivered = 0;  // listeners the program heard from
  };
  // The event bubbles from the target to the mount point; each node listening for it tells
  // the program; `prevent` marks the default prevented, `stop` ends the bubbling there, each
  // only when the listener's rule applies to the event. With `hit_testing` on, a pointer's
  // event (a press, a release, a click, a move, a wheel) aimed at a node that takes none
  // (`pointer-events: none`, its own or inherited, in its style) falls on the nearest node
  // around it that takes one, as a card's on the dimmed page under it does.
  Dispatched dispatch(NodeId target, const std::string& event, vdom::wire::EventData data = {});
  Dispatched click(std::string_view selector);
  // A pointer of `pointer_type` ("mouse", "touch") pressed on `down` and let go on `up`, as the
  // browser tells it: the press where it began, the release where it ended, then the click on
  // the innermost node that holds both.
  void press(NodeId down, NodeId up, std::string pointer_type);
  // The node a pointer aimed at `target` meets: the target, or with hit testing on the nearest
  // node around it that takes a pointer.
  NodeId hit(NodeId target) const;
  // Off by default: a test that drives a page whose parts take no pointer for a while (a card's
  // first 300 ms) and asks what a browser would do turns it on.
  void hit_testing(bool on) { hit_testing_ = on; }
  // The page's sheet rule `[attr]:not([unless]) * { pointer-events: none }`, which the fake page
  // has no sheet for: with hit testing on, what lies inside a node carrying `attr` and not
  // `unless` takes no pointer.
  void no_pointer_inside(std::string attr, std::string unless) {
    no_pointer_inside_.emplace_back(std::move(attr), std::move(unless));
  }
  Dispatched input(std::string_view selector, std::string value);
  // Sends a resize to an observed node.
  bool resize(NodeId id, double width, double height);

  // The page (re)loads: every node is gone and the page says it is ready with the next
  // generation.
  void reload();
  void ready(std::uint32_t generation);
  void page_error(std::string message, std::string location);
  void channel_message(std::uint32_t channel, std::string json);

  // The rectangle measured for elements matching selector; the same selector again replaces it.
  void set_rect(std::string selector, vdom::wire::Rect rect);
  // While held, rectangle requests wait unanswered (a page that is slow to measure);
  // releasing answers every waiting one in order.
  void hold_rects();
  void release_rects();
  // While held, patches wait unapplied (a page busy elsewhere): events meanwhile meet the page
  // as it was. Releasing applies every waiting one in order.
  void hold_patches();
  void release_patches();
  // Patches applied but no frame painted (a page whose layout takes long): no "drawn" event
  // until released.
  void hold_frames();
  void release_frames();
  void set_scroll_size(std::string selector, vdom::wire::Rect size);
  // A script containing `contains` answers with `json` (or fails with `error`); a script
  // with a channel sends `json` on it instead.
  void set_script_answer(std::string contains, std::optional<std::string> json,
                         std::optional<std::string> error = std::nullopt);

  const std::vector<std::string>& scripts() const { return scripts_; }
  // The channel of the newest script with a channel that contains `contains`.
  std::optional<std::uint32_t> script_channel(std::string_view contains) const;
  const std::vector<vdom::wire::to_page::ChannelSend>& channel_sends() const {
    return channel_sends_;
  }
  // Protocol faults seen (unknown nodes, refused names that reached the page, …).
  const std::vector<std::string>& faults() const { return faults_; }
  std::size_t patches() const { return patches_; }
  std::size_t ops_applied() const { return ops_; }
  std::uint32_t generation() const { return generation_; }

 private:
  struct Node {
    enum class Kind { Element, Text, Placeholder } kind = Kind::Element;
    std::string tag;
    vdom::wire::Ns ns = vdom::wire::Ns::Html;
    std::string text;
    std::map<std::string, std::string> attrs;
    std::map<std::string, std::string> styles;
    std::map<std::string, vdom::wire::PropValue> props;
    struct Rule {
      bool prevent = false, stop = false;
      vdom::wire::When when = vdom::wire::When::Always;
    };
    std::map<std::string, Rule> listeners;
    bool observed = false;
    bool drawn = false;  // its "drawn" event sent
    NodeId parent = 0;
    bool attached = false;
    std::vector<NodeId> children;
  };

  void apply(const vdom::wire::Op& op);
  // The fake's frame after a patch: each node listening for "drawn" that is in the page hears it.
  void draw();
  bool connected(NodeId id) const;
  void detach(NodeId id);
  void erase(NodeId id);
  void deliver(const vdom::wire::FromPage& m);
  void pump();
  bool matches(NodeId id, std::string_view compound) const;
  bool matches_selector(NodeId id, const std::vector<std::string>& parts) const;
  void collect(NodeId id, const std::vector<std::string>& parts, std::vector<NodeId>& out) const;
  void write_html(NodeId id, std::string& out) const;
  void fault(std::string what) { faults_.push_back(std::move(what)); }

  std::function<void(std::string)> to_program_;
  std::unordered_map<NodeId, Node> nodes_{{0, Node{Node::Kind::Element, "#root"}}};
  std::deque<std::string> outbox_;
  std::vector<NodeId> to_draw_;
  bool holding_frames_ = false;
  int depth_ = 0;
  std::vector<std::pair<std::string, vdom::wire::Rect>> rects_;
  bool holding_rects_ = false;
  std::vector<vdom::wire::to_page::MeasureRect> held_rects_;
  bool hit_testing_ = false;
  std::vector<std::pair<std::string, std::string>> no_pointer_inside_;
  bool holding_patches_ = false;
  std::vector<vdom::wire::to_page::Patch> held_patches_;
  bool takes_pointer(NodeId id) const;
  std::string answer_rect(const vdom::wire::to_page::MeasureRect& r) const;
  std::vector<std::pair<std::string, vdom::wire::Rect>> scroll_sizes_;
  struct ScriptAnswer {
    std::string contains;
    std::optional<std::string> json, error;
  };
  std::vector<ScriptAnswer> script_answers_;
  std::vector<std::string> scripts_;
  std::vector<std::pair<std::string, std::uint32_t>> channel_scripts_;
  std::vector<vdom::wire::to_page::ChannelSend> channel_sends_;
  std::vector<std::string> faults_;
  std::size_t patches_ = 0, ops_ = 0;
  std::uint32_t generation_ = 0;
};

}  // namespace ui::shell
