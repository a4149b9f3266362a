/*
 * Negotiates and applies a response's content coding. The request header is split into q-values,
 * one slot per codec, from which the best is picked; the chosen codec then encodes the whole body
 * in one call into a buffer sized for the worst case. Nothing is kept between calls.
 */
#include "src/web/encode.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstdlib>
#include <string>

namespace web {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The window bits also select the wrapper: 15 writes the zlib format, and 16 more writes gzip.
std::optional<std::string> zlib_with(int window_bits, std::string_view body) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // The bound depends on the stream's settings, so it is asked for after the init. With that much
  // room a single Z_FINISH call can complete the stream.
  std::string out(deflateBound(&z, body.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Any other result means the stream is incomplete, and its bytes must not be used.
  if (r != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

std::string_view encoding_name(Encoding e) {
  switch (e) {
    case Encoding::Gzip: return "gzip";
    case Encoding::Deflate: return "deflate";
    case Encoding::Brotli: return "br";
    case Encoding::Zstd: return "zstd";
  }
  return "identity";
}

std::optional<Encoding> choose_encoding(std::string_view header) {
  // Preference among equal q-values.
  static constexpr std::array<Encoding, 4> kOrder = {Encoding::Brotli, Encoding::Zstd, Encoding::Gzip,
                                                     Encoding::Deflate};
  // A slot of -1 means not named in the header, which differs from 0, named and refused: only
  // unnamed codecs fall back on the "*" value.
  std::array<double, 4> q = {-1, -1, -1, -1};
  double star = -1;
  std::size_t at = 0;
  while (at <= header.size()) {
    const auto comma = header.find(',', at);
    auto item = trim(header.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    // After the last item the position goes one past the size, which ends the loop; an empty
    // header gives one empty item, which is skipped.
    at = comma == std::string_view::npos ? header.size() + 1 : comma + 1;
    if (item.empty()) continue;
    double value = 1.0;
    const auto semi = item.find(';');
    const auto name = lower(trim(item.substr(0, semi)));
    if (semi != std::string_view::npos) {
      const auto param = trim(item.substr(semi + 1));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const std::string number(param.substr(2));
        char* end = nullptr;
        value = std::strtod(number.c_str(), &end);
        // A q-value that is no number or lies outside 0 to 1 counts as a refusal: "gzip;q=1.5"
        // gives gzip 0.
        if (end == number.c_str() || value < 0 || value > 1) value = 0;
      }
    }
    if (name == "*") star = value;
    for (std::size_t i = 0; i < kOrder.size(); ++i)
      if (name == encoding_name(kOrder[i]) || (name == "x-gzip" && kOrder[i] == Encoding::Gzip)) q[i] = value;
  }
  std::optional<Encoding> best;
  double best_q = 0;
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    const double v = q[i] >= 0 ? q[i] : star;
    // The strict comparison lets the earlier codec win a tie and keeps 0 from ever winning. For
    // "gzip;q=0.5, *" gzip has 0.5 and the others take 1, so brotli is chosen.
    if (v > best_q) {
      best_q = v;
      best = kOrder[i];
    }
  }
  return best;
}

bool compressible(std::string_view type, std::size_t size) {
  if (size < 32) return false;
  // Prefix tests let parameters follow the type, as in "image/svg+xml; charset=utf-8".
  if (type.starts_with("image/") && !type.starts_with("image/svg+xml")) return false;
  return !type.starts_with("application/grpc") && !type.starts_with("text/event-stream");
}

std::optional<std::string> compress(Encoding e, std::string_view body) {
  switch (e) {
    case Encoding::Gzip: return zlib_with(15 + 16, body);
    // HTTP's "deflate" is the zlib format, not a bare deflate stream.
    case Encoding::Deflate: return zlib_with(15, body);
    case Encoding::Brotli: {
      std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
      // Goes in as the buffer's capacity and comes back as the number of bytes written.
      std::size_t size = out.size();
      if (!BrotliEncoderCompress(4, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                 reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                                 reinterpret_cast<std::uint8_t*>(out.data())))
        return std::nullopt;
      out.resize(size);
      return out;
    }
    case Encoding::Zstd: {
      std::string out(ZSTD_compressBound(body.size()), '\0');
      const auto size = ZSTD_compress(out.data(), out.size(), body.data(), body.size(), 3);
      if (ZSTD_isError(size)) return std::nullopt;
      out.resize(size);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace web
