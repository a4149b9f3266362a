/*
 * Turns a text description of virtual devices into a host: the file is read whole, parsed into a
 * VirtualSetup and then built by VirtualHost::from_setup.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/audio/virtual_host.hpp"

namespace audio_io {

Result<VirtualSetup> read_setup(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return tl::unexpected("cannot read " + path + ": " + std::strerror(errno));
  auto setup = serde::from_text<VirtualSetup>(text.str());
  if (!setup) return tl::unexpected(path + ": " + setup.error());
  return setup;
}

Result<std::shared_ptr<VirtualHost>> host_from_env() {
  const char* path = std::getenv("CV_VIRTUAL_AUDIO");
  // Unset and empty both give a successful Result holding null, so callers must test the pointer
  // as well as the Result.
  if (!path || !*path) return std::shared_ptr<VirtualHost>();
  auto setup = read_setup(path);
  if (!setup) return tl::unexpected(std::move(setup.error()));
  auto host = VirtualHost::from_setup(*setup);
  if (!host) return tl::unexpected(std::string(path) + ": " + host.error());
  if (setup->follow) (*host)->follow(path);
  return host;
}

}  // namespace audio_io
