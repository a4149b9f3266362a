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
  // The process id keeps test processes that run side by side apart. The stream is a temporary, so
  // the text is flushed and the file closed before the constructor returns.
  explicit TempFile(std::string_view text, std::string_view stem = "setup") {
    path = testing::TempDir() + "cv-audio-" + std::string(stem) + "-" + std::to_string(getpid());
    std::ofstream(path) << text;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

// The mic leaves out its clock and the noise amplitude, so the test also covers the defaults for
// omitted fields.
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
  // The text names no clock for the mic: Thread is the default, as 0.5 is for the noise amplitude
  // below.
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
  // The mic has an input, but the setup names only a default output, and the host does not choose
  // an input by itself.
  EXPECT_EQ((*host)->default_device(Direction::Input), nullptr);
  auto desk = (*host)->virtual_device("desk");
  EXPECT_EQ(desk->name(), "Desk");
  // The default format is the first one listed, here I24 out of [I24, F32].
  EXPECT_EQ(desk->default_config(Direction::Output).value().format, SampleFormat::I24);
  // A direction without channels is a successful empty listing, not an error.
  EXPECT_EQ((*host)->virtual_device("mic")->configs(Direction::Output).value().size(), 0u);

  EXPECT_EQ(host_from_env().value(), nullptr) << "no variable, no host";
}

// A test in another process unplugs and returns a device by rewriting the file the host
// follows; a host that does not follow its file keeps its devices.
TEST(Setup, AFollowingHostUnplugsAndReturnsDevicesAsItsFileSays) {
  const auto setup = [](bool follow, bool desk) {
    return std::string("(host: \"bench\", follow: ") + (follow ? "true" : "false") +
           ", devices: [" + (desk ? "(uid: \"desk\", clock: Manual), " : "") +
           "(uid: \"mic\", outputs: 0, inputs: 1)])";
  };
  // Calling devices() is what makes a following host read its file again, so each use of this
  // helper also applies the last write.
  const auto uids = [](VirtualHost& h) {
    std::vector<std::string> out;
    const auto listed = h.devices();
    for (const auto& d : listed.value()) out.push_back(d->uid());
    return out;
  };
  for (const bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "following" : "not following");
    TempFile file(setup(follow, true));
    ::setenv("CV_VIRTUAL_AUDIO", file.path.c_str(), 1);
    auto made = host_from_env();
    ::unsetenv("CV_VIRTUAL_AUDIO");
    ASSERT_TRUE(made && *made) << (made ? "no host" : made.error());
    VirtualHost& host = **made;
    // Held through the removal, so gone() can be asked afterwards and a new desk cannot land at
    // the same address, which keeps the later inequality meaningful.
    const auto desk = host.virtual_device("desk");
    // The temporary stream closes at the end of the statement, so the next listing sees the whole
    // text.
    const auto write = [&](const std::string& text) { std::ofstream(file.path) << text; };

    write(setup(follow, false));
    if (!follow) {
      EXPECT_EQ(uids(host), (std::vector<std::string>{"desk", "mic"}));
      EXPECT_FALSE(desk->gone());
      continue;
    }
    // This listing has to come before the gone() check, because nothing is unplugged until the
    // host looks at its file.
    EXPECT_EQ(uids(host), std::vector<std::string>{"mic"});
    EXPECT_TRUE(desk->gone());
    // A half-written file changes nothing; the whole one brings a new desk.
    write("(host: \"bench\", follow: true, devices: [(uid: \"desk\"");
    EXPECT_EQ(uids(host), std::vector<std::string>{"mic"});
    write(setup(follow, true));
    // The desk is now last: a returning device is appended, while the first setup had it in front
    // of the mic.
    EXPECT_EQ(uids(host), (std::vector<std::string>{"mic", "desk"}));
    const auto back = host.virtual_device("desk");
    EXPECT_NE(back, desk);
    EXPECT_FALSE(back->gone());
    EXPECT_EQ(back->desc().clock, ClockKind::Manual);
    // Listing again with the file unchanged keeps the same device.
    EXPECT_EQ(uids(host), (std::vector<std::string>{"mic", "desk"}));
    EXPECT_EQ(host.virtual_device("desk"), back);
  }
}

// Covers both layers of failure: the parser's messages carry a line and column, while the host
// builder's name the device. host_from_env puts the path in front of either kind.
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
  // A file that cannot be opened is reported in another form, with the path inside the sentence
  // and the system's reason at the end.
  auto missing = read_setup("/nonexistent/cv-audio-setup");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read /nonexistent/cv-audio-setup: No such file or directory");
}

}  // namespace
