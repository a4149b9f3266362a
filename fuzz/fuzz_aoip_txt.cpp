// DNS-SD TXT records from the network: any key read from any bytes gives a value that lies
// inside the record; a record we write from the strings read back gives the same value.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "aoip/src/dnssd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t key_len = std::min<std::size_t>(data[0] % 8, size - 1);
  const std::string key(reinterpret_cast<const char*>(data) + 1, key_len);
  const std::span<const std::uint8_t> txt(data + 1 + key_len, size - 1 - key_len);
  if (auto v = aoip::dnssd::txt_get(txt, key)) {
    if (v->size() + key.size() + 1 > txt.size()) std::abort();
    const std::vector<std::string> one{key + "=" + *v};
    if (one[0].size() <= 255 && aoip::dnssd::txt_get(*aoip::dnssd::txt_record(one), key) != v)
      std::abort();
  }
  return 0;
}
