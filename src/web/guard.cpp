/*
 * Decides from the Host and Origin values alone whether a request goes on. The Host is cut down to
 * a bare lower-case name, which has to be an IP literal, a single label or end in a listed suffix.
 * An Origin, when present, then has to equal the Host text once its scheme is cut off. A Host that
 * is absent or not visible ASCII skips the name test, but fails a request that carries an Origin.
 */
#include "src/web/guard.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

namespace web {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool ipv4(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool ipv6(const std::string& s) {
  in6_addr a{};
  // A zone such as "%eth0" is refused here, whatever the platform's inet_pton makes of it.
  return s.find('%') == std::string::npos && ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

std::string host_name(std::string_view raw) {
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
  std::string text = lower(raw);
  std::string name;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // For "[fe80::1]:27421" the bracket closes at index 8, so 7 characters are kept; without a
    // closing bracket the rest is taken.
    name = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos &&
                                                std::all_of(text.begin() + static_cast<long>(colon) + 1, text.end(),
                                                            [](char c) { return c >= '0' && c <= '9'; })) {
    name = text.substr(0, colon);
  } else {
    name = text;
  }
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 32 && u <= 126);
  });
}

bool guard_passes(std::optional<std::string_view> host, std::optional<std::string_view> origin) {
  const bool usable_host = host && visible_ascii(*host);
  if (usable_host) {
    const auto name = host_name(*host);
    static constexpr std::array<std::string_view, 5> kLocal = {".local", ".lan", ".home", ".home.arpa", ".internal"};
    // The empty check matters for ":27421", whose name is empty and has no dot either.
    const bool ok = ipv4(name) || ipv6(name) || (!name.empty() && name.find('.') == std::string::npos) ||
                    std::any_of(kLocal.begin(), kLocal.end(), [&name](std::string_view t) { return ends_with(name, t); });
    if (!ok) return false;
  }
  if (!origin) return true;
  if (!visible_ascii(*origin) || !usable_host) return false;
  const auto scheme = origin->find("://");
  if (scheme == std::string_view::npos) return false;
  return lower(origin->substr(scheme + 3)) == lower(*host);
}

}  // namespace web
