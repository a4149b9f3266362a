// Reading a scanner child's answer and naming how it ended.
#include "src/engine/scan/child.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"
#include "src/serde/api.hpp"

namespace engine::scan {
namespace {

TEST(ParseAnswer, OnlyTheLastNonBlankLineCounts) {
  const std::string ok = R"({"Ok":[{"name":"A","category":"EQ"}]})";
  struct Case {
    std::string text;
    std::string answer;  // the answer's JSON, or empty for none
  };
  const std::vector<Case> cases = {
      {ok + "\n", ok},
      {"Loading A...\nwarning: no presets\n" + ok + "\n", ok},
      {ok + "\r\n\n   \n\t\n", ok},
      {"  " + ok + "  ", ok},
      {R"({"Err":"no factory"})", R"({"Err":"no factory"})"},
      // Only the last: an answer followed by other text is no answer.
      {ok + "\ndone\n", ""},
      {ok + " trailing", ""},
      {R"({"Maybe":[]})", ""},
      {R"({"Ok":[{"name":"A"}]})", ""},
      {"", ""},
      {"\n \n\r\n", ""},
  };
  for (const auto& c : cases) {
    const auto a = parse_answer(c.text);
    if (c.answer.empty()) {
      EXPECT_FALSE(a) << c.text;
    } else {
      ASSERT_TRUE(a) << c.text;
      EXPECT_EQ(serde::to_json(*a), c.answer) << c.text;
    }
  }
}

TEST(ExitWords, StatusOrSignalWithItsNameAndCore) {
  EXPECT_EQ(exit_words(0, 0, false), "exit status: 0");
  EXPECT_EQ(exit_words(3, 0, false), "exit status: 3");
  EXPECT_EQ(exit_words(0, 11, false), "signal: 11 (SIGSEGV)");
  EXPECT_EQ(exit_words(0, 6, true), "signal: 6 (SIGABRT) (core dumped)");
  EXPECT_EQ(overran(std::chrono::seconds(30)), "didn't answer within 30 s");
}

TEST(Utf8Prefix, StopsAtTheFirstIllFormedBytes) {
  EXPECT_EQ(utf8_prefix("caf\xc3\xa9 ok"), "caf\xc3\xa9 ok");
  EXPECT_EQ(utf8_prefix("{\"Ok\":[]}\n\xff{\"Err\":\"x\"}"), "{\"Ok\":[]}\n");
  EXPECT_EQ(utf8_prefix("ab\xe2\x82"), "ab");  // cut inside a character
}

}  // namespace
}  // namespace engine::scan

namespace engine::scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ask_script(const std::string& body, std::chrono::milliseconds deadline) {
  api::client::test::TempFolder tmp;
  const fs::path p = tmp.path() / "child.sh";
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
  return serde::to_json(ask({p.string()}, tmp.path() / "X.vst3", deadline));
}

TEST(Ask, ReadsWhileTheChildWritesAndWaitsForItsOutputBoundedly) {
  // Far more than a pipe holds before the answer: the reader drains it while the child runs.
  EXPECT_EQ(ask_script("head -c 1000000 /dev/zero | tr '\\0' x; echo; echo '{\"Ok\":[]}'\n", 20s),
            R"({"Ok":[]})");
  // The bundle's path is the argument after --scan.
  EXPECT_EQ(
      ask_script("[ \"$1\" = --scan ] && printf '{\"Err\":\"%s\"}\\n' \"$(basename \"$2\")\"\n",
                 20s),
      R"({"Err":"X.vst3"})");
  // The child ended but something it left behind holds its output open past the deadline.
  EXPECT_EQ(ask_script("sleep 3 &\necho '{\"Ok\":[]}'\n", 1s),
            R"({"Err":"didn't answer within 1 s"})");
  EXPECT_EQ(serde::to_json(ask({"/nonexistent/scanner"}, "/X.vst3", 1s)),
            R"({"Err":"/nonexistent/scanner: No such file or directory"})");
}

}  // namespace
}  // namespace engine::scan
