// What a transmitter look-up reads from resolved TXT records: numbers, the channel record's
// flow entry, the flow record's group and format, the latency. Any bytes give values inside
// their ranges, and a record written from what was read reads back the same.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aoip/src/dnssd.hpp"
#include "src/engine/net/lookup_txt.hpp"

using namespace engine::net;

namespace {

std::vector<std::uint8_t> record(const std::vector<std::string>& strings) {
  auto r = aoip::dnssd::txt_record(strings);
  if (!r) std::abort();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> txt(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::uint32_t max = size > 0 ? (data[0] % 2 ? 0xFF : 0xFFFF) : UINT32_MAX;
  if (const auto v = txt_number(text, max)) {
    if (*v > max || text.empty()) std::abort();
    if (txt_number(std::to_string(*v), max) != v) std::abort();
  }

  if (const auto f = flow_entry(txt)) {
    const auto again = flow_entry(
        record({"b." + std::to_string(f->id) + "=" + std::to_string(unsigned{f->position})}));
    if (again != f) std::abort();
  }

  (void)record_latency(txt);

  if (const auto b = check_bund(txt)) {
    if (b->group >> 28 != 0xE || b->nchan < 1 || b->nchan > 64) std::abort();
    if (b->fpp && *b->fpp == 0) std::abort();
    if (record_latency(txt) != b->latency_ns) std::abort();
    const std::uint32_t g = b->group;
    std::vector<std::string> w{"a.0=" + std::to_string(g >> 24) + "." +
                                   std::to_string((g >> 16) & 0xFF) + "." +
                                   std::to_string((g >> 8) & 0xFF) + "." + std::to_string(g & 0xFF),
                               "p.0=" + std::to_string(b->port),
                               "nchan=" + std::to_string(b->nchan),
                               "latency_ns=" + std::to_string(b->latency_ns),
                               "rate=48000",
                               "enc=24"};
    if (b->fpp) w.push_back("fpp=" + std::to_string(*b->fpp));
    if (check_bund(record(w)) != b) std::abort();
  }
  return 0;
}
