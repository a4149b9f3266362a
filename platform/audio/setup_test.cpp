// Virtual hosts described by a file in the text notation, as CV_VIRTUAL_AUDIO names it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/audio/virtual_host.hpp"

namespace {

using namespace audio_io;

struct TempFile {
  std::string path;
  explicit TempFile(std::string_view text, std::string_view stem = "setup") {
    path = testing::TempDir() + "cv-audio-" + std::string(stem) + "-" + std::to_string(getpid());
    std::ofstream(path) << text;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

constexpr const char* kSetup = R"((
    host: "bench",
    devices: [
        (
            uid: "desk",
            name: "Desk",
            clock: Manual,
            inputs: 2,
            outputs: 2,
            formats: [I24, F32],
            frames: 128,
            source: Sine(hz: 1000, amplitude: 0.25),
            sink: Capture(frames: 1024),
        ),
        (uid: "mic", outputs: 0, inputs: 1, source: Noise(seed: 3)),
    ],
    default_output: Some("desk"),
))";

TEST(Setup, FileDescribesTheHost) {
  TempFile file(kSetup);
  auto setup = read_setup(file.path);
  ASSERT_TRUE(setup) << setup.error();
  ASSERT_EQ(setup->devices.size(), 2u);
  EXPECT_EQ(setup->devices[0].source, Source(source::Sine{1000, 0.25}));
  EXPECT_EQ(setup->devices[1].clock, ClockKind::Thread);
  EXPECT_EQ(setup->devices[1].source, Source(source::Noise{3, 0.5}));
  // Written and read again, the record stays itself.
  EXPECT_EQ(serde::from_text<VirtualSetup>(serde::to_text(*setup).value()).value(), *setup);

  ::setenv("CV_VIRTUAL_AUDIO", file.path.c_str(), 1);
  auto host = host_from_env();
  ::unsetenv("CV_VIRTUAL_AUDIO");
  ASSERT_TRUE(host) << host.error();
  ASSERT_TRUE(*host);
  EXPECT_EQ((*host)->name(), "bench");
  EXPECT_EQ((*host)->default_device(Direction::Output)->id(), "bench:desk");
  EXPECT_EQ((*host)->default_device(Direction::Input), nullptr);
  auto desk = (*host)->virtual_device("desk");
  EXPECT_EQ(desk->name(), "Desk");
  EXPECT_EQ(desk->default_config(Direction::Output).value().format, SampleFormat::I24);
  EXPECT_EQ((*host)->virtual_device("mic")->configs(Direction::Output).value().size(), 0u);

  EXPECT_EQ(host_from_env().value(), nullptr) << "no variable, no host";
}

TEST(Setup, BadFilesSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;  // after "<path>: "
  } cases[] = {
      {"(devices: [(uid: \"a\", clock: Sometimes)])",
       "1:39: unknown variant `Sometimes`, expected one of `Thread`, `Manual`"},
      {"(devices: [(name: \"no uid\")])", "1:28: missing field `uid` in `VirtualDeviceDesc`"},
      {"(devices: [(uid: \"a\"), (uid: \"a\")])", "device a: a device with this uid is present"},
      {"(devices: [(uid: \"a\", rate: 96000)])",
       "device a: rates must satisfy 0 < min_rate <= rate <= max_rate"},
      {"(devices: [(uid: \"a\", inputs: 0, outputs: 0)])",
       "device a: a device needs inputs or outputs"},
      {"(host: \"a:b\")", "bad host name \"a:b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempFile file(c.text);
    ::setenv("CV_VIRTUAL_AUDIO", file.path.c_str(), 1);
    auto host = host_from_env();
    ::unsetenv("CV_VIRTUAL_AUDIO");
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error(), file.path + ": " + c.error);
  }
  auto missing = read_setup("/nonexistent/cv-audio-setup");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read /nonexistent/cv-audio-setup: No such file or directory");
}

}  // namespace
