#pragma once
// Requests to the update server: the server's base address and one bounded GET.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "api/src/client/product.hpp"

namespace api::client {

// The value of the product's server variable when it is set and valid UTF-8, unchanged (a
// trailing slash stays), else the built-in address of the update server.
std::string server_url(const Product& product);

// Time limits of one request; zero means none.
struct Http {
  std::chrono::seconds total{0};
  std::chrono::seconds connect{0};
  // The transfer ends when less than one byte a second arrives for this long.
  std::chrono::seconds low_speed{0};
  // Statuses from 400 on end the request with the HTTP library's text; otherwise their body
  // is the answer like any other.
  bool error_status = false;
};

// The client for small requests: 15 seconds for the whole request.
Http http();

struct Limits {
  // The most body bytes taken; the transfer ends as soon as more arrive, with `too_big`.
  std::uint64_t cap = 0;
  std::string too_big;
  // When the response announces a length other than this, it ends with `wrong_length`
  // before any of the body is read.
  std::optional<std::uint64_t> length;
  std::string wrong_length;
};

// One GET, following redirects; the body of the answer, or the HTTP library's text.
tl::expected<std::string, std::string> http_get(const Http& client, const std::string& url,
                                                const Limits& limits);

}  // namespace api::client
