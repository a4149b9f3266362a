/*
 * Answers the follower opener's calls from one process-wide script instead of opening sockets or
 * links. Each call copies the script under its mutex, then returns the scripted error text or a
 * canned success, so a change to the script takes effect at the next call.
 */
#include "src/engine/secondary/standin.hpp"

namespace engine::secondary::standin {

// Returns the shared object without locking, so hold script_mutex() while changing it. Release it
// before calling the functions below: they lock the same non-recursive mutex.
Script& script() {
  static Script s;
  return s;
}
std::mutex& script_mutex() {
  static std::mutex m;
  return m;
}

namespace {
Script now() {
  std::lock_guard g(script_mutex());
  return script();
}
}  // namespace

tl::expected<Socks, std::string> socks(const proto::AoipConfig&) {
  if (auto e = now().socks_error) return tl::unexpected(*e);
  return Socks{};
}

tl::expected<Pacer, std::string> make_pacer(const proto::AoipConfig&, std::uint32_t, bool,
                                            std::uint64_t) {
  const Script s = now();
  if (s.pacer_error) return tl::unexpected(*s.pacer_error);
  return Pacer{s.pacer_frames};
}

tl::expected<std::vector<std::thread>, std::string> spawn(const std::string&,
                                                          const proto::AoipConfig&, Socks, Pacer) {
  if (auto e = now().spawn_error) return tl::unexpected(*e);
  return std::vector<std::thread>{};
}

tl::expected<LinkSocket, std::string> link_socket() {
  const Script s = now();
  if (s.link_socket_error) return tl::unexpected(*s.link_socket_error);
  return LinkSocket{s.link_port};
}

tl::expected<LinkEnd, std::string> open_link_end(const proto::LinkConfig&, std::uint32_t,
                                                 std::uint32_t leeway, std::uint32_t,
                                                 std::uint16_t port) {
  const Script s = now();
  if (s.link_end_error) return tl::unexpected(*s.link_end_error);
  // A scripted leeway of 0 keeps the requested one: a request of 96 gives 96, but 144 when the
  // script says 144.
  return LinkEnd{{}, s.grown_leeway != 0 ? s.grown_leeway : leeway, port};
}

tl::expected<std::thread, std::string> start_control(const std::string&) {
  if (auto e = now().thread_error) return tl::unexpected(*e);
  // The thread ends at once but stays joinable, so its owner must join or detach it before
  // destroying it.
  return std::thread([] {});
}

}  // namespace engine::secondary::standin
