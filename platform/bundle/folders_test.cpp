/*
 * Checks the folder list with and without HOME, and the foreign-code verdict on bundles made of
 * tiny hand-built headers. elf makes the bytes, put writes them into a bundle, and a table of
 * cases is judged once for each native CPU. No real binaries are needed, because only the first 20
 * bytes of a file are read.
 */
#include "platform/bundle/folders.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"

namespace platform::bundle {
namespace {

namespace fs = std::filesystem;
using api::client::test::EnvGuard;
using api::client::test::TempFolder;

TEST(Folders, SystemFoldersThenHome) {
  EnvGuard env;
  env.set("HOME", "/home/sam");
  EXPECT_EQ(folders(),
            (std::vector<fs::path>{"/usr/lib/vst3", "/usr/local/lib/vst3", "/home/sam/.vst3"}));
  env.set("HOME", std::nullopt);
  EXPECT_EQ(folders(), (std::vector<fs::path>{"/usr/lib/vst3", "/usr/local/lib/vst3"}));
}

// The first bytes of a 64-bit little-endian ELF file for `machine`, padded to 64 bytes.
std::string elf(std::uint16_t machine, char cls = 2, char endian = 1) {
  // Zero-filled, so only the fields set below carry meaning.
  std::string h(64, '\0');
  h.replace(0, 4,
            "\x7f"
            "ELF");
  h[4] = cls;
  h[5] = endian;
  h[6] = 1;
  h[16] = 3;  // ET_DYN
  if (endian == 1) {
    // For 183 (0xb7) the low byte 0xb7 goes to offset 18 and 0 to offset 19; the big-endian branch
    // swaps them.
    h[18] = static_cast<char>(machine & 0xff);
    h[19] = static_cast<char>(machine >> 8);
  } else {
    h[18] = static_cast<char>(machine >> 8);
    h[19] = static_cast<char>(machine & 0xff);
  }
  return h;
}

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // test reads them. Writing to an existing path replaces its contents.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Both columns are false when a file for the native CPU or a third one is present, or when no file
// counts at all. The text file is 30 bytes long, so it gets past the length check and is turned
// away by the magic bytes; the 4-byte file has the right magic and fails on length.
TEST(ForeignOnly, ByTheElfMachinesInTheArchitectureFolders) {
  struct File {
    std::string rel;
    std::string bytes;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    bool on_x86_64;   // foreign_only with native x86_64
    bool on_aarch64;  // and with native aarch64
  };
  const std::string arm = elf(kMachineAarch64), x86 = elf(kMachineX86_64);
  const std::vector<Case> cases = {
      {"no Contents folder", {}, false, false},
      {"only aarch64 code", {{"aarch64-linux/P.so", arm}}, true, false},
      {"only x86_64 code", {{"x86_64-linux/P.so", x86}}, false, true},
      {"both builds", {{"aarch64-linux/P.so", arm}, {"x86_64-linux/P.so", x86}}, false, false},
      {"aarch64 code in a folder named for x86_64", {{"x86_64-linux/P.so", arm}}, true, false},
      {"big-endian header", {{"aarch64-linux/P.so", elf(kMachineAarch64, 2, 2)}}, true, false},
      {"32-bit ELF is skipped", {{"aarch64-linux/P.so", elf(kMachineAarch64, 1)}}, false, false},
      {"a short file is skipped",
       {{"aarch64-linux/P.so",
         "\x7f"
         "ELF"},
        {"aarch64-linux/Q.so", arm}},
       true,
       false},
      {"text files are skipped",
       {{"aarch64-linux/README", "hello, this is not code at all"}},
       false,
       false},
      {"folders not named -linux are not read", {{"Resources/P.so", arm}}, false, false},
      {"another CPU's code means not foreign",
       {{"riscv64-linux/P.so", elf(243)}, {"aarch64-linux/P.so", arm}},
       false,
       false},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    const fs::path bundle = tmp.path() / "P.vst3";
    // Made even when a case lists no files, so "no Contents folder" tests a bundle that exists but
    // is empty.
    fs::create_directories(bundle);
    for (const auto& f : c.files) put(bundle / "Contents" / f.rel, f.bytes);
    EXPECT_EQ(foreign_only(bundle, kMachineX86_64), c.on_x86_64) << c.what;
    EXPECT_EQ(foreign_only(bundle, kMachineAarch64), c.on_aarch64) << c.what;
  }
}

TEST(ForeignOnly, IntelOnlyUsesThisBuildsMachine) {
  TempFolder tmp;
  const fs::path bundle = tmp.path() / "P.vst3";
  // The folder name "x-linux" names no CPU, so the verdict can come only from the header.
  put(bundle / "Contents/x-linux/P.so", elf(other_machine(kNativeMachine)));
  EXPECT_TRUE(intel_only(bundle));
  // Overwrites the same file, leaving native code alone in the bundle and turning the answer to
  // false.
  put(bundle / "Contents/x-linux/P.so", elf(kNativeMachine));
  EXPECT_FALSE(intel_only(bundle));
  // A bundle that does not exist can't be listed, which also reads as false.
  EXPECT_FALSE(intel_only(tmp.path() / "missing.vst3"));
}

}  // namespace
}  // namespace platform::bundle
