#pragma once
// The touch-screen backend on Linux: hidraw nodes found and watched through libudev, their
// report descriptors and reports read raw (evdev's multitouch events lose the report layout,
// confidence and hybrid frames the frame builder needs). Nodes are never grabbed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "touch-hid/src/touch_hid.hpp"

namespace touch_hid::linux {

struct Info {
  std::int64_t vendor = -1;
  std::int64_t product = -1;
};

struct Change {
  bool added = false;
  std::string node;  // the device file, e.g. /dev/hidraw3
};

// What the reader needs of the system; tests serve it from sockets with scripted hot-plug.
class Nodes {
 public:
  virtual ~Nodes() = default;
  // Starts watching for hot-plug: 0 or −errno.
  virtual int start() = 0;
  // The hidraw nodes present now.
  virtual std::vector<std::string> present() = 0;
  // Readable while changes wait; −1 when nothing is watched.
  virtual int watch_fd() = 0;
  virtual std::vector<Change> changes() = 0;
  // A non-blocking descriptor for reading, or −errno.
  virtual int open(const std::string& node) = 0;
  virtual void close(int fd) = 0;
  virtual std::optional<std::vector<std::uint8_t>> descriptor(int fd) = 0;
  virtual std::string name(int fd) = 0;
  virtual Info info(int fd) = 0;
  // One report into `buf`: its length, 0 when the node is gone, or −errno.
  virtual long read(int fd, std::span<std::uint8_t> buf) = 0;
};

std::unique_ptr<Nodes> udev_nodes();

// A touch screen's descriptor begins with usage page 0x0D (Digitizer), usage 0x04.
bool is_touch_screen(std::span<const std::uint8_t> descriptor);

// Receives every event in order; true when a device's descriptor installed the layout in force.
using Events = std::function<bool(Event)>;

// Runs on the calling thread until `stop_fd` becomes readable. Only the node whose descriptor
// installed the layout in force is read; when it goes, the newest other touch screen is
// announced again so that it can take over.
void run(Nodes& nodes, const Events& events, int stop_fd);

// The thread "touch-hid" running `run` until destroyed.
class Reader {
 public:
  Reader(std::unique_ptr<Nodes> nodes, Events events);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

 private:
  std::unique_ptr<Nodes> nodes_;
  Events events_;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace touch_hid::linux

namespace touch_hid {

// The frame stream on the calling thread: every event through a frame builder to `send`.
void run_frames(Send send, linux::Nodes& nodes, int stop_fd);

}  // namespace touch_hid
