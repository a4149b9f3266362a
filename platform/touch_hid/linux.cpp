/*
 * Finds hidraw nodes through libudev, keeps those whose report descriptor opens as a touch screen,
 * and passes announcements and raw reports to one event callback. `run` polls the stop descriptor,
 * the hot-plug watch and the active screen together and leaves the bookkeeping to Loop, which owns
 * the open descriptors; UdevNodes makes the system calls behind the Nodes interface. The
 * callback's answer steers the loop: true for a Device makes that node the active one. Reader puts
 * `run` on its own thread and ends it through an eventfd, while run_frames stays on the caller's
 * thread with a Sink in between.
 */
#include "platform/touch_hid/linux.hpp"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "platform/rt/rt.hpp"

namespace touch_hid::linux {

namespace {

class UdevNodes final : public Nodes {
 public:
  ~UdevNodes() override {
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
  }
  int start() override {
    udev_ = udev_new();
    // The -ENOMEM fallback keeps a failure that left errno at 0 from being returned as 0, which
    // means success.
    if (!udev_) return errno ? -errno : -ENOMEM;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_) return errno ? -errno : -ENOMEM;
    int r = udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
    if (r >= 0) r = udev_monitor_enable_receiving(monitor_);
    if (r < 0) {
      // Without a monitor, watch_fd gives -1 and changes returns nothing, but udev_ stays, so
      // present can still list the nodes.
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
      return r;
    }
    return 0;
  }
  std::vector<std::string> present() override {
    std::vector<std::string> out;
    if (!udev_) return out;
    udev_enumerate* e = udev_enumerate_new(udev_);
    if (!e) return out;
    udev_enumerate_add_match_subsystem(e, "hidraw");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      if (udev_device* d = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry))) {
        if (const char* node = udev_device_get_devnode(d)) out.emplace_back(node);
        udev_device_unref(d);
      }
    }
    udev_enumerate_unref(e);
    // Sorted as text, so /dev/hidraw10 comes before /dev/hidraw2. The order decides which screen
    // is announced first.
    std::sort(out.begin(), out.end());
    return out;
  }
  int watch_fd() override { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }
  std::vector<Change> changes() override {
    std::vector<Change> out;
    while (monitor_) {
      udev_device* d = udev_monitor_receive_device(monitor_);
      if (!d) break;
      const char* action = udev_device_get_action(d);
      const char* node = udev_device_get_devnode(d);
      if (action && node) {
        // Other actions, such as "change" or "bind", are dropped.
        if (std::strcmp(action, "add") == 0) out.push_back({true, node});
        if (std::strcmp(action, "remove") == 0) out.push_back({false, node});
      }
      udev_device_unref(d);
    }
    return out;
  }
  int open(const std::string& node) override {
    // Non-blocking, because Loop reads a node until it is empty and would otherwise hang there.
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  void close(int fd) override { ::close(fd); }
  std::optional<std::vector<std::uint8_t>> descriptor(int fd) override {
    int size = 0;
    // The bound is the size of the `value` array in hidraw_report_descriptor, from which the copy
    // below is made.
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
      return std::nullopt;
    }
    hidraw_report_descriptor d{};
    // HIDIOCGRDESC takes the number of bytes to copy from this field, so it is set before the
    // call.
    d.size = static_cast<__u32>(size);
    if (::ioctl(fd, HIDIOCGRDESC, &d) < 0) return std::nullopt;
    return std::vector<std::uint8_t>(d.value, d.value + size);
  }
  std::string name(int fd) override {
    // The ioctl is given one byte less than the buffer, so the last zero stays and ends a name
    // that was cut short.
    char buf[256] = {};
    if (::ioctl(fd, HIDIOCGRAWNAME(sizeof buf - 1), buf) < 0) return {};
    return buf;
  }
  Info info(int fd) override {
    hidraw_devinfo i{};
    if (::ioctl(fd, HIDIOCGRAWINFO, &i) < 0) return {};
    // The kernel's fields are signed 16-bit. Widened directly, vendor 0x8087 would become -32633;
    // through uint16_t it stays 32903. A failed ioctl leaves both at -1.
    return {static_cast<std::uint16_t>(i.vendor), static_cast<std::uint16_t>(i.product)};
  }
  long read(int fd, std::span<std::uint8_t> buf) override {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    return n >= 0 ? static_cast<long>(n) : -errno;
  }

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

struct Open {
  std::string node;
  int fd;
  Device device;
};

// The open touch screens and which of them is read. `active_` is empty or names an entry of
// `open_`, and an entry's descriptor is closed once, by `remove` or by the destructor.
class Loop {
 public:
  Loop(Nodes& nodes, const Events& events) : nodes_(nodes), events_(events) {}
  ~Loop() {
    for (auto& o : open_) nodes_.close(o.fd);
  }

  void add(const std::string& node) {
    // A node can be both in the first listing and among the queued changes; the second mention
    // ends here.
    if (find(node) != open_.end()) return;
    const int fd = nodes_.open(node);
    if (fd < 0) {
      // Once per node: an unreadable node stays unreadable on every hot-plug of its kind.
      if (unreadable_.insert(node).second) {
        spdlog::warn("touch: cannot read {}: {}", node, std::strerror(-fd));
      }
      return;
    }
    auto d = nodes_.descriptor(fd);
    if (!d || !is_touch_screen(*d)) {
      nodes_.close(fd);
      return;
    }
    const Info info = nodes_.info(fd);
    Device dev{nodes_.name(fd) + " (usage 0d:04)", std::move(*d), info.vendor, info.product};
    // The entry keeps its own copy of the device, because `remove` may have to announce it again
    // after the event has taken the original.
    open_.push_back({node, fd, dev});
    if (events_(std::move(dev))) active_ = node;
  }

  // `read_active` passes `active_` itself, which is cleared below; the copy keeps the name.
  void remove(std::string node) {
    auto it = find(node);
    // A node dropped after a failed read may be named again by its hot-plug event, which then
    // finds nothing.
    if (it == open_.end()) return;
    nodes_.close(it->fd);
    open_.erase(it);
    if (node != active_) return;
    active_.clear();
    // The newest other screen may take over; the layout in force stays until it does.
    for (auto o = open_.rbegin(); o != open_.rend() && active_.empty(); ++o) {
      // What it reported while another screen was read is stale: no old touches replay.
      while (nodes_.read(o->fd, buf_) > 0) {
      }
      if (events_(o->device)) active_ = o->node;
    }
  }

  int active_fd() const {
    auto it = std::find_if(open_.begin(), open_.end(), [&](auto& o) { return o.node == active_; });
    return it == open_.end() ? -1 : it->fd;
  }

  void read_active() {
    const int fd = active_fd();
    const long n = nodes_.read(fd, buf_);
    // No report was waiting after all; the node stays open.
    if (n == -EAGAIN || n == -EINTR) return;
    if (n <= 0) {
      remove(active_);
      return;
    }
    // hidraw has no separate report ID: the first byte carries it when the device numbers reports.
    Report r;
    r.bytes.assign(buf_.begin(), buf_.begin() + n);
    events_(std::move(r));
  }

 private:
  std::vector<Open>::iterator find(const std::string& node) {
    return std::find_if(open_.begin(), open_.end(), [&](auto& o) { return o.node == node; });
  }

  Nodes& nodes_;
  // Held by reference, so the callback must outlive the loop.
  const Events& events_;
  std::vector<Open> open_;
  std::string active_;
  // Limits the log only: `add` tries to open the node again each time it is plugged in.
  std::set<std::string> unreadable_;
  // The kernel's largest HID report.
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(16384);
};

}  // namespace

std::unique_ptr<Nodes> udev_nodes() { return std::make_unique<UdevNodes>(); }

// Walks two items, each a prefix byte followed by its data. For 05 0D 09 04, prefix 05 has size
// code 1 and kind 0x04, so the value is 0x0D and `at` moves to 2; there 09 gives kind 0x08 and
// value 0x04, a match. Empty or cut-off input returns false.
bool is_touch_screen(std::span<const std::uint8_t> d) {
  // The first two short items: a Usage Page of 0x0D, then a Usage of 0x04.
  std::uint32_t value[2] = {};
  std::uint8_t kind[2] = {};
  std::size_t at = 0;
  // Size code 3 stands for four bytes, not three.
  static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
  for (int i = 0; i < 2; ++i) {
    // 0xFE starts a long item, which has another layout.
    if (at >= d.size() || d[at] == 0xFE) return false;
    const std::size_t n = kSizes[d[at] & 3];
    if (at + 1 + n > d.size()) return false;
    kind[i] = d[at] & 0xFC;
    for (std::size_t k = 0; k < n; ++k) value[i] |= std::uint32_t{d[at + 1 + k]} << (8 * k);
    at += 1 + n;
  }
  // A four-byte usage carries its page in the upper half, hence the second accepted value.
  return kind[0] == 0x04 && value[0] == 0x0D && kind[1] == 0x08 && (value[1] == 0x04 || value[1] == 0x000D0004);
}

void run(Nodes& nodes, const Events& events, int stop_fd) {
  Loop loop(nodes, events);
  // A failed watch is reported and the reader goes on with the nodes it can see.
  events(Opened{nodes.start()});
  // Listed after the watch has started, so a node plugged in between the two steps is not missed.
  for (const auto& node : nodes.present()) loop.add(node);
  for (;;) {
    // Built anew each turn, since handling a change or a report can switch the active screen. poll
    // skips entries with a negative descriptor, so no watch or no active screen needs no special
    // case.
    pollfd fds[3] = {{stop_fd, POLLIN, 0}, {nodes.watch_fd(), POLLIN, 0}, {loop.active_fd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      spdlog::warn("touch: poll failed: {}", std::strerror(errno));
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents) {
      for (const auto& c : nodes.changes()) {
        if (c.added) {
          loop.add(c.node);
        } else {
          loop.remove(c.node);
        }
      }
    }
    // The changes above may have closed the polled descriptor. `read_active` looks up the current
    // one, and a screen that has just taken over with nothing to read answers -EAGAIN.
    if (fds[2].fd >= 0 && fds[2].revents) loop.read_active();
  }
  spdlog::warn("touch: the HID run loop ended");
}

Reader::Reader(std::unique_ptr<Nodes> nodes, Events events)
    : nodes_(std::move(nodes)), events_(std::move(events)), stop_fd_(::eventfd(0, EFD_CLOEXEC)) {
  // Without a stop descriptor the thread could not be ended, so none is started.
  if (stop_fd_ < 0) {
    spdlog::warn("touch: no reader thread: {}", std::strerror(errno));
    return;
  }
  try {
    thread_ = std::thread([this] {
      rt::name_thread("touch-hid");
      run(*nodes_, events_, stop_fd_);
    });
  } catch (const std::system_error& e) {
    spdlog::warn("touch: no reader thread: {}", e.what());
  }
}

Reader::~Reader() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // The loop never reads the count back, so the eventfd stays readable and the stop is seen even
    // if the thread has not reached poll yet. The join comes before the close because the thread
    // polls this descriptor.
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

}  // namespace touch_hid::linux

namespace touch_hid {

void run_frames(Send send, linux::Nodes& nodes, int stop_fd) {
  Sink sink(std::move(send));
  // The lambda refers to the local sink, which outlives it because `run` returns only when the
  // loop has ended.
  linux::run(nodes, [&sink](Event e) { return sink(std::move(e)); }, stop_fd);
}

}  // namespace touch_hid
