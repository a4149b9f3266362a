/*
 * Runs one blocking GET through libcurl and returns the body as a string or the reason it failed.
 * Two callbacks share a Transfer on the stack of http_get: on_header judges the announced length,
 * on_body counts what really arrives, and either can stop the transfer by leaving a reason in it.
 * The server address comes from an environment variable or from a built-in default.
 */
#include "api/src/client/update/http.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "src/serde/utf8.hpp"

namespace api::client {

namespace {

constexpr const char* kServer = "https://update.corvalune.io";

// State shared by http_get and its callbacks for one request. It borrows the limits and the
// handle, so both must outlive the transfer.
struct Transfer {
  const Limits* limits = nullptr;
  CURL* curl = nullptr;
  std::string body;
  std::optional<std::string> refused;  // why a callback ended the transfer
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * n;
  // Only the blank line that ends a header block matters: the status and announced length
  // are known then, and nothing of the body has been read.
  if (!(len == 2 && data[0] == '\r' && data[1] == '\n') && !(len == 1 && data[0] == '\n'))
    return len;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // Error statuses from 400 on pass this test, so their bodies are held to the same limits as a
  // good answer.
  if (status < 200 || (status >= 300 && status < 400)) return len;  // interim, redirects
  curl_off_t announced = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  // No length was announced, as with a chunked answer; on_body alone then enforces the cap.
  if (announced < 0) return len;
  const auto length = static_cast<std::uint64_t>(announced);
  if (t.limits->length && length != *t.limits->length) {
    t.refused = t.limits->wrong_length;
    // Any count other than the one handed in makes libcurl abort the transfer.
    return 0;
  }
  if (length > t.limits->cap) {
    t.refused = t.limits->too_big;
    return 0;
  }
  // Reserving comes after the cap test, so an announced length cannot claim more memory than the
  // cap allows.
  t.body.reserve(static_cast<std::size_t>(length));
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * n;
  // The body never grows past the cap, so the subtraction cannot wrap. With a cap of 10 and 8
  // bytes held, a chunk of 3 exceeds the remaining 2 and is refused whole.
  if (len > t.limits->cap - t.body.size()) {
    t.refused = t.limits->too_big;
    return 0;
  }
  t.body.append(data, len);
  return len;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string server_url(const Product& product) {
  const std::string var(product.server_var);
  if (const char* value = std::getenv(var.c_str()); value && serde::utf8::valid(value))
    return value;
  return kServer;
}

Http http() {
  return Http{.total = std::chrono::seconds(15)};
}

tl::expected<std::string, std::string> http_get(const Http& client, const std::string& url,
                                                const Limits& limits) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return tl::make_unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  CURL* c = curl.get();
  Transfer t{.limits = &limits, .curl = c};
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  if (client.error_status) curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // The option is variadic and reads a long, hence the cast; 15 seconds are passed as 15000.
  if (client.total.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(client.total.count() * 1000));
  if (client.connect.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(client.connect.count() * 1000));
  if (client.low_speed.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(client.low_speed.count()));
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  // A stop by a callback also makes rc an error, but only with libcurl's general write-error text,
  // so the recorded reason is looked at first.
  if (t.refused) return tl::make_unexpected(std::move(*t.refused));
  if (rc != CURLE_OK)
    return tl::make_unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
  return std::move(t.body);
}

}  // namespace api::client
