// An engine a test starts is judged at its stop with the test's own sanitizer variables: the
// stand-in with a planted data race fails its test under ThreadSanitizer and passes elsewhere.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "src/engine/testing/engine_process.hpp"

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

namespace engine::test {
namespace {

TEST(EngineChild, ARaceInAnEngineFailsItsTestUnderThreadSanitizer) {
  EngineProcess engine("planted-race");
  ASSERT_TRUE(engine.spawn(CV_PLANTED_RACE));
  // Halting on the report ends it before its line; without halting it goes on to its line.
  ASSERT_TRUE(wait_for([&] {
    return engine.logged("raced count=") > 0 || engine.logged("ThreadSanitizer: data race") > 0;
  })) << engine.log();
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    EXPECT_TRUE(engine.stop());
  }
  if (kThreadSanitizer) {
    ASSERT_EQ(failures.size(), 1) << engine.log();
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find("the engine exited with status 66"), std::string::npos) << message;
    EXPECT_NE(engine.log().find("WARNING: ThreadSanitizer: data race"), std::string::npos)
        << engine.log();
  } else {
    EXPECT_EQ(failures.size(), 0) << engine.log();
  }
}

}  // namespace
}  // namespace engine::test
