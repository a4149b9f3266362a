// Recovery of takes a crash left open, checked with outside readers.

#include "src/engine/record/recover.hpp"

#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>

#include "src/engine/record/listing.hpp"
#include "src/engine/record/recording.hpp"
#include "src/engine/record/testing/recording.hpp"
#include "src/engine/record/wav.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/check/check_recorder.hpp"
#include "src/serde/api.hpp"

namespace engine::record {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The path is absolute, so SetUp can check the very binary that sox_samples runs, without a PATH
// search.
constexpr const char* kSox = "/usr/bin/sox";

// Builds a 24-bit mono file: a header, then three bytes per frame counting up and wrapping at 256.
// wav::header is not told the frame count, so the true length can only come from the file's size.
// `extra` adds bytes that fill no whole frame: pcm_file(1000, 1) holds 3001 data bytes, of which
// recovery must keep 3000.
Bytes pcm_file(std::uint64_t frames, std::size_t extra = 0) {
  Bytes b = wav::header({.rate = 48000, .float_ = false, .label = "x"});
  for (std::uint64_t i = 0; i < frames * 3 + extra; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

// Appends lowest byte first, as RIFF sizes are stored: 5000 (0x1388) becomes 88 13 00 00.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put(Bytes& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
}

// A 24-bit file whose "data" header lies past the first 4096 bytes.
Bytes long_header_file() {
  Bytes b;
  put(b, "RIFF");
  put32(b, 0);
  put(b, "WAVE");
  put(b, "fmt ");
  put32(b, 16);
  const std::array<std::uint8_t, 16> fmt{1,    0,    1, 0, 0x80, 0xBB, 0,  0,
                                         0x80, 0x32, 2, 0, 3,    0,    24, 0};
  b.insert(b.end(), fmt.begin(), fmt.end());
  put(b, "LIST");
  put32(b, 5000);
  // With 12 bytes of RIFF head, 24 of the fmt chunk and 8 of the LIST header before it, this
  // filler puts the "data" tag at offset 5044.
  b.resize(b.size() + 5000, 0);
  put(b, "data");
  // The size stays 0 although 30 bytes follow, so the header says nothing about the audio behind
  // it.
  put32(b, 0);
  b.resize(b.size() + 30, 1);
  return b;
}

// The stream is a temporary, so it is flushed and closed before the function returns and the next
// step sees the whole file.
void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Writes a take folder as a process would leave it. The default frame count matches none of the
// cases' files, so a recovery that merely kept the sidecar's number would fail; `dropped` is set
// to 7 to show that it survives. An empty optional leaves a track listed in the sidecar without
// its file.
void make_take(const fs::path& folder, const std::vector<std::optional<Bytes>>& files, bool open,
               std::uint64_t frames = 123456) {
  fs::create_directories(folder);
  proto::Take take = test::take_of(files.size(), false, folder.filename().string());
  take.open = open;
  take.frames = frames;
  take.dropped = 7;
  write_file(folder / proto::kTakeSidecarFile, [&] {
    const std::string t = serde::to_text(take).value();
    return Bytes(t.begin(), t.end());
  }());
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i]) write_file(folder / take.tracks[i].file, *files[i]);
}

// Gives -1 when libsndfile cannot open the file, which keeps a rejected file apart from a valid
// one with 0 frames.
std::int64_t sndfile_frames(const fs::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  return info.frames;
}

// Returns sox's sample count as text, or an empty string when sox reports nothing, so a failed
// read shows up as a mismatch. The quotes are needed because take names such as "two lengths" hold
// spaces; a path with a single quote in it would break the command.
std::string sox_samples(const fs::path& p) {
  std::string out;
  const std::string cmd = std::string(kSox) + " --i -s '" + p.string() + "' 2>/dev/null";
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    std::array<char, 128> buf;
    while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), f))
      out.append(buf.data(), n);
    ::pclose(f);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Gives each test its own directory, and a file layer whose recorded calls show whether recovery
// did any work.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::access(kSox, X_OK), 0) << "sox is needed at " << kSox;
  }
  fs::path rec() const { return dir / "recordings"; }
  test::TestDir dir;
  FaultFileIo io;
};

// All takes lie under one recordings folder and are recovered in a single run, so the takes with a
// missing or unreadable file also show that one bad file does not keep the others from being
// repaired.
TEST_F(Recovery, RepairsEveryOpenTakeFromWhatIsOnDisk) {
  struct Case {
    const char* name;  // the take's path below recordings
    std::vector<std::optional<Bytes>> files;
    bool open;
    std::vector<std::int64_t> frames_after;  // per file; -1: unreadable or missing
    // The shortest usable file decides: 1000 and 998 frames give 998. Files marked -1 do not
    // count, so 300, missing and 301 give 300.
    std::uint64_t take_frames;
    // Null leaves the log unchecked for that case.
    const char* logged;
  };
  const std::vector<Case> cases{
      {"header only",
       {pcm_file(0)},
       true,
       {0},
       0,
       "recovered an interrupted take take=header only frames=0"},
      {"extra byte", {pcm_file(1000, 1)}, true, {1000}, 1000, nullptr},
      {"two lengths",
       {pcm_file(1000), pcm_file(998)},
       true,
       {1000, 998},
       998,
       "recovered an interrupted take take=two lengths frames=998"},
      {"long header",
       {long_header_file(), pcm_file(500)},
       true,
       {-1, 500},
       500,
       "not recovered: no data chunk take=long header file=t1.wav"},
      {"missing file",
       {pcm_file(300), std::nullopt, pcm_file(301)},
       true,
       {300, -1, 301},
       300,
       "not recovered: No such file or directory (os error 2) take=missing file file=t2.wav"},
      {"Gigs/2026/nested", {pcm_file(10, 2)}, true, {10}, 10, nullptr},
  };
  for (const Case& c : cases) make_take(rec() / c.name, c.files, c.open);
  // A closed take is never touched, whatever its files look like.
  make_take(rec() / "closed", {pcm_file(5, 1)}, false, 99);
  // Read before recovery runs, so the later comparison covers every byte and not just the length.
  // The file has one stray byte that would be cut if the take were open.
  const Bytes closed_before = test::file_bytes(rec() / "closed" / "t1.wav");
  // Leftovers of the dead process: a short peak file and interrupted atomic writes.
  const fs::path two = rec() / "two lengths";
  write_file(two / kPeaksFile, Bytes(3, 7));
  write_file(two / (std::string(proto::kTakeSidecarFile) + ".4242.3.tmp"), Bytes(5, 1));
  write_file(two / "peaks.u8.4242.4.tmp", Bytes(5, 1));
  // This name ends in .tmp but lacks the target name and number parts of the atomic-write
  // leftovers above, so it must survive.
  write_file(two / "notes.tmp", Bytes(5, 1));
  // A take cut off before its first sidecar was in place, and a folder of the person's own.
  const fs::path cut = rec() / "cut off", own = rec() / "Gigs";
  // There is no sidecar here, so the folder is not a readable take; its temporary file must still
  // go, while the folder itself stays.
  fs::create_directories(cut);
  write_file(cut / (std::string(proto::kTakeSidecarFile) + ".4242.1.tmp"), Bytes(5, 1));
  write_file(own / "notes.tmp", Bytes(5, 1));

  engine::test::LogCapture logs;
  recover_all(io, rec());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = rec() / c.name;
    const auto take = read_take(folder);
    ASSERT_TRUE(take);
    EXPECT_FALSE(take->open);
    EXPECT_EQ(take->frames, c.take_frames);
    EXPECT_EQ(take->dropped, 7u);
    if (c.logged) {
      EXPECT_TRUE(logs.logged(c.logged));
    }
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const fs::path f = folder / take->tracks[i].file;
      // Skips missing and unreadable files; the unreadable one has its size checked after the
      // loop.
      if (c.frames_after[i] < 0) continue;
      // The exact size proves that stray bytes were cut: 1000 frames and one extra byte must end
      // at the header plus 3000.
      EXPECT_EQ(test::size_of(f), wav::kPcmHeaderLen + 3 * c.frames_after[i]) << i;
      EXPECT_EQ(sndfile_frames(f), c.frames_after[i]) << i;
      EXPECT_EQ(sox_samples(f), std::to_string(c.frames_after[i])) << i;
    }
  }
  // The unreadable file is left as it was.
  EXPECT_EQ(test::size_of(rec() / "long header" / "t1.wav"), long_header_file().size());
  const auto closed = read_take(rec() / "closed");
  EXPECT_TRUE(closed->open == false && closed->frames == 99u);
  EXPECT_EQ(test::file_bytes(rec() / "closed" / "t1.wav"), closed_before);
  // The mend: the short peak file and the dead process's temporary files are gone.
  EXPECT_FALSE(fs::exists(two / kPeaksFile));
  EXPECT_FALSE(fs::exists(two / (std::string(proto::kTakeSidecarFile) + ".4242.3.tmp")));
  EXPECT_FALSE(fs::exists(two / "peaks.u8.4242.4.tmp"));
  EXPECT_TRUE(fs::exists(two / "notes.tmp"));
  EXPECT_TRUE(fs::exists(cut) && fs::is_empty(cut));
  EXPECT_TRUE(fs::exists(own / "notes.tmp"));

  // Once closed, a second start touches nothing.
  io.clear_calls();
  // This also covers the takes with a file that could not be repaired: they were closed too, so
  // they are not tried again.
  recover_all(io, rec());
  EXPECT_TRUE(io.calls().empty());
}

// A file past 4 GiB (sparse: nothing big is written) is repaired into the RF64 form.
TEST_F(Recovery, AFilePast4GiBGetsTheRf64Header) {
  // The division gives 1431655765, so there are 1431655775 frames or 4294967325 data bytes, 29
  // more than 2^32 and too many for a 32-bit size field.
  const std::uint64_t frames = (std::uint64_t{1} << 32) / 3 + 10;
  make_take(rec() / "big", {pcm_file(0)}, true);
  const fs::path f = rec() / "big" / "t1.wav";
  // Growing the file leaves a hole instead of written data. The 2 bytes on top are a partial frame
  // that the repair has to cut.
  fs::resize_file(f, wav::kPcmHeaderLen + frames * 3 + 2);
  recover_all(io, rec());
  // The header keeps its length in the RF64 form, so the samples behind it need not move.
  EXPECT_EQ(test::size_of(f), wav::kPcmHeaderLen + frames * 3);
  const Bytes head = [&] {
    Bytes b(8);
    std::ifstream(f, std::ios::binary).read(reinterpret_cast<char*>(b.data()), 8);
    return b;
  }();
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RF64");
  EXPECT_EQ(sndfile_frames(f), static_cast<std::int64_t>(frames));
  // (sox reads all 4 GiB to count them; the small files above show it reads our repairs.)
  EXPECT_EQ(read_take(rec() / "big")->frames, frames);
}

}  // namespace
}  // namespace engine::record
