/*
 * Builds the signed side of an update for tests of the client. Keys derived from fixed seeds sign
 * an image's digest and then the manifest around it, so `manifest_for` gives a manifest whose
 * signatures hold, and a test that changes a signed field calls `resign` to make them hold again.
 * `make_tar` supplies image bytes, and `LoopbackServer` answers requests on its own thread, with a
 * mutex guarding the recorded targets that the test reads.
 */
#pragma once
// Test helpers: a signing key from a fixed seed, signed manifests, tar images made in memory,
// and a loopback HTTP server whose answers each test writes byte by byte.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/src/client/update/crypto.hpp"
#include "api/src/client/update/manifest.hpp"

namespace api::client::update::test {

struct Keys {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::string pk_b64;
};

inline std::string b64(std::string_view bytes) {
  // The length macro counts the terminating NUL: 32 bytes need 45 characters here and end up as
  // 44.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline Keys keys_from_seed(unsigned char first) {
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  // Seed bytes count up from `first`: 1 gives 1 to 32, 101 gives 101 to 132. The same seed gives
  // the same key pair on each run, so signatures are repeatable.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(first + i);
  Keys k;
  crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), seed.data());
  k.pk_b64 = b64(std::string_view(reinterpret_cast<const char*>(k.pk.data()), k.pk.size()));
  return k;
}

inline const Keys& release_keys() {
  static const Keys k = keys_from_seed(1);
  return k;
}
inline const Keys& other_keys() {
  static const Keys k = keys_from_seed(101);
  return k;
}

inline VerifyingKey verifying(const Keys& k) {
  return k.pk;
}

inline std::string sign(const Keys& k, std::string_view message) {
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), k.sk.data());
  return b64(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

inline std::string sign_digest(const Keys& k, std::string_view image) {
  // The signature covers the 32 raw digest bytes, not their hexadecimal text or the image itself.
  const Digest d = sha256_bytes(image);
  return sign(k, std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Sets manifest_signature from the manifest's current fields.
inline void resign(UpdateInfo& info, const Keys& k = release_keys()) {
  info.manifest_signature = sign(k, signed_manifest_text(info));
}

// A manifest published correctly for `image`.
inline UpdateInfo manifest_for(std::string_view image, std::uint64_t epoch = 2000,
                               std::string filename = "corvalune.tar") {
  UpdateInfo info;
  info.version_epoch = epoch;
  info.version_display = "2026.12.18-0700";
  info.filename = std::move(filename);
  info.size = image.size();
  info.sha256 = hex(sha256_bytes(image));
  info.signature = sign_digest(release_keys(), image);
  info.platform = Platform::CorvaluneLinux;
  // Last, because the signed text is built from the fields set above; a signed field changed later
  // needs another `resign`.
  resign(info);
  return info;
}

// One archive entry for `make_tar`.
struct Entry {
  std::string name;
  std::string content;
  unsigned mode = 0644;
  unsigned type = AE_IFREG;
  std::string link;  // symlink target, or hard link target for a file entry
};

inline std::string make_tar(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  // The write callback appends each block to `out`; returning the full count tells libarchive that
  // all of it was taken.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    // Only a plain file gets a size and data. A file entry with `link` set becomes a hard link,
    // and its `content` is ignored, as it is for a symlink.
    if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, e.link.c_str());
    } else if (!e.link.empty()) {
      archive_entry_set_hardlink(entry, e.link.c_str());
    } else if (e.type == AE_IFREG) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && e.link.empty() && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive through the callback, so it must come before `out` is
  // returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// An HTTP server on 127.0.0.1 that serves one connection at a time: it reads the request and
// hands the socket and request target to the test's handler, which writes the answer.
class LoopbackServer {
 public:
  using tcp = boost::asio::ip::tcp;
  using Handler = std::function<void(tcp::socket&, const std::string& target)>;

  // Port 0 lets the system choose a free port, which `url` reads back, so tests running side by
  // side do not collide.
  explicit LoopbackServer(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // Set before the wake-up connection: `serve` blocks in accept, returns with this socket, sees
    // the flag and leaves. The join also waits for a handler still running, so a handler must be
    // able to finish by then.
    stop_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }

  // Answers with the whole body, announcing its length or sending it in chunks.
  static void reply(tcp::socket& s, std::string_view body, bool chunked = false, int status = 200) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n\r\n";
      boost::system::error_code ec;
      boost::asio::write(s, boost::asio::buffer(head), ec);
      // A 2500-byte body goes out as chunks of 1000, 1000 and 500 bytes, announced in hexadecimal
      // as 3e8, 3e8 and 1f4. An empty body sends only the closing chunk. A failed write ends the
      // loop, as when the client hangs up early.
      for (std::size_t at = 0; at < body.size() && !ec; at += 1000) {
        const auto part = body.substr(at, 1000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        boost::asio::write(s, boost::asio::buffer(std::string(size) + std::string(part) + "\r\n"),
                           ec);
      }
      if (!ec) boost::asio::write(s, boost::asio::buffer(std::string("0\r\n\r\n")), ec);
    } else {
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      boost::system::error_code ec;
      boost::asio::write(s, boost::asio::buffer(head + std::string(body)), ec);
    }
  }

  // Blocks until the client closes the connection.
  static void wait_for_close(tcp::socket& s) {
    // Bytes that still arrive are read and dropped; end of stream or an error sets `ec` and ends
    // the loop.
    char buf[256];
    boost::system::error_code ec;
    while (!ec) s.read_some(boost::asio::buffer(buf), ec);
  }

 private:
  void serve() {
    while (!stop_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (stop_ || ec) break;
      boost::beast::flat_buffer buf;
      boost::beast::http::request<boost::beast::http::string_body> req;
      boost::beast::http::read(s, buf, req, ec);
      if (ec) continue;
      const std::string target(req.target());
      {
        // Recorded before the handler answers, so a client that has its answer finds the target in
        // `targets`. The lock is released before the handler runs, which may block.
        std::lock_guard lock(mu_);
        targets_.push_back(target);
      }
      handler_(s, target);
      s.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  Handler handler_;
  // Declared before `acceptor_`, which is built on it and must be destroyed first.
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
};

}  // namespace api::client::update::test
