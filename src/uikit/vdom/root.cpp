/*
 * Keeps a page in step with a tree of components by sending it small numbered operations as text.
 * A change marks a component dirty, flush renders it, the new tree is compared with the stored
 * one, and the resulting ops leave together as one Patch. Messages from the page come in through
 * handle_line, run the handlers stored under the node's number, and end in another flush. Node
 * numbers and component instances pass from the old tree to the new one during the comparison, so
 * the old tree must stay intact until it is done. Nothing is rendered or sent by flush before
 * mount.
 */
#include "src/uikit/vdom/root.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "src/serde/overloaded.hpp"
#include "src/uikit/rx/log.hpp"

namespace {
// Renders of every root in the process whose component called a different number of hooks
// than its first render.
std::atomic<std::uint64_t> g_hook_faults{0};
}  // namespace

// Read by the test programs' guard (a weak reference: programs without the framework have none).
extern "C" std::uint64_t cv_ui_hook_faults() {
  // Relaxed order is enough because this is a bare count and no other data is published through
  // it.
  return g_hook_faults.load(std::memory_order_relaxed);
}

namespace ui::vdom {

std::uint64_t hook_faults() {
  return cv_ui_hook_faults();
}

namespace detail {
namespace {
// The component whose render is running, or null between renders. run_render sets it and puts the
// former value back.
Instance* g_current = nullptr;
}

Instance& current_instance() {
  if (!g_current) throw std::logic_error("a hook called outside a component's render");
  return *g_current;
}

void RenderObserver::on_notify() {
  // alive turns false at the start of unmounting, so a notification that arrives during teardown
  // no longer queues the component.
  if (inst && inst->alive) inst->root->mark_dirty(inst);
}
}  // namespace detail

namespace {
// Positions of one longest strictly increasing subsequence of `a`.
std::vector<bool> lis_mask(const std::vector<std::size_t>& a) {
  std::vector<std::size_t> tails;  // index into a of the smallest tail of each length
  std::vector<std::ptrdiff_t> prev(a.size(), -1);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Finds the first tail not smaller than a[i], which keeps the run strictly increasing. For {2,
    // 0, 1}: 2 starts a run, 0 replaces it as the better tail, 1 extends it with 0 as its
    // predecessor. The walk back from 1 then marks positions 1 and 2.
    auto pos = std::lower_bound(tails.begin(), tails.end(), a[i],
                                [&](std::size_t t, std::size_t v) { return a[t] < v; });
    if (pos != tails.begin()) prev[i] = static_cast<std::ptrdiff_t>(*(pos - 1));
    if (pos == tails.end())
      tails.push_back(i);
    else
      *pos = i;
  }
  std::vector<bool> mask(a.size(), false);
  // Without this an empty input would read back() of an empty vector.
  if (tails.empty()) return mask;
  for (auto i = static_cast<std::ptrdiff_t>(tails.back()); i >= 0;
       i = prev[static_cast<std::size_t>(i)])
    mask[static_cast<std::size_t>(i)] = true;
  return mask;
}

// Cuts a text to at most n bytes without splitting a UTF-8 sequence.
std::string cut(const std::string& s, std::size_t n) {
  // Steps back while the first byte to be cut off is a continuation byte. With bytes 61 C3 A9 and
  // n = 2, A9 is one, so n becomes 1 and only 61 is kept.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string what_of(std::exception_ptr e) {
  try {
    // An exception_ptr can be looked into only by throwing it again.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}
}  // namespace

// loop may be null. Then schedule posts nothing, and dirty components wait for the next call to
// flush or handle.
Root::Root(VNode app, std::function<void(std::string)> sink, task::UiLoop* loop)
    : sink_(std::move(sink)), loop_(loop), app_(std::move(app)) {
  waker_ = rx::add_waker([this] { schedule(); });
}

Root::~Root() {
  // The waker goes first because it holds this. Clearing the flag turns an already posted flush
  // into a no-op. The tree is unmounted without Remove ops, unsent ops are dropped, and the root
  // scope goes last, after the component scopes made under it.
  rx::remove_waker(waker_);
  *alive_ = false;
  if (mounted_) unmount_node(app_, false);
  ops_.clear();
  scope_.dispose();
}

void Root::schedule() {
  // One posted flush is enough for many changes, and during a flush none is needed, since its loop
  // looks at dirty_ again.
  if (!loop_ || flush_posted_ || flushing_) return;
  flush_posted_ = true;
  // The task holds its own share of alive_, so it can test the flag even when the Root is already
  // gone.
  loop_->post([this, alive = alive_] {
    if (!*alive) return;
    flush_posted_ = false;
    flush();
  });
}

void Root::mark_dirty(detail::Instance* in) {
  // The flag keeps a component from being queued again until a render clears it. The queue holds
  // weak pointers, so it does not keep an unmounted component in memory.
  if (in->dirty || !in->alive) return;
  in->dirty = true;
  dirty_.push_back(in->weak_from_this());
  schedule();
}

void Root::mount() {
  if (mounted_) return;
  mounted_ = true;
  // Creation and insertion are separate steps: mount_node makes the nodes, then insert_all
  // attaches the top ones to the page's node 0.
  mount_node(app_, nullptr, 0);
  insert_all(0, app_, std::nullopt);
  flush();
}

void Root::flush() {
  // A handler or effect that calls flush while one is running returns here; the outer loop picks
  // up its changes.
  if (flushing_ || !mounted_) return;
  flushing_ = true;
  for (int round = 0;; ++round) {
    // Stops components or effects that keep dirtying each other from spinning forever. What is
    // still dirty stays queued for the next flush.
    if (round == 100) {
      rx::log(rx::Level::Error, "ui: the page did not settle after 100 rounds");
      break;
    }
    // Taken out of dirty_ first, because the renders below may add to it. Those additions wait for
    // the next round.
    auto batch = std::move(dirty_);
    dirty_.clear();
    std::vector<std::shared_ptr<detail::Instance>> live;
    for (auto& w : batch)
      if (auto p = w.lock(); p && p->alive && p->dirty) live.push_back(std::move(p));
    // Parents come before children, since a parent's render may render a dirty child on the way or
    // unmount it; either way the child is skipped afterwards.
    std::stable_sort(live.begin(), live.end(),
                     [](const auto& a, const auto& b) { return a->depth < b->depth; });
    for (auto& p : live)
      if (p->alive && p->dirty) render_instance(*p);  // a parent may have rendered it already
    // The patch must leave before the effects run: an effect may call measure, which writes
    // straight to the sink, and the page has to know the node by then.
    send_ops();
    if (!rx::effects_pending() && dirty_.empty()) break;
    rx::flush_effects();
    if (!rx::effects_pending() && dirty_.empty()) {
      // Ops queued while the effects ran, with nothing left dirty, would otherwise wait for the
      // next flush.
      send_ops();
      break;
    }
  }
  flushing_ = false;
}

void Root::send(const wire::ToPage& m) {
  sink_(wire::write(m));
}

void Root::send_ops() {
  // Added behind all other ops, so a node has been created and inserted before the page is asked
  // to report it.
  for (auto id : mounted_reports_) op(wire::op::ReportMounted{id});
  mounted_reports_.clear();
  if (ops_.empty()) return;
  wire::to_page::Patch p{std::move(ops_)};
  // A moved-from vector has no promised content, so it is emptied explicitly before reuse.
  ops_.clear();
  send(p);
}

void Root::op(wire::Op o) {
  ops_.push_back(std::move(o));
  ++stats_.ops;
}

void Root::set_attribute(wire::NodeId id, const std::string& name, const std::string& value) {
  // A refused attribute is counted and skipped while the element itself stays. The log names the
  // attribute, shortened, and leaves out its value.
  if (!wire::attribute_allowed(name, value)) {
    ++stats_.refused;
    rx::log(rx::Level::Warn, "ui: refused attribute \"" + cut(name, 100) + "\"");
    return;
  }
  op(wire::op::SetAttribute{id, name, value});
}

VNode Root::run_render(detail::Instance& in) {
  // Sources are collected afresh on each render, so a value that is no longer read stops causing
  // renders.
  in.observer.clear_sources();
  in.dirty = false;  // a write during the render dirties it again
  detail::Instance* prev = detail::g_current;
  detail::g_current = &in;
  in.hook_index = 0;
  VNode out;
  bool failed = false;
  {
    // The block ends the tracking together with the render, so reads made later do not count as
    // this component's sources.
    rx::Tracking t(&in.observer, in.scope.get());
    try {
      out = in.spec->props->render();
    } catch (...) {
      rx::log(rx::Level::Error,
              "ui: a component's render failed: " + what_of(std::current_exception()));
      // A failing component shows as an empty placeholder and the rest of the flush goes on. The
      // sources it read before throwing are not cleared, so a change to one of them tries the
      // render again.
      out = placeholder();
      failed = true;
    }
  }
  detail::g_current = prev;
  // Every completed render calls as many hooks as the first completed one; a render that threw
  // stopped part-way through its hooks, and its failure is the fault to read.
  if (!failed && !in.hooks_counted) {
    in.first_hooks = in.hook_index;
    in.hooks_counted = true;
  } else if (!failed && in.hook_index != in.first_hooks) {
    // If the first completed render called 3 hooks and this one 2, the fault is counted and
    // logged, but the output is still used and first_hooks stays 3.
    g_hook_faults.fetch_add(1, std::memory_order_relaxed);
    rx::log(rx::Level::Warn, "ui: a component called a different number of hooks");
  }
  in.first_render = false;
  ++stats_.renders;
  return out;
}

void Root::render_instance(detail::Instance& in) {
  // Keeps the instance in memory until its new tree is stored, whatever the diff lets go of.
  auto keep = in.shared_from_this();
  VNode out = run_render(in);
  // The diff takes numbers and instances over from in.rendered, so the new tree may replace it
  // only afterwards.
  diff_node(in.rendered, out, &in, in.parent_dom);
  in.rendered = std::move(out);
}

// Lists the page nodes that stand for v directly under its parent, in page order. A component has
// no node of its own. A fragment of texts 4 and 5 with marker 6 gives 4, 5, 6; an element gives
// only its own number.
void Root::collect_dom(const VNode& v, std::vector<wire::NodeId>& out) const {
  switch (v.kind) {
    case VNode::Kind::Component:
      if (v.inst) collect_dom(v.inst->rendered, out);
      return;
    case VNode::Kind::Fragment:
      for (auto& c : v.children) collect_dom(c, out);
      out.push_back(v.id);  // the end marker
      return;
    default:
      out.push_back(v.id);
  }
}

// Gives the node before which something must be inserted to land ahead of v. An empty fragment
// still has its end marker to offer.
wire::NodeId Root::first_dom(const VNode& v) const {
  switch (v.kind) {
    case VNode::Kind::Component:
      return v.inst ? first_dom(v.inst->rendered) : 0;
    case VNode::Kind::Fragment:
      return v.children.empty() ? v.id : first_dom(v.children.front());
    default:
      return v.id;
  }
}

// Using the same anchor for each node keeps their order: 4 and then 5 before 9 gives 4, 5, 9. No
// anchor means the end of the parent. diff_keyed also uses this to move nodes that are already in
// place.
void Root::insert_all(wire::NodeId parent, const VNode& v, std::optional<wire::NodeId> before) {
  std::vector<wire::NodeId> ids;
  collect_dom(v, ids);
  for (auto id : ids) op(wire::op::Insert{parent, id, before});
}

// Handlers are found by node number, without a walk through the tree. Calling this after each
// element diff swaps in the new closures with no message to the page, and a node without handlers
// keeps no entry.
void Root::register_handlers(const VNode& v) {
  if (v.listeners.empty())
    handlers_.erase(v.id);
  else
    handlers_[v.id] = v.listeners;
  if (v.on_mounted)
    mounted_handlers_[v.id] = v.on_mounted;
  else
    mounted_handlers_.erase(v.id);
  if (v.on_resize)
    resize_handlers_[v.id] = v.on_resize;
  else
    resize_handlers_.erase(v.id);
}

// Numbers v and everything below it and queues the ops that create them. It does not insert v
// itself: the caller must follow with insert_all.
void Root::mount_node(VNode& v, detail::Instance* owner, wire::NodeId parent_dom) {
  switch (v.kind) {
    case VNode::Kind::Placeholder:
      v.id = next_id_++;
      op(wire::op::CreatePlaceholder{v.id});
      return;
    case VNode::Kind::Text:
      v.id = next_id_++;
      op(wire::op::CreateText{v.id, v.text});
      return;
    case VNode::Kind::Element: {
      v.id = next_id_++;
      // The node is rewritten in the tree as well, not only on the page, so later diffs and
      // replays see the placeholder that the page really holds. Its children are never mounted.
      if (!wire::tag_allowed(v.tag)) {
        ++stats_.refused;
        rx::log(rx::Level::Warn, "ui: refused element \"" + cut(v.tag, 100) + "\"");
        const auto id = v.id;
        v = placeholder();
        v.id = id;
        op(wire::op::CreatePlaceholder{v.id});
        return;
      }
      op(wire::op::Create{v.id, v.tag, v.ns});
      for (auto& [n, val] : v.attrs) set_attribute(v.id, n, val);
      for (auto& [n, val] : v.props)
        if (wire::property_allowed(n))
          op(wire::op::SetProperty{v.id, n, val});
        else
          ++stats_.refused;
      for (auto& [n, val] : v.styles)
        if (wire::style_name_allowed(n))
          op(wire::op::SetStyle{v.id, n, val});
        else
          ++stats_.refused;
      std::unordered_set<std::string> listened;
      // The page gets one Listen for each event name, with the rules of the first listener. Two
      // click listeners make one Listen, yet both closures run, since register_handlers stores the
      // whole list.
      for (auto& l : v.listeners)
        if (wire::event_name_allowed(l.event) && listened.insert(l.event).second)
          op(wire::op::Listen{v.id, l.event, l.prevent, l.stop, l.when});
      register_handlers(v);
      // Children are attached while v is still outside the page, so the caller's single insert of
      // v brings in the whole subtree.
      for (auto& c : v.children) {
        mount_node(c, owner, v.id);
        insert_all(v.id, c, std::nullopt);
      }
      // Only noted here, because v is not inserted yet; send_ops asks for the report at the end of
      // the patch.
      if (v.on_mounted) mounted_reports_.push_back(v.id);
      if (v.on_resize) op(wire::op::ObserveResize{v.id, true});
      return;
    }
    case VNode::Kind::Fragment:
      // Its children, then an empty marker that ends it: what follows a fragment's children
      // is always known, however its neighbours change.
      for (auto& c : v.children) mount_node(c, owner, parent_dom);
      v.id = next_id_++;
      op(wire::op::CreatePlaceholder{v.id});
      return;
    case VNode::Kind::Component: {
      auto in = std::make_shared<detail::Instance>();
      in->root = this;
      in->parent = owner;
      in->spec = v.comp;
      // Nesting the scope under the owner's follows the component tree. The fields down to
      // parent_dom are set before run_render because hooks, tracking and later flushes rely on
      // them.
      in->scope = std::make_unique<rx::Scope>(owner ? owner->scope.get() : &scope_);
      in->observer.inst = in.get();
      in->depth = owner ? owner->depth + 1 : 0;
      // Remembered for later renders, which start at this component and have no caller to tell
      // them where its nodes live.
      in->parent_dom = parent_dom;
      v.inst = in;
      VNode out = run_render(*in);
      mount_node(out, in.get(), parent_dom);
      in->rendered = std::move(out);
      return;
    }
  }
}

// remove says whether the top page nodes of v need a Remove op of their own. It is false when an
// ancestor is being removed or the whole Root goes away.
void Root::unmount_node(VNode& v, bool remove) {
  switch (v.kind) {
    case VNode::Kind::Component: {
      // Moving the pointer out makes a second unmount of the same node do nothing. Children are
      // torn down before this component's own scope, from the inside out.
      auto in = std::move(v.inst);
      if (!in) return;
      in->alive = false;
      unmount_node(in->rendered, remove);
      in->observer.clear_sources();
      in->scope->dispose();  // drop hooks, tasks, effects
      in->hooks.clear();
      return;
    }
    case VNode::Kind::Element:
      handlers_.erase(v.id);
      mounted_handlers_.erase(v.id);
      resize_handlers_.erase(v.id);
      // Removing an element takes its descendants with it, so they only need their bookkeeping
      // cleared.
      for (auto& c : v.children) unmount_node(c, false);
      break;
    case VNode::Kind::Fragment:
      // A fragment's children are siblings of its marker, not inside it, so each needs its own
      // removal.
      for (auto& c : v.children) unmount_node(c, remove);
      break;
    default:
      break;
  }
  if (remove) op(wire::op::Remove{v.id});
}

void Root::replace(VNode& old, VNode& nw, detail::Instance* owner, wire::NodeId parent_dom) {
  // The new nodes go in front of the old ones before those are removed; the other way round, the
  // anchor would already be gone.
  mount_node(nw, owner, parent_dom);
  insert_all(parent_dom, nw, first_dom(old));
  unmount_node(old, true);
}

void Root::diff_node(VNode& old, VNode& nw, detail::Instance* owner, wire::NodeId parent_dom) {
  // A changed key forces a replacement even when the kind is the same, so a component given a new
  // key starts with fresh hooks.
  if (old.kind != nw.kind || old.key != nw.key) return replace(old, nw, owner, parent_dom);
  switch (nw.kind) {
    case VNode::Kind::Placeholder:
      nw.id = old.id;
      return;
    case VNode::Kind::Text:
      nw.id = old.id;
      if (old.text != nw.text) op(wire::op::SetText{nw.id, nw.text});
      return;
    case VNode::Kind::Element:
      if (old.tag != nw.tag || old.ns != nw.ns) return replace(old, nw, owner, parent_dom);
      return diff_element(old, nw, owner);
    case VNode::Kind::Fragment:
      nw.id = old.id;
      return diff_children(old, nw, owner, parent_dom, nw.id);
    case VNode::Kind::Component: {
      // A different component type gets a new instance, since hooks stored for one type mean
      // nothing to another.
      if (!old.inst || old.comp->type != nw.comp->type) return replace(old, nw, owner, parent_dom);
      auto in = old.inst;
      nw.inst = in;
      // The living instance takes in the new props and keeps its hooks. If nothing changed and it
      // is not dirty, the subtree is skipped without a render or an op.
      const bool changed = in->spec->props->absorb(*nw.comp->props);
      nw.comp = in->spec;
      if (changed || in->dirty) render_instance(*in);
      return;
    }
  }
}

void Root::diff_element(VNode& old, VNode& nw, detail::Instance* owner) {
  nw.id = old.id;
  const auto id = nw.id;
  // Sends only differences. From class=a, id=x to class=b it sets class and unsets id. Adding each
  // removed name to seen keeps a name listed twice from being unset twice.
  auto diff_pairs = [&](const auto& was, const auto& now, auto set, auto unset) {
    std::unordered_map<std::string, const std::string*> before;
    for (auto& [n, v] : was) before[n] = &v;
    std::unordered_set<std::string> seen;
    for (auto& [n, v] : now) {
      seen.insert(n);
      auto it = before.find(n);
      if (it == before.end() || *it->second != v) set(n, v);
    }
    for (auto& [n, v] : was)
      if (!seen.count(n)) {
        seen.insert(n);
        unset(n);
      }
  };
  diff_pairs(
      old.attrs, nw.attrs, [&](auto& n, auto& v) { set_attribute(id, n, v); },
      [&](auto& n) {
        // Only the name is at hand here, so the check runs with an empty value. A name that was
        // refused when set needs no removal.
        if (wire::attribute_allowed(n, "")) op(wire::op::RemoveAttribute{id, n});
      });
  diff_pairs(
      old.styles, nw.styles,
      [&](auto& n, auto& v) {
        if (wire::style_name_allowed(n)) op(wire::op::SetStyle{id, n, v});
      },
      [&](auto& n) {
        if (wire::style_name_allowed(n)) op(wire::op::RemoveStyle{id, n});
      });
  // The lambdas name the bindings in their captures: clang 14 (the browser build's) cannot
  // capture a structured binding itself.
  for (auto& [n, v] : nw.props) {
    // Only properties named by the new tree are compared. One that is no longer listed sends
    // nothing, and the page keeps its last value.
    auto it = std::find_if(old.props.begin(), old.props.end(),
                           [&, &name = n](auto& p) { return p.first == name; });
    if ((it == old.props.end() || !(it->second == v)) && wire::property_allowed(n))
      op(wire::op::SetProperty{id, n, v});
  }
  // Listeners: the page needs to hear only of new names and changed rules; the closures
  // themselves are re-pointed below.
  auto rules = [](const VNode& v) {
    // Keeps the first listener of each name, as mount_node does, so the comparison is between
    // rules the page was actually told.
    std::vector<std::pair<std::string, std::tuple<bool, bool, wire::When>>> out;
    for (auto& l : v.listeners)
      if (wire::event_name_allowed(l.event) &&
          std::none_of(out.begin(), out.end(), [&](auto& r) { return r.first == l.event; }))
        out.push_back({l.event, {l.prevent, l.stop, l.when}});
    return out;
  };
  const auto was = rules(old), now = rules(nw);
  for (auto& [e, r] : now) {
    auto it =
        std::find_if(was.begin(), was.end(), [&name = e](auto& w) { return w.first == name; });
    if (it == was.end() || it->second != r)
      op(wire::op::Listen{id, e, std::get<0>(r), std::get<1>(r), std::get<2>(r)});
  }
  for (auto& [e, r] : was)
    if (std::none_of(now.begin(), now.end(), [&name = e](auto& w) { return w.first == name; }))
      op(wire::op::Unlisten{id, e});
  register_handlers(nw);
  // Only gaining or losing a resize handler matters to the page; a changed closure was already
  // stored just above.
  if (static_cast<bool>(old.on_resize) != static_cast<bool>(nw.on_resize))
    op(wire::op::ObserveResize{id, static_cast<bool>(nw.on_resize)});
  diff_children(old, nw, owner, id, std::nullopt);
}

// end is the node that new trailing children must stand before: a fragment's marker, or nothing
// for an element, whose children run to its end.
void Root::diff_children(VNode& old, VNode& nw, detail::Instance* owner, wire::NodeId p,
                         std::optional<wire::NodeId> end) {
  auto& oc = old.children;
  auto& nc = nw.children;
  if (oc.empty()) {
    for (auto& c : nc) {
      mount_node(c, owner, p);
      insert_all(p, c, end);
    }
    return;
  }
  if (nc.empty()) {
    for (auto& c : oc) unmount_node(c, true);
    return;
  }
  auto has_key = [](const VNode& v) { return v.key.has_value(); };
  // Keys count only when every child on both sides has one; a single child without a key sends the
  // whole list to the comparison by position.
  if (std::all_of(oc.begin(), oc.end(), has_key) && std::all_of(nc.begin(), nc.end(), has_key))
    return diff_keyed(old, nw, owner, p, end);
  const std::size_t common = std::min(oc.size(), nc.size());
  // By position, texts a, b, c becoming b, c cost two SetText ops and the removal of the third
  // node, which keys would avoid.
  for (std::size_t i = 0; i < common; ++i) diff_node(oc[i], nc[i], owner, p);
  for (std::size_t i = common; i < nc.size(); ++i) {
    mount_node(nc[i], owner, p);
    insert_all(p, nc[i], end);
  }
  for (std::size_t i = common; i < oc.size(); ++i) unmount_node(oc[i], true);
}

void Root::diff_keyed(VNode& old, VNode& nw, detail::Instance* owner, wire::NodeId p,
                      std::optional<wire::NodeId> end) {
  auto& oc = old.children;
  auto& nc = nw.children;
  bool duplicates = false;
  std::unordered_map<std::string, std::size_t> old_index;
  // emplace keeps the first position of a repeated old key. The later ones are never matched and
  // are removed below.
  for (std::size_t i = 0; i < oc.size(); ++i)
    if (!old_index.emplace(*oc[i].key, i).second) duplicates = true;
  std::vector<bool> old_used(oc.size(), false);
  std::vector<std::ptrdiff_t> match(nc.size(), -1);
  std::unordered_set<std::string> seen;
  for (std::size_t j = 0; j < nc.size(); ++j) {
    // A repeated key gets a node of its own: the list shows as written, only less cheaply.
    if (!seen.insert(*nc[j].key).second) {
      duplicates = true;
      continue;
    }
    auto it = old_index.find(*nc[j].key);
    if (it != old_index.end() && !old_used[it->second]) {
      match[j] = static_cast<std::ptrdiff_t>(it->second);
      old_used[it->second] = true;
    }
  }
  if (duplicates)
    rx::log(rx::Level::Warn, "ui: duplicate keys among the children of <" + nw.tag + ">");
  for (std::size_t i = 0; i < oc.size(); ++i)
    if (!old_used[i]) unmount_node(oc[i], true);
  std::vector<std::size_t> seq, seq_at;
  for (std::size_t j = 0; j < nc.size(); ++j)
    if (match[j] >= 0) {
      // Done before any moving, because a replaced node takes over the old one's place, so the old
      // positions in seq still describe the page's order.
      diff_node(oc[static_cast<std::size_t>(match[j])], nc[j], owner, p);
      seq.push_back(static_cast<std::size_t>(match[j]));
      seq_at.push_back(j);
    }
  // The kept nodes on a longest increasing run of old positions stay; every other one moves,
  // so a reorder costs exactly (kept - run length) moves.
  std::vector<bool> stable(nc.size(), false);
  // Old A B C D becoming D A B C gives seq 3, 0, 1, 2. The run 0, 1, 2 stays where it is and only
  // D moves.
  const auto mask = lis_mask(seq);
  for (std::size_t k = 0; k < seq.size(); ++k)
    if (mask[k]) stable[seq_at[k]] = true;
  std::optional<wire::NodeId> anchor = end;
  // Working from the last child to the first means each anchor already stands in its final place.
  // Testing j before the decrement ends the unsigned loop at 0.
  for (std::size_t j = nc.size(); j-- > 0;) {
    if (match[j] < 0) {
      mount_node(nc[j], owner, p);
      insert_all(p, nc[j], anchor);
    } else if (!stable[j]) {
      insert_all(p, nc[j], anchor);
      ++stats_.moves;
    }
    anchor = first_dom(nc[j]);
  }
}

// Queues ops that rebuild v from the stored tree under its present numbers. Nothing is rendered,
// so hooks and handler maps remain valid, and on_mounted handlers are reported again for the new
// page. As with mount_node, the caller inserts v itself.
void Root::replay(VNode& v, wire::NodeId parent_dom) {
  switch (v.kind) {
    case VNode::Kind::Component:
      if (v.inst) replay(v.inst->rendered, parent_dom);
      return;
    case VNode::Kind::Fragment:
      for (auto& c : v.children) replay(c, parent_dom);
      op(wire::op::CreatePlaceholder{v.id});
      return;
    case VNode::Kind::Placeholder:
      op(wire::op::CreatePlaceholder{v.id});
      return;
    case VNode::Kind::Text:
      op(wire::op::CreateText{v.id, v.text});
      return;
    case VNode::Kind::Element: {
      op(wire::op::Create{v.id, v.tag, v.ns});
      for (auto& [n, val] : v.attrs) set_attribute(v.id, n, val);
      for (auto& [n, val] : v.props)
        if (wire::property_allowed(n)) op(wire::op::SetProperty{v.id, n, val});
      for (auto& [n, val] : v.styles)
        if (wire::style_name_allowed(n)) op(wire::op::SetStyle{v.id, n, val});
      std::unordered_set<std::string> listened;
      for (auto& l : v.listeners)
        if (wire::event_name_allowed(l.event) && listened.insert(l.event).second)
          op(wire::op::Listen{v.id, l.event, l.prevent, l.stop, l.when});
      for (auto& c : v.children) {
        replay(c, v.id);
        insert_all(v.id, c, std::nullopt);
      }
      if (v.on_mounted) mounted_reports_.push_back(v.id);
      if (v.on_resize) op(wire::op::ObserveResize{v.id, true});
      return;
    }
  }
}

// False means only that the text could not be read; a handler that fails still counts as a handled
// message.
bool Root::handle_line(std::string_view line) {
  auto m = wire::read_from_page(line);
  if (!m) {
    rx::log(rx::Level::Warn, "ui: unreadable page message: " + m.error());
    return false;
  }
  handle(*m);
  return true;
}

void Root::handle(const wire::FromPage& message) {
  // Runs one handler with no observer, so its reads subscribe nothing. An exception is reported
  // here, and the remaining listeners and the flush still run.
  auto guarded = [&](auto&& f) {
    try {
      rx::Tracking t(nullptr, nullptr);
      f();
    } catch (...) {
      const std::string what = what_of(std::current_exception());
      task::report_fault("ui: an event handler failed: " + what, what);
    }
  };
  std::visit(serde::Overloaded{
                 [&](const wire::from_page::Event& e) {
                   Event ev{e.id, e.name, e.data, this};
                   // mounted and resize go to their own maps and never reach the general
                   // listeners.
                   if (e.name == "mounted") {
                     if (auto it = mounted_handlers_.find(e.id); it != mounted_handlers_.end()) {
                       // Copied out of the map because the handler may cause its own entry to be
                       // replaced or erased while it runs.
                       auto f = it->second;
                       guarded([&] { f(Element{e.id, this}); });
                     }
                   } else if (e.name == "resize") {
                     if (auto it = resize_handlers_.find(e.id); it != resize_handlers_.end()) {
                       auto f = it->second;
                       guarded([&] { f(ev); });
                     }
                   } else if (auto it = handlers_.find(e.id); it != handlers_.end()) {
                     auto ls = it->second;  // a handler may re-render and replace the list
                     for (auto& l : ls)
                       if (l.event == e.name) guarded([&] { l.fn(ev); });
                   }
                 },
                 [&](const wire::from_page::RectAnswer& a) {
                   if (auto it = rect_requests_.find(a.request); it != rect_requests_.end()) {
                     it->second.send(a.rect);
                     // Each request is answered once; a repeated or unknown number is ignored.
                     rect_requests_.erase(it);
                   }
                 },
                 [&](const wire::from_page::EvalAnswer& a) {
                   if (auto it = eval_requests_.find(a.request); it != eval_requests_.end()) {
                     // A JSON result wins over an error, and an answer carrying neither becomes
                     // the error "no answer".
                     if (a.json)
                       it->second.send(*a.json);
                     else
                       it->second.send(tl::unexpected(a.error.value_or("no answer")));
                     eval_requests_.erase(it);
                   }
                 },
                 [&](const wire::from_page::ChannelMessage& m) {
                   // The entry stays, as a channel can carry many messages; close_channel ends it.
                   if (auto it = channels_.find(m.channel); it != channels_.end())
                     it->second.send(m.json);
                 },
                 [&](const wire::from_page::PageError& e) {
                   // At most 3 lines for one message and 50 distinct messages, cut to size.
                   std::string msg = cut(e.message, 2000);
                   // Counted by the shortened text, so messages that differ only past the cut
                   // share one count.
                   auto it = page_errors_.find(msg);
                   if (it == page_errors_.end()) {
                     if (page_errors_.size() >= 50) return;
                     it = page_errors_.emplace(msg, 0).first;
                   }
                   if (it->second >= 3) return;
                   ++it->second;
                   rx::log(rx::Level::Warn, "page error: " + msg + " at " + cut(e.location, 200));
                 },
                 [&](const wire::from_page::Ready& r) {
                   const auto was = generation_.peek();
                   // A repeated Ready changes nothing. Going from 0 to 1 only stores the number,
                   // while going from 1 to 2 also sends the whole tree again.
                   if (r.generation == was) return;
                   generation_.set(r.generation);
                   // A page that reloaded is empty: give it the whole tree again, same numbers.
                   if (was != 0 && mounted_) {
                     // Waiting ops speak of nodes in the page that is gone, and the stored tree
                     // already includes their effect.
                     ops_.clear();
                     replay(app_, 0);
                     insert_all(0, app_, std::nullopt);
                   }
                 },
             },
             static_cast<const wire::FromPage::variant&>(message));
  // One flush after the whole message, so state written by several listeners of one event is
  // rendered together.
  flush();
}

// Asks the page for a node's rectangle and waits. The request goes straight to the sink, ahead of
// ops still in ops_, so the node must have been sent before.
task::Task<std::optional<wire::Rect>> Root::measure(wire::NodeId id) {
  auto [tx, rx] = task::oneshot<std::optional<wire::Rect>>();
  const auto req = next_request_++;
  // Stored before sending, so that an answer arriving during send finds its request.
  rect_requests_.emplace(req, std::move(tx));
  send(wire::to_page::MeasureRect{req, id});
  auto v = co_await rx.recv();
  // An ended channel and a page that has no rectangle both come out as nullopt. Only local values
  // are used after the wait.
  co_return v ? *v : std::nullopt;
}

task::Task<std::optional<wire::Rect>> Root::measure_scroll(wire::NodeId id) {
  auto [tx, rx] = task::oneshot<std::optional<wire::Rect>>();
  const auto req = next_request_++;
  rect_requests_.emplace(req, std::move(tx));
  send(wire::to_page::MeasureRect{req, id, true});
  auto v = co_await rx.recv();
  co_return v ? *v : std::nullopt;
}

ScriptChannel Root::eval_channel(std::string script) {
  // Opened before the script is sent, so the first message it posts has somewhere to go.
  auto ch = open_channel();
  send(wire::to_page::Eval{std::nullopt, std::move(script), ch.id});
  return ch;
}

void Root::eval(std::string script) {
  // Without a request number there is no entry for an answer, so a result or failure of the script
  // is not returned.
  send(wire::to_page::Eval{std::nullopt, std::move(script)});
}

task::Task<serde::Result<std::string>> Root::eval_value(std::string script) {
  auto [tx, rx] = task::oneshot<serde::Result<std::string>>();
  const auto req = next_request_++;
  eval_requests_.emplace(req, std::move(tx));
  send(wire::to_page::Eval{req, std::move(script)});
  auto v = co_await rx.recv();
  // Tells a lost sender, such as when the Root was destroyed, apart from an error that the script
  // itself gave.
  if (!v) co_return tl::unexpected(std::string("the page went away"));
  co_return std::move(*v);
}

ScriptChannel Root::open_channel() {
  auto [tx, rx] = task::channel<std::string>();
  // Channels and requests draw from the same counter, so their numbers do not overlap.
  const auto id = next_request_++;
  channels_.emplace(id, std::move(tx));
  return ScriptChannel{id, std::move(rx)};
}

void Root::send_to_channel(std::uint32_t channel, std::string json) {
  send(wire::to_page::ChannelSend{channel, std::move(json)});
}

ChannelLease::~ChannelLease() {
  if (root_) root_->close_channel(id_);
}

void Root::close_channel(std::uint32_t channel) {
  // Dropping the sender ends the stream for the reader. Messages that still come for this number
  // are ignored, and closing twice is harmless.
  channels_.erase(channel);
}

}  // namespace ui::vdom
