#pragma once
// The root of one page's UI tree: renders components, turns changes into patches for the
// page, takes the page's messages, and runs the flush loop.
//
// The flush loop: render the dirty components top-down (a parent first; a child its parent
// rendered is done), send the patches as one message, then run pending effects; effects may
// dirty components again, so repeat until quiet.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/uikit/rx/core.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/task/channel.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/node.hpp"
#include "src/uikit/vdom/protocol.hpp"

namespace ui::vdom {

// Renders, in every root of the process so far, whose component called a different number of
// hooks than on its first render: a component that calls a hook only sometimes. Test programs
// fail on any.
std::uint64_t hook_faults();

namespace detail {
struct Instance;

struct RenderObserver final : rx::Observer {
  Instance* inst = nullptr;
  void on_notify() override;
};

struct Instance : std::enable_shared_from_this<Instance> {
  Root* root = nullptr;
  Instance* parent = nullptr;
  std::shared_ptr<ComponentSpec> spec;
  std::unique_ptr<rx::Scope> scope;
  RenderObserver observer;
  std::vector<std::shared_ptr<void>> hooks;
  std::vector<const std::type_info*> hook_types;
  std::size_t hook_index = 0;
  std::size_t first_hooks = 0;  // how many the first completed render called
  bool hooks_counted = false;
  bool first_render = true;
  VNode rendered;
  int depth = 0;
  bool dirty = false;
  bool alive = true;
  wire::NodeId parent_dom = 0;
};

Instance& current_instance();
}  // namespace detail

// A two-way channel with page scripts: the program sends JSON texts; the page's messages on
// the channel arrive in `messages`.
struct ScriptChannel {
  std::uint32_t id = 0;
  task::Receiver<std::string> messages;
};

// Closes a script channel when it goes out of scope, also when the task holding it is
// cancelled mid-wait.
class ChannelLease {
 public:
  ChannelLease(Root* root, std::uint32_t id) : root_(root), id_(id) {}
  ~ChannelLease();
  ChannelLease(const ChannelLease&) = delete;
  ChannelLease& operator=(const ChannelLease&) = delete;

 private:
  Root* root_;
  std::uint32_t id_;
};

class Root {
 public:
  // Every message for the page goes to `sink` as one JSON line. With a loop, work that
  // becomes pending outside an event (tasks, timers) is flushed on the loop's next turn.
  Root(VNode app, std::function<void(std::string)> sink, task::UiLoop* loop = nullptr);
  ~Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // The scope above the app: contexts provided here are seen by every component.
  rx::Scope& scope() { return scope_; }

  // First render; sends the whole tree.
  void mount();
  void flush();

  void handle(const wire::FromPage& message);
  // A JSON line from the page; a line that does not parse is logged and dropped.
  bool handle_line(std::string_view line);

  // The page's generation (0 until the page said it is ready).
  rx::ReadSignal<std::uint32_t> page_generation() const { return generation_; }

  task::Task<std::optional<wire::Rect>> measure(wire::NodeId id);
  // The node's scroll size (width, height; x and y are 0).
  task::Task<std::optional<wire::Rect>> measure_scroll(wire::NodeId id);
  void eval(std::string script);
  // Runs a script that talks with the program over a fresh channel (see wire::to_page::Eval).
  ScriptChannel eval_channel(std::string script);
  // The script's value as JSON, or its error text.
  task::Task<serde::Result<std::string>> eval_value(std::string script);
  ScriptChannel open_channel();
  void send_to_channel(std::uint32_t channel, std::string json);
  void close_channel(std::uint32_t channel);
  // The channel is open (not closed by the program).
  bool channel_open(std::uint32_t channel) const { return channels_.contains(channel); }

  struct Stats {
    std::size_t renders = 0;
    std::size_t ops = 0;
    std::size_t moves = 0;
    std::size_t refused = 0;
  };
  const Stats& stats() const { return stats_; }
  void reset_stats() { stats_ = {}; }

  void mark_dirty(detail::Instance* inst);

 private:
  void schedule();
  void send(const wire::ToPage& m);
  void send_ops();

  void render_instance(detail::Instance& in);
  VNode run_render(detail::Instance& in);
  void mount_node(VNode& v, detail::Instance* owner, wire::NodeId parent_dom);
  void unmount_node(VNode& v, bool remove);
  void diff_node(VNode& old, VNode& nw, detail::Instance* owner, wire::NodeId parent_dom);
  void diff_element(VNode& old, VNode& nw, detail::Instance* owner);
  // `parent` holds the children; `end` is the node that follows them (none: they come last).
  void diff_children(VNode& old, VNode& nw, detail::Instance* owner, wire::NodeId parent,
                     std::optional<wire::NodeId> end);
  void diff_keyed(VNode& old, VNode& nw, detail::Instance* owner, wire::NodeId parent,
                  std::optional<wire::NodeId> end);
  void replace(VNode& old, VNode& nw, detail::Instance* owner, wire::NodeId parent_dom);
  void replay(VNode& v, wire::NodeId parent_dom);
  // The page nodes a virtual node stands for at the top, in order (several for a fragment).
  void collect_dom(const VNode& v, std::vector<wire::NodeId>& out) const;
  wire::NodeId first_dom(const VNode& v) const;
  void insert_all(wire::NodeId parent, const VNode& v, std::optional<wire::NodeId> before);
  void register_handlers(const VNode& v);

  // The patch writer: every op goes through these checks.
  void op(wire::Op o);
  void set_attribute(wire::NodeId id, const std::string& name, const std::string& value);

  rx::Scope scope_;
  std::function<void(std::string)> sink_;
  task::UiLoop* loop_;
  std::shared_ptr<detail::Instance> root_inst_;
  VNode app_;
  bool mounted_ = false;
  bool flushing_ = false;
  bool flush_posted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::uint64_t waker_ = 0;
  wire::NodeId next_id_ = 1;
  std::vector<wire::Op> ops_;
  std::vector<wire::NodeId> mounted_reports_;
  std::vector<std::weak_ptr<detail::Instance>> dirty_;
  std::unordered_map<wire::NodeId, std::vector<Listener>> handlers_;
  std::unordered_map<wire::NodeId, std::function<void(Element)>> mounted_handlers_;
  std::unordered_map<wire::NodeId, std::function<void(const Event&)>> resize_handlers_;
  rx::Signal<std::uint32_t> generation_{0u};
  std::uint32_t next_request_ = 1;
  std::map<std::uint32_t, task::OnceSender<std::optional<wire::Rect>>> rect_requests_;
  std::map<std::uint32_t, task::OnceSender<serde::Result<std::string>>> eval_requests_;
  std::map<std::uint32_t, task::Sender<std::string>> channels_;
  std::map<std::string, int> page_errors_;
  Stats stats_;
};

}  // namespace ui::vdom
