// The browser build: the page starts no engine (the supervisor on the console's computer keeps
// one), has no executable of its own to compare builds by, and reaches the engine only through
// the web role's relay.
#include "src/ui/connection/link.hpp"

namespace ui::connection {

std::optional<std::filesystem::path> helper_app() {
  return std::nullopt;
}
std::optional<std::filesystem::path> engine_program() {
  return std::nullopt;
}
std::uint64_t engine_mtime() {
  return 0;
}
void spawn_engine() {}
login_item::Status login_item::status() {
  return Status::Unavailable;
}

namespace wire {
namespace {
class NoTcp final : public Transport {
 public:
  task::Task<tl::expected<std::shared_ptr<Conn>, std::string>> connect() override {
    return refuse();
  }

 private:
  static task::Task<tl::expected<std::shared_ptr<Conn>, std::string>> refuse() {
    co_return tl::unexpected(std::string("a page has no TCP: the link goes through the web relay"));
  }
};
}  // namespace

std::shared_ptr<Transport> tcp(std::uint16_t) {
  return std::make_shared<NoTcp>();
}
}  // namespace wire

}  // namespace ui::connection
