// The stepper's shown text, typing rules and buttons, on the fake page.
#include "shared-ui/src/components/stepper/stepper.hpp"

#include <gtest/gtest.h>

#include "shared-ui/src/testing/page.hpp"

namespace shared_ui::components::stepper {
namespace {

using namespace ui::vdom;
using testing::Page;

TEST(StepperText, FixedDecimalsWithoutTrailingZerosOrNegativeZero) {
  struct Case {
    double v;
    std::uint16_t d;
    const char* want;
  };
  const Case cases[] = {{12.5, 2, "12.5"},         {3, 0, "3"},     {10, 1, "10"},
                        {1234.5678, 2, "1234.57"}, {-0.04, 1, "0"}, {0.125, 2, "0.12"},
                        {-2.5, 0, "-2"},           {100, 0, "100"}, {-0.0, 3, "0"}};
  for (const auto& c : cases) EXPECT_EQ(shown_text(c.v, c.d, false), c.want) << c.v << "/" << c.d;
  EXPECT_EQ(shown_text(5, 1, true), "");
}

TEST(StepperText, OnlyWholeDecimalNumbersParse) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"42", 42},       {"-1.5", -1.5}, {"+3", 3},   {"1e3", 1000}, {".5", 0.5}, {"+5", 5},
      {"1e+5", 100000}, {"1E-2", 0.01}, {"", {}},    {" 4", {}},    {"4 ", {}},  {"abc", {}},
      {"4x", {}},       {"inf", {}},    {"nan", {}}, {"--1", {}},   {"++1", {}}, {"+-1", {}},
      {"1e+", {}},      {"1e++5", {}},  {"1+5", {}}, {"1e5+", {}}};
  for (const auto& [t, want] : cases) EXPECT_EQ(parse_number(t), want) << t;
}

struct Fixture : ::testing::Test {
  static inline std::vector<double> got;
  static inline double value = 0;
  static inline bool disabled = false;
  static VNode app() {
    return component(default_stepper,
                     default_stepperPropsWithOwner{.value = value,
                                                   .step = 10,
                                                   .decimals = 1,
                                                   .onchange = [](double v) { got.push_back(v); },
                                                   .disabled = disabled});
  }
  void SetUp() override {
    got.clear();
    value = 0;
    disabled = false;
  }
  wire::EventData with_value(std::string v, std::string key = {}) {
    wire::EventData d;
    d.value = std::move(v);
    d.key = std::move(key);
    return d;
  }
};
using Stepper = Fixture;

TEST_F(Stepper, ButtonsStepWithoutBoundsAndDisabledDoesNothing) {
  Page page(component(app));
  page.shell.click(".stepper-button-left button");
  page.shell.click(".stepper-button-right button");
  EXPECT_EQ(got, (std::vector<double>{-10, 10}));
  EXPECT_EQ(page.attr("input.stepper", "step"), "10");
  EXPECT_EQ(page.attr("div.stepper-wrapper", "class"), "horizontal stepper-wrapper  ");

  disabled = true;
  Page off(component(app));
  off.shell.click(".stepper-button-right button");
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(off.attr("div.stepper-wrapper", "class"), "horizontal stepper-wrapper disabled ");
  EXPECT_EQ(off.attr("input.stepper", "disabled"), "");
}

TEST_F(Stepper, TypedTextCommitsOnEnterChangeOrLeavingAndLeavingRestoresTheShownText) {
  Page page(component(app));
  const auto field = page.q("input.stepper");
  page.shell.dispatch(field, "input", with_value("42"));
  page.shell.dispatch(field, "keydown", with_value("42", "Enter"));
  page.shell.dispatch(field, "change", with_value("42"));
  EXPECT_EQ(got, (std::vector<double>{42, 42}));  // Enter, then the platform's change

  page.shell.dispatch(field, "input", with_value("4x"));
  page.shell.dispatch(field, "focusout");
  EXPECT_EQ(got.size(), 2u) << "not a number: no callback";
  const auto& scripts = page.shell.scripts();
  ASSERT_FALSE(scripts.empty());
  EXPECT_NE(scripts.back().find("el.value = \"0\""), std::string::npos) << scripts.back();

  // A composing Enter commits nothing; the pending text stays for the next commit.
  auto composing = with_value("7", "Enter");
  composing.composing = true;
  page.shell.dispatch(field, "input", with_value("7"));
  page.shell.dispatch(field, "keydown", composing);
  EXPECT_EQ(got.size(), 2u);
  page.shell.dispatch(field, "focusout");
  EXPECT_EQ(got.back(), 7);
}

TEST_F(Stepper, ANewValueIsPushedOnlyIntoAnUnfocusedFieldAndIdsAreDistinct) {
  Page page(component(+[] { return el("div").child(app()).child(app()); }));
  auto ids = page.shell.query_all("input.stepper");
  ASSERT_EQ(ids.size(), 2u);
  const auto a = *page.shell.attribute(ids[0], "id"), b = *page.shell.attribute(ids[1], "id");
  EXPECT_EQ(a.rfind("stepper-input-", 0), 0u);
  EXPECT_EQ(std::stoi(b.substr(14)), std::stoi(a.substr(14)) + 1);
  const auto& last = page.shell.scripts().back();
  EXPECT_NE(last.find("el !== document.activeElement"), std::string::npos);
  EXPECT_NE(last.find("\"0\""), std::string::npos);
}

}  // namespace
}  // namespace shared_ui::components::stepper
