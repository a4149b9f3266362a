// The reader on real hidraw: a virtual touch screen made through /dev/uhid plays the same
// reports as the socket tests. Exits 77 (skipped) where the kernel has no uhid.

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/touch_hid/linux.hpp"
#include "platform/touch_hid/seen_testing.hpp"
#include "touch-hid/src/descriptor_testing.hpp"

namespace {

using touch_hid::testing::Desc;
using touch_hid::testing::report;

int fail(const char* what) {
  std::fprintf(stderr, "touch_hid_uhid_test: %s\n", what);
  return 1;
}

bool write_event(int fd, const uhid_event& ev) {
  return ::write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

// Waits for one uhid event of `type` from the kernel.
bool await(int fd, std::uint32_t type) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    uhid_event ev{};
    if (::read(fd, &ev, sizeof ev) <= 0) return false;
    if (ev.type == type) return true;
  }
  return false;
}

// The kernel makes the hidraw node just after it starts the device; without udevd no hot-plug
// event may follow, so the reader is started once the node is there.
bool hidraw_appears(const std::string& name) {
  namespace fs = std::filesystem;
  for (int i = 0; i < 3000; ++i) {
    std::error_code ec;
    for (const auto& dev : fs::directory_iterator("/sys/class/hidraw", ec)) {
      std::ifstream uevent(dev.path() / "device" / "uevent");
      for (std::string line; std::getline(uevent, line);) {
        if (line == "HID_NAME=" + name) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main() {
  const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::printf("touch_hid_uhid_test: skipped: /dev/uhid cannot be opened (%s): this kernel has no uhid\n",
                std::strerror(errno));
    return 77;
  }
  const auto descriptor = Desc::screen(1, 2).b;
  uhid_event create{};
  create.type = UHID_CREATE2;
  std::snprintf(reinterpret_cast<char*>(create.u.create2.name), sizeof create.u.create2.name, "Corvalune test panel");
  create.u.create2.rd_size = static_cast<__u16>(descriptor.size());
  create.u.create2.bus = 0x03;  // USB
  create.u.create2.vendor = 0x1d6b;
  create.u.create2.product = 0x0104;
  std::memcpy(create.u.create2.rd_data, descriptor.data(), descriptor.size());
  if (!write_event(fd, create)) return fail("UHID_CREATE2 refused");
  if (!await(fd, UHID_START)) return fail("the kernel never started the virtual device");
  if (!hidraw_appears("Corvalune test panel")) return fail("no hidraw node for the virtual device");

  touch_hid::testing::Seen seen;
  int rc = 0;
  {
    // The node appears once the kernel has bound a driver; hot-plug or the first listing finds it.
    touch_hid::linux::Reader reader(touch_hid::linux::udev_nodes(), seen.events());
    if (seen.next() != "device Corvalune test panel (usage 0d:04) 1d6b:104") rc = fail("no Device event for the panel");
    auto play = [&](const std::vector<std::uint8_t>& bytes) {
      uhid_event in{};
      in.type = UHID_INPUT2;
      in.u.input2.size = static_cast<__u16>(bytes.size());
      std::memcpy(in.u.input2.data, bytes.data(), bytes.size());
      return write_event(fd, in);
    };
    if (rc == 0 && (!play(report(1, 2, {{7, 100, 200}, {8, 300, 400}}, 2)) || seen.next() != "frame 7 8")) {
      rc = fail("a two-finger report did not arrive as its frame");
    }
    if (rc == 0 && (!play(report(1, 2, {{7, 100, 200, false}}, 1)) || seen.next() != "frame 7^ 8^")) {
      rc = fail("the lifts did not arrive");
    }
  }
  uhid_event destroy{};
  destroy.type = UHID_DESTROY;
  write_event(fd, destroy);
  ::close(fd);
  if (rc == 0) std::printf("touch_hid_uhid_test: frames arrived through real hidraw\n");
  return rc;
}
