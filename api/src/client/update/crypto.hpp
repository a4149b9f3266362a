#pragma once
// Ed25519 signature checks, SHA-256 and hexadecimal text for update images and manifests.
// Base64 here is the standard alphabet with padding, nothing else accepted.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace api {

using VerifyingKey = std::array<unsigned char, 32>;
using Digest = std::array<unsigned char, 32>;

// White space around the text is dropped; the rest must decode to 32 bytes that are a valid
// Ed25519 public key.
std::optional<VerifyingKey> verifying_key_from_b64(std::string_view text);

Digest sha256_bytes(std::string_view bytes);

// Two lower-case hexadecimal digits per byte.
std::string hex(std::string_view bytes);
std::string hex(const Digest& digest);

// True only when `signature_b64` decodes to exactly 64 bytes that are a valid signature of
// `message` under `key`.
bool verify_signature(std::string_view message, std::string_view signature_b64,
                      const VerifyingKey& key);

// The same over the 32 raw digest bytes.
bool verify_digest(const Digest& digest, std::string_view signature_b64, const VerifyingKey& key);

}  // namespace api
