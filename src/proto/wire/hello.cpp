/*
 * Compiles the greeting's reader and writer once and checks at build time that both protocol
 * constants spell the same number.
 */
#include "src/proto/wire/hello.hpp"

namespace proto {

namespace {
constexpr bool text_matches_number() {
  std::uint32_t n = 0;
  for (const char c : kProtocolText) n = n * 10 + static_cast<std::uint32_t>(c - '0');
  return n == kProtocol;
}
static_assert(text_matches_number());
}  // namespace

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Hello)
