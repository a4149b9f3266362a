#pragma once
// HttpShell: one window of the desktop UI served to a browser, for tests and development.
// It listens on 127.0.0.1 only, on a port the system picks, and answers only requests whose
// path starts with a random token: the page, the page runtime, the shared assets and one
// WebSocket that carries the page protocol's JSON lines both ways. The WebSocket upgrade
// also needs the page's own Origin. A page that connects again (a reload) is a new page
// generation: the shell stamps the page's Ready message with it, and the root gives the new
// page the whole tree.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace ui::shell {

struct HttpShellOptions {
  // The folder holding shared-ui/assets and assets (the source tree or the installed copy).
  std::filesystem::path resources;
  // The folder holding cv-runtime.js.
  std::filesystem::path page;
  // Put into the document head after the page runtime's own lines (stylesheet links).
  std::string head;
  std::string title = "Corvalune";
};

class HttpShell {
 public:
  // Lines from the page go to `to_program` on the shell's own thread: hand them to the UI
  // loop from there.
  static tl::expected<std::unique_ptr<HttpShell>, std::string> start(
      HttpShellOptions options, std::function<void(std::string)> to_program);
  ~HttpShell();
  HttpShell(const HttpShell&) = delete;
  HttpShell& operator=(const HttpShell&) = delete;

  // The page's address, token included: http://127.0.0.1:PORT/TOKEN/
  std::string url() const;
  std::uint16_t port() const;
  // Lines for the page; callable from any thread. Lines sent before the first page connects
  // wait for it; lines sent while no page is connected after that are dropped (the next page
  // gets the whole tree again).
  std::function<void(std::string)> sink();
  // How many pages have connected.
  std::uint32_t generation() const;
  void stop();

  struct Impl;

 private:
  explicit HttpShell(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace ui::shell
