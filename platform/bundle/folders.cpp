/*
 * Lists the plug-in folders and judges from ELF headers whether a bundle's code is only for the
 * other CPU. foreign_only walks the architecture folders and asks look_at about each regular file.
 * One NotForeign verdict settles the answer as false, while a Foreign one only counts if the walk
 * ends without such a file.
 */
#include "platform/bundle/folders.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

namespace platform::bundle {

namespace fs = std::filesystem;

std::vector<fs::path> folders() {
  std::vector<fs::path> out{"/usr/lib/vst3", "/usr/local/lib/vst3"};
  if (const char* home = std::getenv("HOME")) out.push_back(fs::path(home) / ".vst3");
  return out;
}

namespace {

enum class Verdict { Skip, Foreign, NotForeign };

// One file's say: only 64-bit ELF files count; a short or unreadable file is skipped.
Verdict look_at(const fs::path& file, std::uint16_t native) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Verdict::Skip;
  // Twenty bytes reach just past the machine number, which sits at offsets 18 and 19 in the byte
  // order that byte 5 gives.
  unsigned char head[20] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() < static_cast<std::streamsize>(sizeof head)) return Verdict::Skip;
  if (std::memcmp(head,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      head[4] != 2 /* ELFCLASS64 */)
    return Verdict::Skip;
  std::uint16_t machine = 0;
  if (head[5] == 1)  // little-endian
    machine = static_cast<std::uint16_t>(head[18] | head[19] << 8);
  else if (head[5] == 2)
    machine = static_cast<std::uint16_t>(head[18] << 8 | head[19]);
  else
    return Verdict::Skip;
  // NotForeign covers the native machine and any third one: with native 62, 183 is Foreign, while
  // 62 and 243 are both NotForeign.
  return machine == other_machine(native) ? Verdict::Foreign : Verdict::NotForeign;
}

bool ends_with(const std::string& s, std::string_view tail) {
  // The size test must come first, or the subtraction would wrap for a name shorter than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool foreign_only(const fs::path& bundle, std::uint16_t native) {
  std::error_code ec;
  fs::directory_iterator contents(bundle / "Contents", ec);
  if (ec) return false;
  bool foreign = false;
  for (const auto& arch : contents) {
    // Only the suffix matters, as the CPU is read from the files and not from the folder's name.
    if (!ends_with(arch.path().filename().string(), "-linux") || !arch.is_directory(ec)) continue;
    fs::directory_iterator files(arch.path(), ec);
    // A folder that can't be listed counts as holding no code, and the walk goes on.
    if (ec) continue;
    for (const auto& f : files) {
      if (!f.is_regular_file(ec)) continue;  // follows links
      switch (look_at(f.path(), native)) {
        case Verdict::Skip:
          break;
        case Verdict::Foreign:
          foreign = true;
          break;
        case Verdict::NotForeign:
          return false;
      }
    }
  }
  return foreign;
}

// Despite the name, an x86_64 build asks here for bundles with only aarch64 code.
bool intel_only(const fs::path& bundle) {
  return foreign_only(bundle, kNativeMachine);
}

}  // namespace platform::bundle
