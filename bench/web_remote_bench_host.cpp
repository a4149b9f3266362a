// The main window's root served by HttpShell on the real engine (TCP to 127.0.0.1:27420, whose
// supervisor someone else started; none is spawned here), for bench/web_remote_bench.mjs: the
// page the desktop's shell draws, beside the web remote's program on the same engine. Prints
// "URL <address>", then for each snapshot "parse <ms> <bytes>" (its line parsed again as the
// reader thread parsed it) and "snapshot <ms>": from its arrival on the UI loop to the first line
// of the root's tree after it (applying, rendering). Standard input: "rss?" answers
// "rss <kB>" (the process's resident memory); end of input stops it.
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "src/serde/serde.hpp"
#include "src/ui/connection/wire.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
using Clock = std::chrono::steady_clock;
using shell::testing::say;

// When the last snapshot came, until the root's next line goes out.
std::optional<Clock::time_point> snapshot_at;

// The engine's connection with each snapshot's arrival noted as the UI loop takes it.
class NotingConn final : public connection::wire::Conn {
 public:
  explicit NotingConn(std::shared_ptr<connection::wire::Conn> inner) : inner_(std::move(inner)) {
    out_ = connection::wire::IncomingQueue::make(task::loop());
    task::spawn(scope_, [](std::shared_ptr<connection::wire::IncomingQueue> in,
                   std::shared_ptr<connection::wire::IncomingQueue> out) -> task::Task<void> {
      while (auto item = co_await in->recv()) {
        const auto* msg = std::get_if<proto::ToUi>(&*item);
        if (msg && std::holds_alternative<proto::to_ui::Snapshot>(*msg)) {
          snapshot_at = Clock::now();
          // The reader thread parsed it already: the same line parsed again, timed.
          const std::string line = serde::to_json(*msg);
          const auto t0 = Clock::now();
          const auto again = connection::wire::read_item(line, true);
          say(fmt::format("parse {:.3f} {}", std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                          std::holds_alternative<proto::ToUi>(again) ? line.size() : 0));
        }
        out->push(std::move(*item));
      }
      out->close();
    }(inner_->incoming(), out_));
  }
  std::optional<std::string> send(const proto::Command& command) override { return inner_->send(command); }
  const std::shared_ptr<connection::wire::IncomingQueue>& incoming() const override { return out_; }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<connection::wire::Conn> inner_;
  std::shared_ptr<connection::wire::IncomingQueue> out_;
  rx::Scope scope_;
};

class NotingTransport final : public connection::wire::Transport {
 public:
  task::Task<tl::expected<std::shared_ptr<connection::wire::Conn>, std::string>> connect() override {
    auto c = co_await inner_->connect();
    if (!c) co_return tl::unexpected(c.error());
    co_return std::shared_ptr<connection::wire::Conn>(std::make_shared<NotingConn>(*c));
  }

 private:
  std::shared_ptr<connection::wire::Transport> inner_ = connection::wire::tcp();
};

std::string rss_kb() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::to_string(std::stol(line.substr(6)));
  return "0";
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-remote-bench-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  if (!host.serve(main_window::head())) return 1;
  connection::LinkOptions link;
  link.transport = std::make_shared<NotingTransport>();
  link.spawn = [] {};
  link.check_build = false;
  auto sink = host.shell->sink();
  main_window::testing::mount_root(host.loop, host.root, [sink](std::string line) {
    if (snapshot_at) {
      say(fmt::format("snapshot {:.3f}", std::chrono::duration<double, std::milli>(Clock::now() - *snapshot_at).count()));
      snapshot_at.reset();
    }
    sink(std::move(line));
  }, std::move(link));
  host.run([](const std::string& line) {
    if (line == "rss?") say("rss " + rss_kb());
  });
  return 0;
}
