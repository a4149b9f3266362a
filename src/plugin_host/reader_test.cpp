// The stdin reader's handling of engine lines in this process: what it does itself, what it
// hands on, and what it drops.

#include <unistd.h>

#include <gtest/gtest.h>

#include "src/plugin_host/editor/menus.hpp"
#include "src/plugin_host/host.hpp"
#include "src/plugin_host/vst3/objects.hpp"
#include "src/plugin_host/testing/stand_in.hpp"

namespace plugin_host {
namespace {

// The reader keeps a reference to channel, so channel must be declared first and outlive it. Block
// 64 at rate 48000 gives a gather limit of 16 and a hold of 55200 frames. take() does not wait, so
// a missing message shows as an empty result instead of a hang.
struct ReaderRig {
  Channel channel;
  std::shared_ptr<Lane> lane = std::make_shared<Lane>(std::make_shared<shm::ProcWord>());
  Reader reader{channel, lane, 64, 48000};
  std::optional<Main> take() {
    bool closed = false;
    return channel.try_recv(closed);
  }
};

TEST(Reader, AttachClampsGatherAndHandsTheMemberToTheLane) {
  ReaderRig r;
  const std::string name = testing::name_prefix() + "reader";
  // The test creates the segment (true) and keeps it alive; the reader only opens the same name
  // (false).
  auto seg = shm::Shm<shm::Segment>::open(name, true);
  ASSERT_TRUE(seg);
  const auto word_before = r.lane->word->word.load();
  EXPECT_TRUE(r.reader.line(R"({"Attach":{"member":5,"shm":")" + name + R"(","gather":32}})"));
  auto m = r.take();
  ASSERT_TRUE(m);
  const auto& a = std::get<main_msg::Attach>(*m);
  EXPECT_EQ(a.member, 5u);
  // The gather of 32 is cut to 1024 / 64 = 16, and 16 blocks of 64 frames make 1024.
  EXPECT_EQ(a.attached.frames, 1024u);
  // The queue hands over a raw pointer, so whoever pops it must delete it.
  LaneMember* lm = nullptr;
  ASSERT_TRUE(r.lane->adds.pop(lm));
  EXPECT_EQ(lm->gather, 16u);
  EXPECT_EQ(lm->hold_chunks, 55200u / 1024 + 1);
  EXPECT_EQ(lm->id, 5u);
  EXPECT_EQ(r.lane->word->word.load(), word_before + 1);  // woken to adopt it
  // Burn reaches the member's cell; a burn for an unknown member is ignored.
  EXPECT_TRUE(r.reader.line(R"({"To":{"member":5,"msg":{"Burn":300}}})"));
  EXPECT_TRUE(r.reader.line(R"({"To":{"member":6,"msg":{"Burn":300}}})"));
  EXPECT_EQ(lm->burn->load(), 300u);
  // Burn lines end in the reader, so the main thread's channel stays empty.
  EXPECT_FALSE(r.take());
  delete lm;

  // Gather 0 is 1; a segment that does not exist is dropped without a word.
  auto seg2 = shm::Shm<shm::Segment>::open(name + "b", true);
  ASSERT_TRUE(seg2);
  EXPECT_TRUE(r.reader.line(R"({"Attach":{"member":6,"shm":")" + name + R"(b","gather":0}})"));
  ASSERT_TRUE(r.lane->adds.pop(lm));
  EXPECT_EQ(lm->gather, 1u);
  delete lm;
  // Takes the Attach of member 6 off the channel, so that the empty result below speaks for member
  // 7 alone.
  ASSERT_TRUE(r.take());
  EXPECT_TRUE(r.reader.line(R"({"Attach":{"member":7,"shm":")" + name + R"(-none","gather":1}})"));
  EXPECT_FALSE(r.take());
  EXPECT_FALSE(r.lane->adds.pop(lm));
}

TEST(Reader, TempoOnlyTakesPositiveFiniteValues) {
  ReaderRig r;
  // The tempo is shared by the whole process, so each test that changes it puts 120 back at its
  // end.
  tempo().store(120.0f);
  for (const char* l : {R"({"Tempo":0})", R"({"Tempo":-10})", R"({"Tempo":null})"}) {
    EXPECT_TRUE(r.reader.line(l));
    EXPECT_EQ(tempo().load(), 120.0f) << l;
  }
  EXPECT_TRUE(r.reader.line(R"({"Tempo":98.5})"));
  EXPECT_EQ(tempo().load(), 98.5f);
  tempo().store(120.0f);
}

TEST(Reader, PassesMemberMessagesInOrderAndDropsBadLines) {
  ReaderRig r;
  EXPECT_TRUE(r.reader.line("garbage"));
  EXPECT_TRUE(r.reader.line(""));
  EXPECT_TRUE(r.reader.line(R"({"To":{"member":2,"msg":{"Heard":{"epoch":3}}}})"));
  // The pick goes to the menu store and not to the channel, which is why the second message taken
  // below is the Detach.
  EXPECT_TRUE(r.reader.line(R"({"To":{"member":2,"msg":{"MenuPick":{"slot":0,"token":1}}}})"));
  EXPECT_TRUE(r.reader.line(R"({"Detach":{"member":2}})"));
  auto a = r.take();
  ASSERT_TRUE(a);
  EXPECT_EQ(std::get<main_msg::To>(*a).member, 2u);
  auto b = r.take();
  ASSERT_TRUE(b);
  EXPECT_EQ(std::get<main_msg::Detach>(*b).member, 2u);
  EXPECT_FALSE(r.take());
}

TEST(Reader, LinesEndAtEndOfInputOrBadText) {
  struct Case {
    std::string input;
    // How many Tempo lines should take effect: 2 leaves 101 as the last value, 1 leaves 100. The
    // tempo starts at 1, so a run that reads nothing fails as well.
    int lines;
  } cases[] = {
      {"{\"Tempo\":100}\r\n{\"Tempo\":101}\n", 2},
      {"{\"Tempo\":100}\n\xff\n{\"Tempo\":101}\n", 1},  // not UTF-8: the reading ends there
      {"{\"Tempo\":100}", 1},                           // a last line without its line feed
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The input is small enough for the pipe's buffer, so one thread can write it all before
    // reading. Closing the write end is what lets read_lines see the end.
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()),
              static_cast<ssize_t>(c.input.size()));
    ::close(fds[1]);
    ReaderRig r;
    tempo().store(1.0f);
    read_lines(fds[0], r.reader);
    ::close(fds[0]);
    EXPECT_EQ(tempo().load(), c.lines == 2 ? 101.0f : 100.0f) << c.input;
  }
  tempo().store(120.0f);
}

TEST(Reader, MenuPicksStayWithTheReaderAndTouchesOpenTheGateOnTheirWay) {
  ReaderRig r;
  // The gate is shared by the process as well, so it is closed before and after to keep other
  // tests' touches out.
  editor::menus::close_gate();
  EXPECT_TRUE(r.reader.line(
      R"({"To":{"member":3,"msg":{"Touch":{"slot":2,"contacts":[{"id":1,"down":true,"x":1,"y":2,"clicks":1}]}}}})"));
  EXPECT_TRUE(r.take());  // passed on to the main thread
  // The gate names the member and slot of the touch, and is asked with the same clock the reader
  // stamps touches with.
  EXPECT_EQ(editor::menus::gate(vst3::now_ns()), (std::pair<std::uint64_t, std::uint8_t>{3, 2}));
  EXPECT_TRUE(r.reader.line(R"({"To":{"member":3,"msg":{"MenuPick":{"slot":2,"token":9,"path":[1,4]}}}})"));
  EXPECT_FALSE(r.take());  // kept for the relay, which may hold the main thread
  const auto pick = editor::menus::picked(3, 2, 9);
  // The result has two levels, and both must hold something before **pick may be read.
  ASSERT_TRUE(pick && *pick);
  EXPECT_EQ(**pick, (editor::menus::Path{1, 4}));
  editor::menus::close_gate();
}

}  // namespace
}  // namespace plugin_host
