// Framework tests: components rendered into the fake page on the manual clock.
#include "src/uikit/shell/fake/fake_shell.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/channel.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::shell {
namespace {

using namespace std::chrono_literals;
using namespace ui::vdom;

// One page, one root, the manual loop; the app is a component without props.
struct Page {
  // The root keeps a pointer to this loop and a sink from the shell, so both are declared before
  // it and outlive it.
  task::ManualLoop loop;
  FakeShell shell;
  std::unique_ptr<Root> root;
  std::vector<std::string> logged;

  // before_mount runs when the root exists but nothing has rendered, so contexts provided there
  // are already visible to the first render.
  explicit Page(VNode app, const std::function<void(Root&)>& before_mount = {}) {
    task::set_loop(&loop);
    rx::set_log_sink([this](rx::Level, std::string_view t) { logged.emplace_back(t); });
    root = std::make_unique<Root>(std::move(app), shell.sink(), &loop);
    shell.connect(*root);
    if (before_mount) before_mount(*root);
    root->mount();
  }
  ~Page() {
    // The root goes first, while the loop and the log sink are still installed for whatever its
    // teardown does. The sink captures this Page, so it has to be cleared before logged is
    // destroyed.
    root.reset();
    rx::set_log_sink({});
    task::set_loop(nullptr);
  }
  // Runs only what is ready now and leaves the clock alone; a sleeping task needs loop.advance().
  void settle() { loop.run_ready(); }
};

// --- a counter clicked through the page -------------------------------------------------

struct counterProps {
  int start = 0;
  std::string label = "count";
};
// Lists the fields for reflection. A new field must be added here as well, or code that walks the
// described members will not see it.
BOOST_DESCRIBE_STRUCT(counterProps, (), (start, label))

VNode counter(const counterProps& p) {
  // start only seeds the signal on the first render; later renders get the stored one back. The
  // handler uses peek() to read without subscribing, while get() in the text makes the component
  // render again on a change.
  auto n = use_signal<int>(p.start);
  return el("button")
      .cls("cv-count")
      .on("click", [n](const Event&) { n.set(n.peek() + 1); })
      .child(text(p.label + " " + std::to_string(n.get())));
}

VNode counter_app() {
  return el("div").child(component(counter, counterProps{.start = 3}));
}

TEST(Components, CounterClickedThroughThePageShowsTheNewText) {
  Page page(component(counter_app));
  auto button = page.shell.query("button.cv-count");
  ASSERT_TRUE(button);
  EXPECT_EQ(page.shell.text(*button), "count 3");
  page.shell.click(".cv-count");
  page.shell.click(".cv-count");
  // There is no settle() after the clicks, so click() itself has to bring the new render to the
  // page. From 3, two clicks give 5, which also shows that rendering again does not reset the
  // signal to start.
  EXPECT_EQ(page.shell.text(*button), "count 5");
  EXPECT_EQ(page.shell.query_all("button").size(), 1u);  // patched, not rebuilt
  EXPECT_TRUE(page.shell.faults().empty());
}

// --- props: field by field, callbacks re-pointed even when the render is skipped ---------

struct pickerProps {
  int value = 0;
  Callback<void(int)> onpick;
};
BOOST_DESCRIBE_STRUCT(pickerProps, (), (value, onpick))

int g_child_renders = 0;

VNode picker(const pickerProps& p) {
  // Counts renders that really ran, so a skipped one leaves the number unchanged.
  ++g_child_renders;
  // The handler captures the stored callback: it must reach the parent's newest closure.
  return el("span")
      .cls("pick")
      .on("click", [cb = p.onpick](const Event&) { cb(1); })
      .child(text(std::to_string(p.value)));
}

// Tests reach into a component through pointers like these. They point at hook storage, so they
// are usable only after the component has rendered and while its Page lives.
rx::Signal<int>* g_generation = nullptr;
rx::Signal<int>* g_value = nullptr;
std::vector<std::string> g_picks;

VNode picker_parent() {
  auto generation = use_signal<int>(0);
  auto value = use_signal<int>(7);
  // use_hook returns a reference to the copy that the component stores; the address of the local
  // signal would dangle after this call.
  g_generation = &use_hook<rx::Signal<int>>([&] { return generation; });
  g_value = &use_hook<rx::Signal<int>>([&] { return value; });
  // The number is copied into the closure below, so a recorded pick tells which render created the
  // callback that ran.
  const int gen = generation.get();
  return el("div").child(
      component(picker, pickerProps{.value = value.get(), .onpick = [gen](int x) {
                                      g_picks.push_back("gen " + std::to_string(gen) + " got " +
                                                        std::to_string(x));
                                    }}));
}

TEST(Components, SkippedRenderStillCallsTheParentsNewestClosure) {
  // Globals keep their values from one test to the next in the same process, so they are cleared
  // before the page renders.
  g_child_renders = 0;
  g_picks.clear();
  Page page(component(picker_parent));
  EXPECT_EQ(g_child_renders, 1);
  g_generation->set(1);  // the parent renders with a new closure, same value
  page.settle();
  EXPECT_EQ(g_child_renders, 1);  // skipped: only the callback differs
  page.shell.click(".pick");
  // The click handler was built in the only child render, when the callback still said "gen 0".
  // Hearing "gen 1" means that the stored callback was re-pointed underneath it.
  EXPECT_EQ(g_picks, (std::vector<std::string>{"gen 1 got 1"}));
  g_value->set(8);  // a value differs: the child renders
  page.settle();
  EXPECT_EQ(g_child_renders, 2);
  EXPECT_EQ(page.shell.text(*page.shell.query(".pick")), "8");
}

TEST(Props, ComparedFieldByFieldWithCallbacksRepointed) {
  pickerProps stored{1, [](int) {}};
  auto held = stored.onpick;  // as a child's closure would hold it
  int seen = 0;
  pickerProps newer{1, [&](int x) { seen = x; }};
  // The result says whether the child has to render. Here value is 1 on both sides and only the
  // callback differs, so the answer is false, but the new target is taken over.
  EXPECT_FALSE(detail::absorb_props(stored, newer));
  held(5);
  EXPECT_EQ(seen, 5);
  // After the call both handles also compare equal, so a later comparison does not see a
  // difference in them.
  EXPECT_TRUE(newer.onpick == stored.onpick);
  pickerProps differs{2, [](int) {}};
  EXPECT_TRUE(detail::absorb_props(stored, differs));
  // Signals compare by identity, not by value.
  struct SigProps {
    rx::Signal<int> s;
  };
  // Both hold 1, so a comparison by value could not tell them apart. x and y share a, while z
  // refers to b.
  rx::Signal<int> a(1), b(1);
  SigProps x{a}, y{a}, z{b};
  // SigProps has no field description, so the signals are passed directly instead of the struct.
  EXPECT_FALSE(detail::absorb_props(x.s, y.s));
  EXPECT_TRUE(detail::absorb_props(x.s, z.s));
}

// --- effects in a component: after the render, in hook order, peeks do not re-run -------

std::vector<std::string> g_effects;
rx::Signal<int>* g_read = nullptr;
rx::Signal<int>* g_peeked = nullptr;

VNode effect_child() {
  // Reads no signal, so nothing makes it run a second time.
  use_effect([] { g_effects.push_back("child"); });
  return el("i");
}

VNode effect_app() {
  auto read = use_hook<rx::Signal<int>>([] { return rx::Signal<int>(0); });
  auto peeked = use_hook<rx::Signal<int>>([] { return rx::Signal<int>(0); });
  g_read = &use_hook<rx::Signal<int>>([&] { return read; });
  g_peeked = &use_hook<rx::Signal<int>>([&] { return peeked; });
  // get() inside the effect subscribes the effect, not the component; peek() in the next one
  // subscribes nothing.
  use_effect([read] { g_effects.push_back("first " + std::to_string(read.get())); });
  use_effect([peeked] { g_effects.push_back("second " + std::to_string(peeked.peek())); });
  // Stands after both use_effect calls yet comes first in the expected list, which shows that
  // registering an effect does not run it.
  g_effects.push_back("render");
  return el("div").child(component(effect_child));
}

TEST(Components, EffectsRunAfterTheRenderInHookOrder) {
  g_effects.clear();
  Page page(component(effect_app));
  // The child's effect follows those of its parent, although the child is rendered from the
  // parent's result.
  EXPECT_EQ(g_effects, (std::vector<std::string>{"render", "first 0", "second 0", "child"}));
  g_effects.clear();
  g_peeked->set(5);
  page.settle();
  EXPECT_TRUE(g_effects.empty());
  g_read->set(1);
  // Setting the same value again before the loop runs must not add a second run. "render" is
  // missing from the expected list too, as the component itself reads neither signal.
  g_read->set(1);
  page.settle();
  EXPECT_EQ(g_effects, (std::vector<std::string>{"first 1"}));
}

// --- keyed children: random reorders, the page equals a fresh render, moves minimal ------

std::vector<int>* g_keys = nullptr;
// g_keys is a plain pointer that nothing observes. A test points it at the new list first and then
// sets this signal to make the list render.
rx::Signal<int>* g_bump = nullptr;

// Read on every render, so it has to be set before a Page is built.
bool g_fragments = false;

// Item k: one li, or (with g_fragments) a keyed fragment of k % 3 items, an empty one too.
VNode keyed_item(int k) {
  auto li = [k](int part) {
    return el("li")
        .attr("data-k", std::to_string(k))
        .child(text("item " + std::to_string(k) + "." + std::to_string(part)));
  };
  // The key belongs to the item as a whole: on the li itself here, on the fragment below, whose
  // parts carry no keys of their own.
  if (!g_fragments) return li(0).with_key(std::to_string(k));
  std::vector<VNode> parts;
  // Item 3 gives no li, item 4 gives one and item 5 gives two, so groups of different sizes change
  // places.
  for (int i = 0; i < k % 3; ++i) parts.push_back(li(i));
  return fragment(std::move(parts)).with_key(std::to_string(k));
}

VNode keyed_list() {
  auto bump = use_signal<int>(0);
  g_bump = &use_hook<rx::Signal<int>>([&] { return bump; });
  // The value is not used; reading it subscribes this component to the signal.
  bump.get();
  VNode ul = el("ul");
  ul.child(el("li").cls("head"));  // an unkeyed neighbour before the list…
  // The items sit in a fragment of their own, so keyed children are not mixed with the unkeyed
  // head and tail.
  VNode items = fragment({});
  for (int k : *g_keys) items.child(keyed_item(k));
  ul.child(std::move(items));
  ul.child(el("li").cls("tail"));  // …and after it
  return ul;
}

// Length of the longest strictly increasing subsequence, where best[i] is the longest one ending
// at i. For {2, 0, 1, 3} best becomes {1, 1, 2, 3} and the result is 3; an empty list gives 0. The
// quadratic form is enough for at most 20 items.
std::size_t lis_length(const std::vector<std::size_t>& a) {
  std::vector<std::size_t> best(a.size(), 1);
  std::size_t out = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j)
      if (a[j] < a[i]) best[i] = std::max(best[i], best[j] + 1);
    out = std::max(out, best[i]);
  }
  return out;
}

// The parameter chooses plain items (false) or keyed fragments (true).
class KeyedChildren : public ::testing::TestWithParam<bool> {};

TEST_P(KeyedChildren, RandomReordersPatchToTheFreshPageWithMinimalMoves) {
  g_fragments = GetParam();
  // The fixed seed repeats the same lists on each run, so a round number in a failure can be
  // reproduced.
  std::mt19937 rng(2026);
  for (int round = 0; round < 200; ++round) {
    auto random_list = [&] {
      // Shuffling 30 distinct keys and keeping the first 0 to 20 gives lists without duplicates.
      // Two such lists usually overlap in part, so a round can mix inserts, removals and moves,
      // and either list may be empty.
      std::vector<int> pool(30);
      for (int i = 0; i < 30; ++i) pool[static_cast<std::size_t>(i)] = i;
      std::shuffle(pool.begin(), pool.end(), rng);
      pool.resize(std::uniform_int_distribution<std::size_t>(0, 20)(rng));
      return pool;
    };
    std::vector<int> before = random_list(), after = random_list();
    // Mounting renders at once, so the list has to be in place before the Page is built.
    g_keys = &before;
    Page page(component(keyed_list));
    // Remember which page nodes hold which key, to see that kept items keep their node.
    std::map<std::string, NodeId> node_of;  // by text: each item part is unique
    for (auto id : page.shell.query_all("li[data-k]")) node_of[page.shell.text(id)] = id;
    // Clears what mounting counted, so that the figures below belong to the reorder alone.
    page.root->reset_stats();
    g_keys = &after;
    g_bump->set(1);
    page.settle();
    // Taken before the fresh page is built, since its constructor installs its own loop and log
    // sink.
    const std::string patched = page.shell.html();
    // Minimal moves: kept items minus the longest run already in order.
    std::vector<std::size_t> old_positions;
    for (int k : after)
      if (auto it = std::find(before.begin(), before.end(), k); it != before.end())
        old_positions.push_back(static_cast<std::size_t>(it - before.begin()));
    // For before {5, 7, 9} and after {9, 5, 7} the old positions are {2, 0, 1}. The longest rising
    // run is 0, 1, so 3 - 2 = 1 move: only 9 changes place. A fragment counts as one move, however
    // many li it holds.
    EXPECT_EQ(page.root->stats().moves, old_positions.size() - lis_length(old_positions))
        << "round " << round;
    for (auto id : page.shell.query_all("li[data-k]")) {
      // Items that are new in this round are not in the map and are passed over; kept ones must
      // still have the same node id.
      const auto it = node_of.find(page.shell.text(id));
      if (it != node_of.end()) {
        EXPECT_EQ(it->second, id) << "round " << round;
      }
    }
    EXPECT_TRUE(page.shell.faults().empty());
    // g_keys still points at after, so this page renders the new list from nothing, with no
    // patching involved.
    Page fresh(component(keyed_list));
    ASSERT_EQ(patched, fresh.shell.html()) << "round " << round;
  }
  // KeyedDuplicates uses the same list without setting the flag and expects plain items.
  g_fragments = false;
}

INSTANTIATE_TEST_SUITE_P(PlainAndFragments, KeyedChildren, ::testing::Bool());

TEST(KeyedDuplicates, SurviveWithAWarning) {
  // Key 2 appears twice in both lists, and key 1 goes from one to two, so duplicates are both
  // matched and added.
  std::vector<int> before{1, 2, 2, 3}, after{2, 3, 2, 1, 1};
  g_keys = &before;
  Page page(component(keyed_list));
  g_keys = &after;
  g_bump->set(1);
  page.settle();
  Page fresh(component(keyed_list));
  // With duplicates only the resulting page is compared; which node serves which copy is left
  // open.
  EXPECT_EQ(page.shell.html(), fresh.shell.html());
  EXPECT_TRUE(std::any_of(page.logged.begin(), page.logged.end(),
                          [](auto& l) { return l.find("duplicate keys") != std::string::npos; }));
}

// --- placeholders keep siblings in place ---------------------------------------------

rx::Signal<bool>* g_show = nullptr;

VNode toggling() {
  auto show = use_signal<bool>(false);
  g_show = &use_hook<rx::Signal<bool>>([&] { return show; });
  return el("div")
      .child(el("b").cls("first"))
      .child(when(show.get(), [] { return el("em").cls("middle"); }))
      .child(el("b").cls("last"));
}

TEST(Components, PlaceholderKeepsTheSiblingsInPlace) {
  Page page(component(toggling));
  // Kept to compare later: the sibling after the gap must remain the same node, not an equal new
  // one.
  auto last = page.shell.query(".last");
  g_show->set(true);
  page.settle();
  EXPECT_EQ(page.shell.html(),
            "<div><b class=\"first\"></b><em class=\"middle\"></em><b class=\"last\"></b></div>");
  EXPECT_EQ(page.shell.query(".last"), last);  // untouched
  g_show->set(false);
  page.settle();
  // The hidden child leaves an empty comment node that holds its place between the two siblings.
  EXPECT_EQ(page.shell.html(), "<div><b class=\"first\"></b><!----><b class=\"last\"></b></div>");
}

// --- a component rendering a fragment, re-rendered on its own between neighbours ---------

rx::Signal<int>* g_count = nullptr;

VNode pair_of_columns() {
  auto count = use_signal<int>(1);
  g_count = &use_hook<rx::Signal<int>>([&] { return count; });
  std::vector<VNode> cols;
  // get() in the loop condition subscribes this component alone, so a new count renders it without
  // fragment_host.
  for (int i = 0; i < count.get(); ++i) cols.push_back(el("col").attr("n", std::to_string(i)));
  return fragment(std::move(cols));
}

VNode fragment_host() {
  return el("div").child(el("b")).child(component(pair_of_columns)).child(el("i"));
}

TEST(Components, FragmentGrowsAndShrinksInPlace) {
  Page page(component(fragment_host));
  // From the initial 1 this grows to 3, empties, fills again from nothing and shrinks to 1.
  for (int n : {3, 0, 2, 1}) {
    g_count->set(n);
    page.settle();
    std::string cols;
    for (int i = 0; i < n; ++i) cols += "<col n=\"" + std::to_string(i) + "\"></col>";
    // The comment node closes the fragment at every count, not just at 0, so it marks where
    // further columns go even when none are left.
    EXPECT_EQ(page.shell.html(), "<div><b></b>" + cols + "<!----><i></i></div>") << n;
  }
  EXPECT_TRUE(page.shell.faults().empty());
}

// --- tasks: cancelled by unmounting, never continue -------------------------------------

std::vector<std::string> g_task_log;

VNode waiter() {
  // The lambda captures nothing, so the coroutine does not depend on the lambda object once it has
  // started.
  use_task([]() -> task::Task<void> {
    g_task_log.push_back("started");
    co_await task::sleep(1s);
    g_task_log.push_back("continued");
  });
  use_drop([] { g_task_log.push_back("dropped"); });
  return el("p").cls("waiter");
}

VNode waiter_host() {
  // Shares g_show with the placeholder test; each host points it at its own signal when it
  // renders.
  auto show = use_signal<bool>(true);
  g_show = &use_hook<rx::Signal<bool>>([&] { return show; });
  return el("div").child(when(show.get(), [] { return component(waiter); }));
}

TEST(Tasks, CancelledByUnmountingNeverRunsItsContinuation) {
  g_task_log.clear();
  Page page(component(waiter_host));
  // Gives the task a turn to reach its sleep, which then waits for the manual clock.
  page.settle();
  EXPECT_EQ(g_task_log, (std::vector<std::string>{"started"}));
  g_show->set(false);
  page.settle();
  EXPECT_FALSE(page.shell.query(".waiter"));
  // Well past the one-second sleep: a task that was still alive would add "continued" here.
  page.loop.advance(5s);
  EXPECT_EQ(g_task_log, (std::vector<std::string>{"started", "dropped"}));
}

// --- events: prevent and stop are the page's rules --------------------------------------

std::vector<std::string> g_heard;

VNode nested_buttons() {
  return el("div")
      .cls("outer")
      .on("click", [](const Event&) { g_heard.push_back("outer"); })
      .child(el("span")
                 .cls("stopper")
                 .on("click", [](const Event&) { g_heard.push_back("stopper"); },
                     {.prevent = true, .stop = true})
                 .child(el("i").cls("inner")))
      .child(el("span").cls("plain").on("click", [](const Event&) { g_heard.push_back("plain"); }));
}

TEST(Events, PreventAndStopFollowTheListenRules) {
  g_heard.clear();
  Page page(component(nested_buttons));
  auto a = page.shell.click(".inner");
  EXPECT_TRUE(a.default_prevented);
  // .inner has no handler of its own. The click rises to the stopper, which prevents the default
  // action and stops it, so outer is not reached.
  EXPECT_EQ(a.delivered, 1u);
  auto b = page.shell.click(".plain");
  EXPECT_FALSE(b.default_prevented);
  // Without those options the click is delivered to .plain and then to outer, from the inside out.
  EXPECT_EQ(b.delivered, 2u);
  EXPECT_EQ(g_heard, (std::vector<std::string>{"stopper", "plain", "outer"}));
}

// --- mounted elements, measurements and scripts -----------------------------------------

rx::Signal<double>* g_width = nullptr;

VNode measured() {
  auto width = use_signal<double>(0);
  g_width = &use_hook<rx::Signal<double>>([&] { return width; });
  // Taken during the render, because the mounted handler runs later, outside it. Spawning in this
  // scope ties the measuring task to the component's life.
  auto scope = &component_scope();
  return el("div")
      .cls("box")
      .mounted([width, scope](Element e) {
        // The element and the signal are passed as parameters, which a coroutine copies into its
        // frame. Captures would vanish with this temporary lambda while the task still waits for
        // the rect.
        task::spawn(*scope, [](Element el, rx::Signal<double> w) -> task::Task<void> {
          auto r = co_await el.rect();
          // -1 shows in the text when there is no rect, which sets a failed measurement apart from
          // the initial 0.
          w.set(r ? r->width : -1);
        }(e, width));
      })
      .resized([width](const Event& ev) { width.set(ev.data.width); })
      .child(text(std::to_string(static_cast<int>(width.get()))));
}

TEST(Page, MountedElementIsMeasuredAndResizesArrive) {
  Page page(component(measured));
  // Set after mounting but before the loop runs, so the waiting measurement already finds this
  // size.
  page.shell.set_rect(".box", {0, 0, 120, 40});
  page.settle();  // the mounted handler's task measures on the next turn
  auto box = *page.shell.query(".box");
  EXPECT_EQ(page.shell.text(box), "120");
  page.shell.ready(1);
  page.shell.reload();  // a crashed page comes back: the tree is sent again, same numbers
  page.settle();
  // The node keeps its id across the reload, so handles taken before it stay usable.
  EXPECT_EQ(page.shell.query(".box"), box);
  EXPECT_EQ(page.shell.text(box), "120");
  EXPECT_TRUE(page.shell.faults().empty());
  // As with click(), the new text is expected without a settle() in between.
  EXPECT_TRUE(page.shell.resize(box, 300, 50));
  EXPECT_EQ(page.shell.text(box), "300");
  // The generation stands at 2 after one ready() and one reload().
  EXPECT_EQ(page.root->page_generation().peek(), 2u);
}

TEST(Page, ScriptsAnswerFromTheTableAndErrorsAreLoggedWithLimits) {
  Page page(component(counter_app));
  // Registered under the bare function name; the script evaluated below calls it as
  // window.getScroll().
  page.shell.set_script_answer("getScroll", std::string("{\"y\":12}"));
  std::vector<std::string> answers;
  rx::Scope scope;
  // The lambda outlives its task: a coroutine keeps only a pointer to its captures.
  auto body = [&]() -> task::Task<void> {
    auto a = co_await page.root->eval_value("window.getScroll()");
    answers.push_back(a ? *a : "error " + a.error());
    // Nothing is registered for this one, so the result carries an error instead of leaving the
    // task waiting.
    auto b = co_await page.root->eval_value("unknownThing()");
    answers.push_back(b ? *b : "error " + b.error());
  };
  task::spawn(scope, body());
  page.settle();
  EXPECT_EQ(answers, (std::vector<std::string>{"{\"y\":12}", "error no answer"}));
  page.logged.clear();
  for (int i = 0; i < 5; ++i) page.shell.page_error("boom", "app.js:1");
  // The same error five times is logged three times. The different one after it still gets through
  // as the fourth entry, so earlier repeats do not silence new errors.
  EXPECT_EQ(page.logged.size(), 3u);
  page.shell.page_error(std::string(5000, 'x'), std::string(500, 'y'));
  ASSERT_EQ(page.logged.size(), 4u);
  // The message and its source come to 5500 characters, so both cannot have been logged in full.
  EXPECT_LT(page.logged.back().size(), 2300u);
}

TEST(Page, ScriptChannelsCarryMessagesBothWays) {
  Page page(component(counter_app));
  auto ch = page.root->open_channel();
  std::vector<std::string> got;
  // Declared after ch and got, so it is destroyed before them. The receiving task is still waiting
  // for a message when the test ends and refers to both.
  rx::Scope scope;
  task::spawn(
      scope,
      [](task::Receiver<std::string>& rx, std::vector<std::string>& out) -> task::Task<void> {
        while (auto m = co_await rx.recv()) out.push_back(*m);
      }(ch.messages, got));
  page.settle();
  page.shell.channel_message(ch.id, "[1,2]");
  // Nobody opened a channel with this id; the message must not turn up in got.
  page.shell.channel_message(ch.id + 100, "\"nobody\"");
  page.settle();
  // The payload is JSON text, so a string brings its own double quotes.
  page.root->send_to_channel(ch.id, "\"hi\"");
  EXPECT_EQ(got, (std::vector<std::string>{"[1,2]"}));
  ASSERT_EQ(page.shell.channel_sends().size(), 1u);
  EXPECT_EQ(page.shell.channel_sends()[0].json, "\"hi\"");
}

// --- contexts by type, provided above and inside the tree ------------------------------

struct Theme {
  std::string name;
};

VNode themed_leaf() {
  // Returns null when no Theme is provided, whereas use_context on the next line requires its
  // value.
  const Theme* theme = try_use_context<Theme>();
  const int scale = use_context<int>();
  return el("span").cls("leaf").child(
      text((theme ? theme->name : std::string("none")) + " " + std::to_string(scale)));
}

VNode themed_app() {
  // Provided in this component's own scope, where the child finds it on the way up; the int comes
  // from further up, at the root.
  use_context_provider<Theme>([] { return Theme{"dark"}; });
  return el("div").child(component(themed_leaf));
}

TEST(Components, ContextsAreFoundByTypeUpTheTree) {
  Page with(component(themed_app), [](Root& r) { r.scope().provide(2); });
  EXPECT_EQ(with.shell.text(*with.shell.query(".leaf")), "dark 2");
  Page without(component(themed_leaf), [](Root& r) { r.scope().provide(1); });
  EXPECT_EQ(without.shell.text(*without.shell.query(".leaf")), "none 1");
  // A required context that nobody provides is a programming fault: logged, nothing shown.
  Page missing(component(themed_leaf));
  EXPECT_FALSE(missing.shell.query(".leaf"));
  EXPECT_TRUE(std::any_of(missing.logged.begin(), missing.logged.end(),
                          [](auto& l) { return l.find("no context") != std::string::npos; }));
}

// --- hooks by call order ----------------------------------------------------------------

rx::Signal<bool>* g_flip = nullptr;

VNode unruly() {
  auto flip = use_signal<bool>(false);
  g_flip = &use_hook<rx::Signal<bool>>([&] { return flip; });
  // The first render has an int signal as its third hook. Once flip is true, the third call asks
  // for a string signal, and stored state of the wrong type would be read if the order were not
  // checked.
  if (flip.get()) use_signal<std::string>("late");  // a hook that is not always called
  use_signal<int>(1);
  return el("p").cls("unruly");
}

TEST(Components, HooksOutOfOrderAreCaughtNotMisread) {
  Page page(component(unruly));
  g_flip->set(true);
  page.settle();
  EXPECT_TRUE(std::any_of(page.logged.begin(), page.logged.end(), [](auto& l) {
    return l.find("hooks called in a different order") != std::string::npos;
  }));
}

// --- security baseline ------------------------------------------------------------------

const char* const kMarkup = "<img src=x onerror=alert(1)><script>alert(2)</script>";

// Only the title and the text may reach the page. The attribute in capitals requires a name check
// that ignores case, and the space before "javascript:" requires one that skips leading blanks, as
// browsers do with URLs.
VNode hostile() {
  return el("div")
      .cls("hostile")
      .attr("title", kMarkup)
      .attr("onclick", "alert(3)")
      .attr("ONMOUSEOVER", "alert(4)")
      .attr("href", " javascript:alert(5)")
      .prop("innerHTML", wire::prop::Text{kMarkup})
      .child(text(kMarkup))
      .child(el("script").child(text("alert(6)")));
}

TEST(Security, MarkupInStateStaysTextAndHandlerAttributesAreRefused) {
  Page page(component(hostile));
  auto div = *page.shell.query(".hostile");
  EXPECT_EQ(page.shell.text(div), kMarkup);  // one text node, shown as written
  EXPECT_EQ(page.shell.query_all("img").size(), 0u);
  EXPECT_EQ(page.shell.query_all("script").size(), 0u);
  // An attribute value is not parsed as markup, so the title is kept exactly as written.
  EXPECT_EQ(page.shell.attribute(div, "title"), std::string(kMarkup));
  EXPECT_FALSE(page.shell.attribute(div, "onclick"));
  EXPECT_FALSE(page.shell.attribute(div, "ONMOUSEOVER"));
  EXPECT_FALSE(page.shell.attribute(div, "href"));
  EXPECT_FALSE(page.shell.property(div, "innerHTML"));
  // The five are onclick, ONMOUSEOVER, href, innerHTML and the script element. Each is left out on
  // its own, and the rest of the element still renders.
  EXPECT_EQ(page.root->stats().refused, 5u);
  EXPECT_TRUE(page.shell.faults().empty());
}

}  // namespace
}  // namespace ui::shell
