/*
 * Plays the page in memory: it keeps a tree of nodes keyed by id, applies the program's patches to
 * it and answers measurements and scripts from prepared tables. Lines come in through receive,
 * which changes the tree and puts any replies in outbox_; pump hands them to to_program_ in order.
 * depth_ counts the work in progress, so replies wait until the outermost message is finished, and
 * the program is not called in the middle of a patch. User actions such as click, press and input
 * go through dispatch, which walks the tree upwards and pumps after each listener. The hold and
 * release pairs delay patches, rect answers or drawn events so that their order can be controlled.
 */
#include "src/uikit/shell/fake/fake_shell.hpp"

#include <algorithm>
#include <sstream>

#include "src/serde/overloaded.hpp"
#include "src/uikit/vdom/root.hpp"

namespace ui::shell {

namespace w = vdom::wire;

namespace {
// Quotes are escaped only for attribute values: a"b stays as it is in text and becomes a&quot;b
// when attr is set.
std::string escape(std::string_view s, bool attr) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attr) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Splits a selector into its compounds, leaving spaces inside double quotes alone: li [title="a
// b"] gives two parts, li and [title="a b"]. The quotes stay in the part, and matches strips them
// later. Runs of spaces give no empty parts.
std::vector<std::string> split_spaces(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : s) {
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is cleared before the next part is
      // gathered.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}
}  // namespace

// Node 0 is the mount point. It exists from the start, so a first patch can insert under parent 0
// without creating it.
FakeShell::FakeShell(std::function<void(std::string)> to_program)
    : to_program_(std::move(to_program)) {
  nodes_[0].attached = true;
}

// Holds the root by reference, so the root must outlive this shell or be replaced by another
// connect before more lines are delivered.
void FakeShell::connect(vdom::Root& root) {
  nodes_[0].attached = true;
  to_program_ = [&root](std::string line) { root.handle_line(line); };
}

// The returned function captures this, so the shell must outlive whoever holds it.
std::function<void(std::string)> FakeShell::sink() {
  return [this](std::string line) { receive(line); };
}

// The message joins the end of the queue even when nothing is in progress, so it cannot overtake
// replies already waiting there.
void FakeShell::deliver(const w::FromPage& m) {
  outbox_.push_back(w::write(m));
  if (depth_ == 0) pump();
}

// Without a handler the lines stay queued for a later pump. Each line is taken off the queue
// before the call, because the handler may send a patch, which enters receive and runs a nested
// pump on the same queue.
void FakeShell::pump() {
  while (!outbox_.empty() && to_program_) {
    auto line = std::move(outbox_.front());
    outbox_.pop_front();
    to_program_(line);
  }
}

// Handles one line from the program. An unreadable line is recorded as a fault and changes nothing
// else.
void FakeShell::receive(std::string_view line) {
  auto m = w::read_to_page(line);
  if (!m) {
    fault("unreadable message: " + m.error());
    return;
  }
  // While this is raised, nested work only queues its replies; the matching decrement lets the
  // outermost call pump them.
  ++depth_;
  std::visit(serde::Overloaded{
                 [&](const w::to_page::Patch& p) {
                   // A held patch is neither applied nor counted until release_patches runs, so
                   // later lines in the meantime still see the old tree.
                   if (holding_patches_) return held_patches_.push_back(p);
                   ++patches_;
                   for (auto& op : p.ops) apply(op);
                   draw();
                 },
                 [&](const w::to_page::MeasureRect& r) {
                   if (holding_rects_)
                     held_rects_.push_back(r);
                   else
                     outbox_.push_back(answer_rect(r));
                 },
                 [&](const w::to_page::Eval& e) {
                   scripts_.push_back(e.script);
                   if (e.channel) {
                     // Remembered with its channel so that script_channel can find the number by a
                     // piece of the script.
                     channel_scripts_.emplace_back(e.script, *e.channel);
                     // A channel script's table answer is what it sends back first.
                     for (auto& s : script_answers_)
                       if (e.script.find(s.contains) != std::string::npos) {
                         // Only the first entry found in the script is considered: if it carries
                         // just an error, nothing is sent on the channel, even when a later entry
                         // has json.
                         if (s.json)
                           outbox_.push_back(w::write(
                               w::FromPage{w::from_page::ChannelMessage{*e.channel, *s.json}}));
                         break;
                       }
                   }
                   // A script sent without a request number expects no reply, so the answer table
                   // is not consulted for one.
                   if (!e.request) return;
                   // The default is an error, so an unprepared script gets a definite failure
                   // instead of leaving the request open. A matching entry replaces both json and
                   // error.
                   w::from_page::EvalAnswer a{*e.request, std::nullopt, std::string("no answer")};
                   for (auto& s : script_answers_)
                     if (e.script.find(s.contains) != std::string::npos) {
                       a.json = s.json;
                       a.error = s.error;
                       break;
                     }
                   outbox_.push_back(w::write(w::FromPage{a}));
                 },
                 [&](const w::to_page::ChannelSend& c) { channel_sends_.push_back(c); },
             },
             static_cast<const w::ToPage::variant&>(*m));
  --depth_;
  if (depth_ == 0) pump();
}

// Unlinks a node from its parent's child list but keeps it and its subtree in nodes_, so Insert
// can put it elsewhere. The id must exist, as at throws otherwise.
void FakeShell::detach(NodeId id) {
  auto& n = nodes_.at(id);
  if (!n.attached && n.parent == 0 && id != 0) {
    // Not in any parent yet.
  }
  if (auto it = nodes_.find(n.parent); it != nodes_.end() && n.attached)
    std::erase(it->second.children, id);
  n.attached = false;
  n.parent = 0;
}

// Drops a node and all its descendants. It does not touch the parent's child list, so Remove calls
// detach first.
void FakeShell::erase(NodeId id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  // Copied because the node, and its child list with it, is gone before the recursion starts.
  auto kids = it->second.children;
  nodes_.erase(it);
  for (auto k : kids) erase(k);
}

// True when every link up to node 0 is in place. The attached flag alone says only that a node has
// a parent: a child inserted into a div that is itself not yet inserted is attached but not
// connected.
bool FakeShell::connected(NodeId id) const {
  while (id != 0) {
    auto it = nodes_.find(id);
    if (it == nodes_.end() || !it->second.attached) return false;
    id = it->second.parent;
  }
  return true;
}

// Drawn events stop, while patches still apply; nodes waiting for one stay in to_draw_ until
// release_frames.
void FakeShell::hold_frames() {
  holding_frames_ = true;
}

void FakeShell::release_frames() {
  holding_frames_ = false;
  draw();
  if (depth_ == 0) pump();
}

// Queues one drawn event for each waiting node that has become connected. Nodes that are gone or
// already drawn leave the list; nodes still outside the document stay for a later patch. It only
// queues, and the caller pumps.
void FakeShell::draw() {
  if (holding_frames_) return;
  std::erase_if(to_draw_, [&](NodeId id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end() || it->second.drawn) return true;
    if (!connected(id)) return false;
    it->second.drawn = true;
    outbox_.push_back(w::write(w::FromPage{w::from_page::Event{id, "drawn", {}}}));
    return true;
  });
}

// Applies one operation. Bad ids become faults rather than exceptions, so the rest of the patch
// still runs; ops_ counts the failed operations too.
void FakeShell::apply(const w::Op& op) {
  ++ops_;
  auto node = [&](NodeId id) -> Node* {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) {
      fault("unknown node " + std::to_string(id));
      return nullptr;
    }
    return &it->second;
  };
  // A repeated id is a fault, and the new node then replaces the old one. An id freed by Remove
  // can be used again without a fault.
  auto create = [&](NodeId id, Node n) {
    if (nodes_.count(id)) fault("node " + std::to_string(id) + " created twice");
    nodes_[id] = std::move(n);
  };
  std::visit(
      serde::Overloaded{
          [&](const w::op::Create& o) {
            Node n;
            n.tag = o.tag;
            n.ns = o.ns;
            create(o.id, std::move(n));
          },
          [&](const w::op::CreateText& o) {
            Node n;
            n.kind = Node::Kind::Text;
            n.text = o.text;
            create(o.id, std::move(n));
          },
          [&](const w::op::CreatePlaceholder& o) {
            Node n;
            n.kind = Node::Kind::Placeholder;
            create(o.id, std::move(n));
          },
          [&](const w::op::SetText& o) {
            if (auto* n = node(o.id)) n->text = o.text;
          },
          [&](const w::op::SetAttribute& o) {
            // The fault records a disallowed attribute, but the value is stored all the same and
            // so shows up in html and in queries.
            if (!w::attribute_allowed(o.name, o.value))
              fault("attribute " + o.name + " reached the page");
            if (auto* n = node(o.id)) n->attrs[o.name] = o.value;
          },
          [&](const w::op::RemoveAttribute& o) {
            if (auto* n = node(o.id)) n->attrs.erase(o.name);
          },
          [&](const w::op::SetProperty& o) {
            if (auto* n = node(o.id)) n->props[o.name] = o.value;
          },
          [&](const w::op::SetStyle& o) {
            if (auto* n = node(o.id)) n->styles[o.name] = o.value;
          },
          [&](const w::op::RemoveStyle& o) {
            if (auto* n = node(o.id)) n->styles.erase(o.name);
          },
          [&](const w::op::Insert& o) {
            Node* p = node(o.parent);
            Node* c = node(o.id);
            if (!p || !c) return;
            if (o.before && *o.before == o.id) return;  // already in place
            // A move takes the node out first, before the position is looked up, because removing
            // it shifts its siblings. With children 1, 2, 3, inserting 3 before 1 leaves 1, 2 and
            // then gives 3, 1, 2.
            if (c->attached) detach(o.id);
            auto& kids = nodes_.at(o.parent).children;
            auto at = kids.end();
            if (o.before) {
              at = std::find(kids.begin(), kids.end(), *o.before);
              // After this fault the node is still inserted, as the last child.
              if (at == kids.end()) fault("insert before a node that is not a child");
            }
            kids.insert(at, o.id);
            c->parent = o.parent;
            c->attached = true;
          },
          [&](const w::op::Remove& o) {
            if (!node(o.id)) return;
            // The order matters: detach reads the node's parent, which is lost once erase has run.
            detach(o.id);
            erase(o.id);
          },
          [&](const w::op::Listen& o) {
            if (auto* n = node(o.id)) {
              n->listeners[o.event] = {o.prevent, o.stop, o.when};
              // Only queued here, since the node may not be in the document yet; draw sends the
              // event after the whole patch. A node that was already drawn is not queued again.
              if (o.event == "drawn" && !n->drawn) to_draw_.push_back(o.id);
            }
          },
          [&](const w::op::Unlisten& o) {
            if (auto* n = node(o.id)) n->listeners.erase(o.event);
          },
          [&](const w::op::ReportMounted& o) {
            // Sent without looking for a listener, and heard only after the current patch, or the
            // whole run of held patches, has been applied.
            if (node(o.id))
              outbox_.push_back(w::write(w::FromPage{w::from_page::Event{o.id, "mounted", {}}}));
          },
          [&](const w::op::ObserveResize& o) {
            if (auto* n = node(o.id)) n->observed = o.observe;
          },
      },
      static_cast<const w::Op::variant&>(op));
}

// Tests one node against one compound made of an optional tag, .class and [attr] or [attr="value"]
// parts. For button.primary[data-id="3"] it checks the tag button, the word primary in class, then
// data-id equal to 3. Any other syntax, * and # included, does not match. Text, placeholders and
// node 0 do not match either.
bool FakeShell::matches(NodeId id, std::string_view compound) const {
  const auto& n = nodes_.at(id);
  if (n.kind != Node::Kind::Element || id == 0) return false;
  std::size_t i = 0;
  // The tag, if the compound starts with one.
  std::size_t end = compound.find_first_of(".[");
  if (end == std::string_view::npos) end = compound.size();
  if (end > 0 && compound.substr(0, end) != n.tag) return false;
  i = end;
  while (i < compound.size()) {
    if (compound[i] == '.') {
      std::size_t e = compound.find_first_of(".[", i + 1);
      if (e == std::string_view::npos) e = compound.size();
      const auto cls = std::string(compound.substr(i + 1, e - i - 1));
      auto it = n.attrs.find("class");
      if (it == n.attrs.end()) return false;
      // The class is compared with whole words, so .tab does not match class="tabs".
      std::istringstream words(it->second);
      std::string word;
      bool found = false;
      while (words >> word) found = found || word == cls;
      if (!found) return false;
      i = e;
    } else if (compound[i] == '[') {
      const std::size_t e = compound.find(']', i);
      if (e == std::string_view::npos) return false;
      auto inside = compound.substr(i + 1, e - i - 1);
      const auto eq = inside.find('=');
      const auto name = std::string(inside.substr(0, eq));
      auto it = n.attrs.find(name);
      if (it == n.attrs.end()) return false;
      if (eq != std::string_view::npos) {
        auto want = inside.substr(eq + 1);
        if (want.size() >= 2 && want.front() == '"' && want.back() == '"')
          want = want.substr(1, want.size() - 2);
        if (it->second != want) return false;
      }
      i = e + 1;
    } else {
      return false;
    }
  }
  return true;
}

// Spaces in a selector mean any ancestor, not just the parent. For ul li a, the node must match a;
// the climb then looks for li and, strictly above that, for ul. Taking the nearest match each time
// is enough, because it leaves the most ancestors for the remaining parts.
bool FakeShell::matches_selector(NodeId id, const std::vector<std::string>& parts) const {
  if (parts.empty() || !matches(id, parts.back())) return false;
  // Each earlier compound must match some ancestor, in order, going up.
  std::size_t k = parts.size() - 1;
  NodeId cur = id;
  while (k > 0) {
    const auto& n = nodes_.at(cur);
    if (!n.attached || cur == 0) return false;
    cur = n.parent;
    if (cur == 0) return false;
    if (matches(cur, parts[k - 1])) --k;
  }
  return true;
}

// Parents are added before their children, so results come in document order and query returns the
// first of them.
void FakeShell::collect(NodeId id, const std::vector<std::string>& parts,
                        std::vector<NodeId>& out) const {
  for (auto c : nodes_.at(id).children) {
    if (matches_selector(c, parts)) out.push_back(c);
    collect(c, parts, out);
  }
}

std::vector<NodeId> FakeShell::query_all(std::string_view selector) const {
  std::vector<NodeId> out;
  collect(0, split_spaces(selector), out);
  return out;
}

std::optional<NodeId> FakeShell::query(std::string_view selector) const {
  auto all = query_all(selector);
  if (all.empty()) return std::nullopt;
  return all.front();
}

// Joins the text of all descendants in document order with nothing in between; placeholders and
// unknown ids give an empty string.
std::string FakeShell::text(NodeId id) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return {};
  if (it->second.kind == Node::Kind::Text) return it->second.text;
  std::string out;
  for (auto c : it->second.children) out += text(c);
  return out;
}

// An unknown node and a missing attribute both give nullopt; style and property do the same.
std::optional<std::string> FakeShell::attribute(NodeId id, const std::string& name) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  auto a = it->second.attrs.find(name);
  if (a == it->second.attrs.end()) return std::nullopt;
  return a->second;
}

std::optional<std::string> FakeShell::style(NodeId id, const std::string& name) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  auto a = it->second.styles.find(name);
  if (a == it->second.styles.end()) return std::nullopt;
  return a->second;
}

std::optional<w::PropValue> FakeShell::property(NodeId id, const std::string& name) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  auto a = it->second.props.find(name);
  if (a == it->second.props.end()) return std::nullopt;
  return a->second;
}

std::string FakeShell::tag(NodeId id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? std::string() : it->second.tag;
}

// A node that is not inserted anywhere reports parent 0, just like a child of the mount point;
// only node 0 itself and unknown ids give nullopt.
std::optional<NodeId> FakeShell::parent_of(NodeId id) const {
  const auto it = nodes_.find(id);
  if (id == 0 || it == nodes_.end()) return std::nullopt;
  return it->second.parent;
}

std::vector<NodeId> FakeShell::children(NodeId id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? std::vector<NodeId>{} : it->second.children;
}

// Writes a dump for comparison rather than strict HTML: properties appear as .name="json" and
// listeners as @event with their rules, so a click listener with prevent and stop prints as
// @click.prevent.stop. Every element gets an end tag, input and br included.
void FakeShell::write_html(NodeId id, std::string& out) const {
  const auto& n = nodes_.at(id);
  switch (n.kind) {
    case Node::Kind::Text:
      out += escape(n.text, false);
      return;
    case Node::Kind::Placeholder:
      out += "<!---->";
      return;
    case Node::Kind::Element:
      break;
  }
  out += "<" + n.tag;
  if (n.ns == w::Ns::Svg) out += " ns=svg";
  for (auto& [k, v] : n.attrs) out += " " + k + "=\"" + escape(v, true) + "\"";
  if (!n.styles.empty()) {
    out += " style=\"";
    for (auto& [k, v] : n.styles) out += escape(k, true) + ":" + escape(v, true) + ";";
    out += "\"";
  }
  for (auto& [k, v] : n.props) out += " ." + k + "=\"" + escape(serde::to_json(v), true) + "\"";
  for (auto& [k, r] : n.listeners)
    out += " @" + k + (r.prevent ? ".prevent" : "") + (r.stop ? ".stop" : "") +
           (r.when == w::When::NotMouse      ? ".not-mouse"
            : r.when == w::When::NotSideways ? ".not-sideways"
            : r.when == w::When::TabKey      ? ".tab-key"
            : r.when == w::When::Mouse       ? ".mouse"
                                             : "");
  out += ">";
  for (auto c : n.children) write_html(c, out);
  out += "</" + n.tag + ">";
}

std::string FakeShell::html() const {
  std::string out;
  for (auto c : nodes_.at(0).children) write_html(c, out);
  return out;
}

// The first table entry whose selector matches wins, in the order they were added: with div set
// before div.wide, a wide div gets the div's rect. With no match, or an unknown node, the answer
// still goes out with an empty rect, so the request is closed.
std::string FakeShell::answer_rect(const w::to_page::MeasureRect& r) const {
  std::optional<w::Rect> rect;
  for (auto& [sel, value] : r.scroll ? scroll_sizes_ : rects_)
    if (exists(r.id) && matches_selector(r.id, split_spaces(sel))) {
      rect = value;
      break;
    }
  return w::write(w::FromPage{w::from_page::RectAnswer{r.request, rect}});
}

void FakeShell::hold_patches() {
  holding_patches_ = true;
}

// Applies the held patches in arrival order as one step. Raising depth_ around the loop keeps the
// program from hearing about the first patch before the last is in place.
void FakeShell::release_patches() {
  holding_patches_ = false;
  auto held = std::move(held_patches_);
  held_patches_.clear();
  ++depth_;
  for (const auto& p : held) {
    ++patches_;
    for (const auto& op : p.ops) apply(op);
    draw();
  }
  --depth_;
  if (depth_ == 0) pump();
}

void FakeShell::hold_rects() {
  holding_rects_ = true;
}

// The answers are worked out now, not when they were asked for, so they reflect any tree change or
// set_rect made while they were held.
void FakeShell::release_rects() {
  holding_rects_ = false;
  auto held = std::move(held_rects_);
  held_rects_.clear();
  for (auto& r : held) outbox_.push_back(answer_rect(r));
  if (depth_ == 0) pump();
}

// Sends pointerdown, pointerup and click as a browser does when the button is pressed on one node
// and released on another. The click goes to the nearest node containing both ends: down on an
// icon and up on the label of the same button clicks the button. If they share only node 0, no
// click is heard.
void FakeShell::press(NodeId down, NodeId up, std::string pointer_type) {
  vdom::wire::EventData d;
  d.pointer_type = std::move(pointer_type);
  // Where each end lands, before either is heard (the press may change the page).
  down = hit(down);
  up = hit(up);
  std::vector<NodeId> around;
  for (NodeId cur = down; exists(cur);) {
    around.push_back(cur);
    if (cur == 0) break;
    cur = nodes_.at(cur).parent;
  }
  NodeId both = 0;
  for (NodeId cur = up; exists(cur);) {
    if (std::find(around.begin(), around.end(), cur) != around.end()) {
      both = cur;
      break;
    }
    if (cur == 0) break;
    cur = nodes_.at(cur).parent;
  }
  dispatch(down, "pointerdown", d);
  // The handlers of the earlier event may have removed these nodes, so each is looked up again
  // before use.
  if (exists(up)) dispatch(up, "pointerup", d);
  if (exists(both)) dispatch(both, "click", d);
}

// Decides whether a node can be hit by the pointer. First, an ancestor carrying a listed attribute
// without its exempting one rules the node out, whatever the node's own style says. After that the
// nearest pointer-events value decides, so a child set to auto inside a parent set to none can
// still be hit.
bool FakeShell::takes_pointer(NodeId id) const {
  if (exists(id) && id != 0)
    for (NodeId cur = nodes_.at(id).parent; exists(cur) && cur != 0; cur = nodes_.at(cur).parent)
      for (const auto& [attr, unless] : no_pointer_inside_) {
        const auto& attrs = nodes_.at(cur).attrs;
        if (attrs.contains(attr) && !attrs.contains(unless)) return false;
      }
  // The nearest `pointer-events` of its own or of a node around it, in a style property or in
  // the style attribute's text.
  for (NodeId cur = id; exists(cur) && cur != 0; cur = nodes_.at(cur).parent) {
    const auto& n = nodes_.at(cur);
    std::optional<std::string> v;
    // A style property wins over the style attribute's text on the same node.
    if (auto it = n.styles.find("pointer-events"); it != n.styles.end()) v = it->second;
    if (auto it = n.attrs.find("style"); !v && it != n.attrs.end()) {
      const auto& css = it->second;
      if (auto at = css.find("pointer-events"); at != std::string::npos) {
        auto from = css.find(':', at);
        auto to = css.find(';', from);
        if (from != std::string::npos)
          v = std::string(css.substr(from + 1, to == std::string::npos ? to : to - from - 1));
      }
    }
    if (v) {
      const auto b = v->find_first_not_of(' '), e = v->find_last_not_of(' ');
      // Spaces are trimmed first, so pointer-events: none; gives exactly none. An empty value or
      // any other word counts as taking the pointer.
      return b == std::string::npos || v->substr(b, e - b + 1) != "none";
    }
  }
  return true;
}

// The pointer falls through to the nearest ancestor that takes it. A result of 0 means nobody
// does, and dispatch then delivers nothing.
NodeId FakeShell::hit(NodeId target) const {
  if (!hit_testing_) return target;
  for (NodeId cur = target; exists(cur) && cur != 0; cur = nodes_.at(cur).parent)
    if (takes_pointer(cur)) return cur;
  return 0;
}

namespace {
bool pointer_event(std::string_view e) {
  return e.starts_with("pointer") || e.starts_with("mouse") || e == "click" || e == "dblclick" ||
         e == "auxclick" || e == "contextmenu" || e == "wheel";
}
}  // namespace

// Delivers an event to each listening node from the target up to, but not including, node 0. A
// click on a span inside a div, both listening, counts 2 delivered, or 1 if the span's rule stops
// it.
FakeShell::Dispatched FakeShell::dispatch(NodeId target, const std::string& event,
                                          w::EventData data) {
  Dispatched d;
  if (pointer_event(event)) target = hit(target);
  // The path is fixed before any handler runs, so moving nodes during delivery does not change who
  // is asked next.
  std::vector<NodeId> path;
  for (NodeId cur = target; exists(cur) && cur != 0;) {
    path.push_back(cur);
    const auto& n = nodes_.at(cur);
    if (!n.attached) return d;  // not in the document: no event
    cur = n.parent;
  }
  ++depth_;
  for (NodeId id : path) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) break;  // taken out by an earlier handler
    auto l = it->second.listeners.find(event);
    if (l == it->second.listeners.end()) continue;
    // Copied, because the handler run by pump below may remove this listener or the whole node.
    const auto rule = l->second;
    // The condition governs only prevent and stop; the event itself is sent either way.
    const bool applies = w::rule_applies(rule.when, event, data);
    outbox_.push_back(w::write(w::FromPage{w::from_page::Event{id, event, data}}));
    ++d.delivered;
    if (rule.prevent && applies) d.default_prevented = true;
    const bool stop = rule.stop && applies;
    // Lowered for the call so that replies caused by the handler's own patches are not held back
    // by this dispatch, and the next node on the path sees the tree as the handler left it.
    --depth_;
    pump();  // synchronous delivery, as the shell does
    ++depth_;
    if (stop) break;
  }
  --depth_;
  pump();
  return d;
}

FakeShell::Dispatched FakeShell::click(std::string_view selector) {
  auto id = query(selector);
  if (!id) {
    fault("nothing matches " + std::string(selector));
    return {};
  }
  return dispatch(*id, "click");
}

FakeShell::Dispatched FakeShell::input(std::string_view selector, std::string value) {
  auto id = query(selector);
  if (!id) {
    fault("nothing matches " + std::string(selector));
    return {};
  }
  // The field holds its new value before the event is heard, as in a real page, so a patch sent by
  // the handler can still overwrite it.
  nodes_.at(*id).props["value"] = w::prop::Text{value};
  w::EventData data;
  data.value = std::move(value);
  return dispatch(*id, "input", std::move(data));
}

// Returns false without sending anything when the node is gone or ObserveResize has not switched
// it on. The event goes to this node alone and does not climb the tree.
bool FakeShell::resize(NodeId id, double width, double height) {
  if (!exists(id) || !nodes_.at(id).observed) return false;
  w::EventData data;
  data.width = width;
  data.height = height;
  deliver(w::FromPage{w::from_page::Event{id, "resize", data}});
  return true;
}

// Starts over with an empty tree and announces the next generation: after ready(1) it sends 2.
// Prepared rects, script answers and recorded scripts are kept.
void FakeShell::reload() {
  nodes_.clear();
  to_draw_.clear();
  nodes_[0] = Node{Node::Kind::Element, "#root"};
  nodes_[0].attached = true;
  ready(generation_ + 1);
}

void FakeShell::ready(std::uint32_t generation) {
  generation_ = generation;
  deliver(w::FromPage{w::from_page::Ready{generation}});
}

void FakeShell::page_error(std::string message, std::string location) {
  deliver(w::FromPage{w::from_page::PageError{std::move(message), std::move(location)}});
}

void FakeShell::channel_message(std::uint32_t channel, std::string json) {
  deliver(w::FromPage{w::from_page::ChannelMessage{channel, std::move(json)}});
}

void FakeShell::set_rect(std::string selector, w::Rect rect) {
  for (auto& [sel, value] : rects_)
    if (sel == selector) {
      // Replaced in place, so the entry keeps its rank when answer_rect looks for the first match.
      value = rect;  // a page that changed size
      return;
    }
  rects_.emplace_back(std::move(selector), rect);
}

std::optional<std::uint32_t> FakeShell::script_channel(std::string_view contains) const {
  // Searched from the newest, so a script that was run again gives its latest channel.
  for (auto it = channel_scripts_.rbegin(); it != channel_scripts_.rend(); ++it)
    if (it->first.find(contains) != std::string::npos) return it->second;
  return std::nullopt;
}

void FakeShell::set_scroll_size(std::string selector, vdom::wire::Rect size) {
  scroll_sizes_.emplace_back(std::move(selector), size);
}

void FakeShell::set_script_answer(std::string contains, std::optional<std::string> json,
                                  std::optional<std::string> error) {
  // The key is a plain piece of the script's text and the first entry found wins, so a more
  // specific piece must be added before a broader one.
  script_answers_.push_back({std::move(contains), std::move(json), std::move(error)});
}

}  // namespace ui::shell
