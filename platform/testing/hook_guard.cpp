// Linked into every test program: a program fails when one of its tests rendered a component
// that called a different number of hooks from one render to the next. The UI framework counts
// such renders (`cv_ui_hook_faults`); a program without the framework has no counter.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

extern "C" std::uint64_t cv_ui_hook_faults() __attribute__((weak));

namespace {

std::uint64_t faults_now() { return cv_ui_hook_faults ? cv_ui_hook_faults() : 0; }

// The tests during which the count rose, and the count when the program started.
std::string g_offenders;
std::uint64_t g_at_start = 0;

class Watch : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { before_ = faults_now(); }
  void OnTestEnd(const testing::TestInfo& info) override {
    if (faults_now() == before_) return;
    if (!g_offenders.empty()) g_offenders += ", ";
    g_offenders += std::string(info.test_suite_name()) + "." + info.name();
  }
  std::uint64_t before_ = 0;
};

class Guard : public testing::Environment {
  void SetUp() override { g_at_start = faults_now(); }
  void TearDown() override {
    const std::uint64_t rose = faults_now() - g_at_start;
    if (rose == 0) return;
    ADD_FAILURE() << rose << " render(s) of a component called a different number of hooks "
                  << "than its first render (a hook called only sometimes), in: "
                  << (g_offenders.empty() ? std::string("no single test") : g_offenders);
  }
};

const bool g_registered = [] {
  testing::AddGlobalTestEnvironment(new Guard);
  testing::UnitTest::GetInstance()->listeners().Append(new Watch);
  return true;
}();

}  // namespace
