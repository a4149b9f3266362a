/*
 * Decodes Base64 into Ed25519 public keys and signatures, checks signatures with libsodium, and
 * makes SHA-256 digests and their hexadecimal text. Keys and signatures share one strict decoder;
 * its callers then check the exact length before libsodium reads the raw pointers. Malformed text
 * ends as an empty optional or as false.
 */
#include "api/src/client/update/crypto.hpp"

#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace api {

namespace {

void ensure_sodium() {
  // Idempotent and safe from any thread; fails only when no random source exists, which
  // verification does not need.
  static const int once = sodium_init();
  (void)once;
}

std::optional<std::vector<unsigned char>> b64_decode(std::string_view text) {
  // Four characters give at most three bytes, and the extra three cover a partial last group: a
  // 44-character key gets 36 bytes of room for its 32. Empty text decodes to an empty vector,
  // which the callers' length checks refuse.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // No ignored characters and no end pointer: the whole text must be Base64.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<VerifyingKey> verifying_key_from_b64(std::string_view text) {
  ensure_sodium();
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  const auto bytes = b64_decode(text);
  if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  VerifyingKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // Thirty-two bytes of the right length can still be no usable curve point, so this is tested
  // once here, before the key is handed out.
  if (!crypto_core_ed25519_is_valid_point(key.data())) return std::nullopt;
  return key;
}

Digest sha256_bytes(std::string_view bytes) {
  Digest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return digest;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A plain char may be signed, and a negative value would index before the table. As unsigned,
    // 0xA7 gives digits[10] and digits[7], "a7".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string hex(const Digest& digest) {
  return hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool verify_signature(std::string_view message, std::string_view signature_b64,
                      const VerifyingKey& key) {
  ensure_sodium();
  // Unlike the key text, the signature is not trimmed: a trailing newline makes the decoding fail.
  const auto sig = b64_decode(signature_b64);
  if (!sig || sig->size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(sig->data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

bool verify_digest(const Digest& digest, std::string_view signature_b64, const VerifyingKey& key) {
  return verify_signature(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), signature_b64,
      key);
}

}  // namespace api
