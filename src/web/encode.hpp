// Response compression: the encoding a request accepts, the answers left raw, and the codecs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

enum class Encoding { Gzip, Deflate, Brotli, Zstd };

std::string_view encoding_name(Encoding e);

// The accepted encoding with the highest q-value (ties: br, zstd, gzip, deflate); none when
// nothing we speak is accepted.
std::optional<Encoding> choose_encoding(std::string_view accept_encoding);

// Bodies under 32 bytes, images other than SVG, gRPC and event streams go out raw.
bool compressible(std::string_view content_type, std::size_t body_size);

// The body encoded, or none when the codec failed (the caller sends it raw).
std::optional<std::string> compress(Encoding e, std::string_view body);

}  // namespace web
