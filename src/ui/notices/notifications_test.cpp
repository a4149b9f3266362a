// The notice list and the bell on the fake page on the manual clock, and the offers' buttons
// against the engine link's fake connection.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/ui/app/stores/top_menus.hpp"
#include "src/ui/connection/testing/stores_desk.hpp"
#include "src/ui/notices/notifications.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::notices {
namespace {

using namespace std::chrono_literals;
using namespace ui::vdom;
using connection::testing::StoresDesk;

// Equality looks at the notices alone, so two props that differ only in menus or engine count as
// equal.
struct bell_hostProps {
  Notices notices;
  app::stores::TopMenus menus;
  connection::Engine engine;
  bool operator==(const bell_hostProps& o) const { return notices == o.notices; }
};
// The stores are provided as contexts before the child is returned, so the bell finds them by type
// as it would under the real root.
VNode bell_host(const bell_hostProps& p) {
  use_context_provider<Notices>([&] { return p.notices; });
  use_context_provider<app::stores::TopMenus>([&] { return p.menus; });
  use_context_provider<connection::Engine>([&] { return p.engine; });
  return component(notifications);
}

// The bell alone on the side page with the stores the root would hand it.
struct Bell : StoresDesk {
  // A reference, not a copy: when a test assigns a new FakeShell to side, every helper below reads
  // the new page.
  shell::FakeShell& page = side;
  app::stores::TopMenus menus;
  void mount_bell() {
    // The stores are read out of values, so the desk has to be started before this is called.
    mount_side(component(bell_host, bell_hostProps{values->notices, menus, values->engine}));
  }
  void flush() { settle(); }
  // Flushes after the offer, so the badge, toast and rows can be read straight after the call.
  void post(std::string text, std::uint8_t level = kWarning) {
    values->notices.offer(level, std::move(text));
    flush();
  }
  // Nullopt means that the page has no badge element at all, which is how the tests tell "no
  // badge" from a badge with some text.
  std::optional<std::string> badge() {
    auto b = page.query(".notification-badge");
    return b ? std::optional(page.text(*b)) : std::nullopt;
  }
  std::optional<std::string> toast() {
    auto t = page.query(".notification-toast .label");
    return t ? std::optional(page.text(*t)) : std::nullopt;
  }
  // The rows' texts, each with " *" when marked unseen.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (auto r : page.query_all(".notification-row")) {
      const auto cls = page.attribute(r, "class").value_or("");
      std::string t;
      // A row without a text child gives an empty string instead of being skipped, so indexes into
      // the result match the rows on the page.
      for (auto c : page.children(r))
        if (page.attribute(c, "class") == "cv-notice-text") t = page.text(c);
      out.push_back(t + (cls.find("notification-unseen") != std::string::npos ? " *" : ""));
    }
    return out;
  }
  // Sets the menu store directly instead of clicking the bell. The flush lets the component react
  // to the change before the test looks.
  void open(bool on) {
    menus.notices.set(on);
    flush();
  }
};

TEST_F(Bell, TheListNumbersFromOneOnAfterClearAndKeepsTheNewest200) {
  start();
  // A list apart from the desk's own, so nothing else adds to its numbering. Offering and clearing
  // work through a const Notices.
  const Notices n;
  n.offer(kInfo, "one");
  n.offer(kWarning, "");
  EXPECT_EQ(n.list().peek()[0].seq, 1u);
  EXPECT_EQ(n.list().peek()[1].seq, 2u);
  EXPECT_EQ(n.list().peek()[1].text, "") << "an empty text is a notice too";
  n.clear();
  n.offer(kInfo, "three");
  EXPECT_EQ(n.list().peek().size(), 1u);
  EXPECT_EQ(n.list().peek()[0].seq, 3u);
  // The list holds "three" with number 3, so 200 more make 201 and "three" drops out. What remains
  // runs from "0" with number 4 to "199" with number 203.
  for (int i = 0; i < 200; ++i) n.offer(kInfo, std::to_string(i));
  const auto& l = n.list().peek();
  ASSERT_EQ(l.size(), kMaxNotices);
  EXPECT_EQ(l.front().text, "0") << "the 201st posted dropped the first";
  EXPECT_EQ(l.back().text, "199");
  for (std::size_t i = 1; i < l.size(); ++i) EXPECT_EQ(l[i].seq, l[i - 1].seq + 1);
}

TEST(NoticeTime, ANoticeKeepsItsWallClockTimeWhenTheZoneChanges) {
  // In a child: the time zone is the process's.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    rx::bind_ui_thread();
    const Notices n;
    n.offer(kInfo, "then");
    const Notice got = n.list().peek().back();
    const std::time_t t = std::chrono::system_clock::to_time_t(got.at);
    std::tm berlin{};
    localtime_r(&t, &berlin);
    char want[16];
    // The expected text is fixed while Berlin is still the zone. HH:MM:SS takes 8 characters and
    // the terminator, which fits the 16.
    std::strftime(want, sizeof want, "%H:%M:%S", &berlin);
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    std::tm tokyo{};
    localtime_r(&t, &tokyo);
    // Guards against a pass that proves nothing: if the zone change had no effect, both hours
    // would be equal and any formatting would match. Tokyo is 7 or 8 hours ahead of Berlin, so
    // with both zones in force the hours differ.
    const bool moved = tokyo.tm_hour != berlin.tm_hour;
    // _exit skips the exit handlers and the test runner's state inherited from the parent. The
    // exit code is the only result the parent sees, so both conditions are folded into it.
    _exit(time_text(got) == want && moved ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read, so this is checked before WEXITSTATUS.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the Berlin time reads the same under Tokyo's zone";
}

TEST_F(Bell, BadgeToastAndUnseenMarksFollowTheOpenings) {
  start();
  // Posted before the bell is mounted, so that the badge can be shown to count from the mounting
  // and not from the start of the list.
  for (int i = 1; i <= 5; ++i) post("old " + std::to_string(i));
  mount_bell();
  EXPECT_FALSE(badge()) << "what was there before the bell counts as seen";
  EXPECT_FALSE(toast());

  post("a");
  post("b");
  post("c");
  EXPECT_EQ(badge(), "3");
  EXPECT_EQ(toast(), "c") << "only the newest is toasted";
  // Opening takes the badge away but keeps the marks on the three notices it counted. The rows run
  // newest first, the reverse of the store.
  open(true);
  EXPECT_FALSE(badge());
  EXPECT_EQ(rows(), (std::vector<std::string>{"c *", "b *", "a *", "old 5", "old 4", "old 3",
                                              "old 2", "old 1"}));
  // One more while open: it alone takes the mark, and no badge comes.
  post("d");
  EXPECT_FALSE(badge());
  EXPECT_EQ(rows().front(), "d *");
  // "c" was marked until "d" came: a notice that arrives while the list is open moves the mark to
  // itself.
  EXPECT_EQ(rows()[1], "c");
  open(false);

  // A seen warning's class ends in a blank; its text is text.
  post("<img src=x onerror=alert(1)>");
  open(true);
  // Row 0 is the markup notice posted while the list was closed, so row 1 is "d", a warning that
  // has been seen.
  const auto rows_now = page.query_all(".notification-row");
  EXPECT_EQ(page.attribute(rows_now[1], "class"),
            "notification-row cv-notice notification-warning ");
  EXPECT_EQ(rows().front(), "<img src=x onerror=alert(1)> *");
  // An img element here or in the toast would mean that the notice's text had been parsed as
  // markup.
  EXPECT_FALSE(page.query(".cv-notices img"));
  EXPECT_FALSE(page.query(".notification-toast img"));
  ASSERT_TRUE(page.query(".cv-notice-time"));
  // The first time on the page belongs to the newest row, while the store appends, so its
  // counterpart is the back of the list.
  EXPECT_EQ(page.text(*page.query(".cv-notice-time")),
            time_text(values->notices.list().peek().back()));

  // Clear: empty, closed, no badge; the next notice is counted and toasted as usual.
  page.click(".cv-notices-head button");
  flush();
  EXPECT_TRUE(values->notices.list().peek().empty());
  EXPECT_FALSE(menus.notices.peek());
  EXPECT_FALSE(badge());
  // Reopened because Clear also closed the list. With nothing in it the head is missing, and the
  // Clear button with it.
  open(true);
  ASSERT_TRUE(page.query(".cv-notices-empty"));
  EXPECT_EQ(page.text(*page.query(".cv-notices-empty")), "No notifications");
  EXPECT_FALSE(page.query(".cv-notices-head"));
  open(false);
  post("after");
  // Counts from the clearing: the notices posted earlier do not come back into the badge.
  EXPECT_EQ(badge(), "1");
  EXPECT_EQ(toast(), "after");
}

TEST_F(Bell, ASecondToastLastsItsOwnFourSeconds) {
  start();
  mount_bell();
  post("first");
  // With "first" posted at 0 s and "second" at 1 s, their four seconds end at 4 s and 5 s. The
  // steps below stop at 4 s, 4.999 s and 5 s.
  loop.advance(1s);
  post("second");
  EXPECT_EQ(toast(), "second");
  loop.advance(3s);
  flush();
  EXPECT_EQ(toast(), "second") << "the first's timer does not end the second";
  loop.advance(999ms);
  flush();
  EXPECT_EQ(toast(), "second");
  loop.advance(1ms);
  flush();
  EXPECT_FALSE(toast());
}

// The state the offers are measured against: a main budget of 30 ms, two groups at 10 ms, link 1,
// and strips 5 and 6. In a raise, index 0 is the main budget and index n is groups[n - 1], so 1 is
// Wedges and 2 is IEM.
proto::MixerState offer_state() {
  proto::MixerState s;
  s.budget.ms = 30;
  s.groups = {proto::DelayGroup{.name = "Wedges", .budget = {10}},
              proto::DelayGroup{.name = "IEM", .budget = {10}}};
  proto::LinkConfig link;
  link.id = 1;
  link.ins = 2;
  s.links = {link};
  proto::Strip kick, snare;
  kick.id = proto::StripId{5};
  kick.name = "Kick";
  snare.id = proto::StripId{6};
  snare.name = "Snare";
  s.strips = {kick, snare};
  return s;
}

// Without late the request changes only the link. The default link 1 exists in offer_state, while
// another number such as 9 stands for a link that has gone.
proto::LinkWant want(std::optional<std::pair<std::vector<proto::StripId>, proto::Late>> late,
                     std::uint32_t link = 1) {
  return proto::LinkWant{.link = link, .leeway = 96, .auto_ = false, .late = std::move(late)};
}

TEST(RaiseOffer, OffersWhatWouldStillChangeSomething) {
  const auto s = offer_state();
  auto in_force = s;
  // The link already has the leeway that want() asks for. That ends the whole offer, even with a
  // raise to 40 ms beside it that is still above the budget of 30.
  in_force.links[0].leeway = 96;
  auto high = s;
  high.budget.ms = 40;
  const std::vector<proto::StripId> both{proto::StripId{5}, proto::StripId{6}};
  // Ids that no strip in offer_state has.
  const std::vector<proto::StripId> gone{proto::StripId{8}, proto::StripId{9}};
  struct Case {
    const char* what;
    proto::MixerState state;
    raise_offerProps props;
    std::optional<std::string> raise;  // the raise button's label
    std::optional<std::string> late;   // the late button's label
  };
  // A raise counts only when it is above the present budget. 20 and 25 both exceed the groups' 10
  // ms and give the general label, but with 5 and 25 only IEM is left and is named. Index 7 is
  // past the two groups, so its 35 ms is held against the main 30.
  const Case cases[] = {
      {"a main raise above the budget", s, {{{0, 40.f}}, {}}, "Raise Main to 40 ms", {}},
      {"the budget already there", high, {{{0, 40.f}}, {}}, {}, {}},
      {"two groups below", s, {{{1, 20.f}, {2, 25.f}}, {}}, "Raise the budgets", {}},
      {"only group 2 below", s, {{{1, 5.f}, {2, 25.f}}, {}}, "Raise IEM to 25 ms", {}},
      {"a group past the end is the main budget", s, {{{7, 35.f}}, {}}, "Raise Main to 35 ms", {}},
      {"a link that is gone", s, {{{0, 40.f}}, want({}, 9)}, {}, {}},
      {"a change already in force", in_force, {{{0, 40.f}}, want({})}, {}, {}},
      {"a link change alone", s, {{}, want({})}, {}, {}},
      {"late by ms",
       s,
       {{}, want(std::pair{both, proto::Late{proto::late::Ms{12.5f}}})},
       {},
       "Run Kick, Snare 12.5 ms late"},
      {"late by itself",
       s,
       {{}, want(std::pair{both, proto::Late{proto::late::Auto{}}})},
       {},
       "Run Kick, Snare late"},
      {"a removed strip is left out",
       s,
       {{},
        want(std::pair{std::vector{proto::StripId{6}, proto::StripId{8}},
                       proto::Late{proto::late::Ms{20.f}}})},
       {},
       "Run Snare 20 ms late"},
      {"every strip gone",
       s,
       {{}, want(std::pair{gone, proto::Late{proto::late::Off{}}})},
       {},
       "Run  late"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = offer_of(c.props, &c.state);
    // A case that expects neither label expects no offer at all, not an offer with two empty
    // halves.
    const bool any = c.raise || c.late;
    ASSERT_EQ(got.has_value(), any);
    if (!got) continue;
    // Only the labels are compared here. The commands behind the buttons are checked by the click
    // tests below.
    EXPECT_EQ(got->raise ? std::optional(got->raise->first) : std::nullopt, c.raise);
    EXPECT_EQ(got->late ? std::optional(std::get<0>(*got->late)) : std::nullopt, c.late);
  }
  EXPECT_FALSE(offer_of({{{0, 40.f}}, {}}, nullptr)) << "no mirror, no offer";
}

// Posts one notice that carries an offer, on a connected desk, and works the buttons in its toast.
// What a click sends is read from the fake connection.
struct OfferDesk : Bell {
  void start_with_offer(Raises raise, std::optional<proto::LinkWant> then) {
    start_connected(offer_state());
    mount_bell();
    values->notices.offer(kWarning, "Too late", std::move(raise), std::move(then));
    flush();
    // Drops whatever was sent up to here, so that sent holds only what the clicks cause.
    engine_conn->sent.clear();
  }
  std::vector<std::string> offer_buttons() {
    std::vector<std::string> out;
    for (auto b : page.query_all(".notification-toast .cv-notice-offer button"))
      out.push_back(page.text(b));
    return out;
  }
  // Both buttons match the same selector, so they are told apart by position: the raise comes
  // first when there is one, and the late button is 0 when there is none.
  void click(std::size_t i) {
    const auto b = page.query_all(".notification-toast .cv-notice-offer button");
    ASSERT_LT(i, b.size());
    page.dispatch(b[i], "click");
    flush();
  }
};

TEST_F(OfferDesk, TheRaiseClickSendsTheRaisesThenTheLinks) {
  const std::vector<proto::StripId> both{proto::StripId{5}, proto::StripId{6}};
  start_with_offer({{0, 40.f}, {2, 25.f}},
                   want(std::pair{both, proto::Late{proto::late::Ms{12.5f}}}));
  EXPECT_EQ(offer_buttons(),
            (std::vector<std::string>{"Raise the budgets", "Run Kick, Snare 12.5 ms late"}));
  auto links = offer_state().links;
  links[0].leeway = 96;
  // Raise index 2 is groups[1], IEM. The command carries the whole list of groups, so Wedges has
  // to be in it unchanged.
  auto groups = offer_state().groups;
  groups[1].budget.ms = 25;
  click(0);
  EXPECT_EQ(engine_conn->sent,
            (std::vector<proto::Command>{proto::cmd::SetBudget{{40}}, proto::cmd::SetGroups{groups},
                                         proto::cmd::SetLinks{links}}));
  // The buttons stay until the engine's deltas come.
  EXPECT_EQ(offer_buttons().size(), 2u);
  engine_conn->sent.clear();
  click(1);
  // The late button sends no budget. Each strip goes out whole with its new lateness, and the link
  // change follows again because the mirror has not taken the first one yet.
  auto kick = offer_state().strips[0], snare = offer_state().strips[1];
  kick.late = snare.late = proto::Late{proto::late::Ms{12.5f}};
  EXPECT_EQ(engine_conn->sent,
            (std::vector<proto::Command>{proto::cmd::SetStrip{kick}, proto::cmd::SetStrip{snare},
                                         proto::cmd::SetLinks{links}}));
  // Once the state has the raises and the links, the offer is gone.
  auto after = offer_state();
  after.budget.ms = 40;
  after.groups = groups;
  after.links = links;
  // The strips in this state are still not late, yet the late button goes too: the link change in
  // force ends the offer as a whole.
  push(after);
  flush();
  EXPECT_TRUE(offer_buttons().empty());
}

TEST_F(OfferDesk, ARaiseWithoutLinksSendsItsCommandsAndARefusalSendsNothing) {
  start_with_offer({{0, 40.f}}, std::nullopt);
  ASSERT_EQ(offer_buttons(), (std::vector<std::string>{"Raise Main to 40 ms"}));
  click(0);
  EXPECT_EQ(engine_conn->sent, (std::vector<proto::Command>{proto::cmd::SetBudget{{40}}}));

  // A link change the engine would refuse (its leeway out of range): one warning, nothing sent.
  TearDown();
  SetUp();
  // Gives the second half an empty page, so the first offer's toast cannot be found by the
  // queries. The bell is mounted on it again by start_with_offer.
  side = shell::FakeShell();
  // With no raise in the offer, the late button is the only one and has index 0.
  auto bad = want(std::pair{std::vector{proto::StripId{5}}, proto::Late{proto::late::Auto{}}});
  bad.leeway = 1;
  start_with_offer({}, bad);
  // Counted after the offer was posted, so "Too late" is included and the difference is the
  // refusal's warning alone.
  const auto before = values->notices.list().peek().size();
  click(0);
  EXPECT_TRUE(engine_conn->sent.empty());
  const auto& list = values->notices.list().peek();
  ASSERT_EQ(list.size(), before + 1);
  EXPECT_EQ(list.back().level, kWarning);
  // The warning carries no offer of its own, so it brings no buttons.
  EXPECT_TRUE(list.back().raise.empty());
  EXPECT_FALSE(list.back().then);
}

}  // namespace
}  // namespace ui::notices
