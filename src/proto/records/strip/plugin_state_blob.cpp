/*
 * Codes plug-in settings as strict base64 and holds them as shared, immutable streams. Reading
 * sends the text through of_text(), which stores either the decoded bytes or, if decoding fails,
 * the text and the reason. Writing goes through text(), which encodes the bytes again or returns
 * the damaged text unchanged. Only bytes() reports the damage.
 */
#include "src/proto/records/strip/plugin_state_blob.hpp"

#include <array>

namespace proto {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> v{};
  // Zero is the value of "A", so characters outside the alphabet need -1 to stand apart.
  v.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

tl::unexpected<std::string> bad_symbol(char c, std::size_t at) {
  return tl::unexpected("invalid symbol " + std::to_string(static_cast<unsigned char>(c)) +
                        " at offset " + std::to_string(at));
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits. A lone "f" (0x66) makes n 0x660000, whose first two
    // symbols are 25 and 32, giving "Zg==".
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

serde::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (text.size() % 4 != 0) return tl::unexpected("invalid length " + std::to_string(text.size()));
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    std::size_t pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding is accepted only as the third or fourth character of the last group.
      if (c == '=' && last && k >= 2) {
        ++pad;
        continue;
      }
      // A symbol after padding, or padding anywhere but the end of the last quantum.
      if (pad > 0 || c == '=')
        return tl::unexpected("invalid padding at offset " + std::to_string(i + k));
      const std::int8_t v = kValues[static_cast<unsigned char>(c)];
      if (v < 0) return bad_symbol(c, i + k);
      // The four symbols land at shifts 18, 12, 6 and 0.
      n |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    // Bits a padded quantum does not carry must be zero, or two texts would mean one value.
    const std::uint32_t unused = pad == 2 ? (n & 0xFFFF) : pad == 1 ? (n & 0xFF) : 0;
    if (unused != 0) {
      // Points at the last symbol before the padding. For "Zh==", n is 0x661000, its low 16 bits
      // aren't zero, and at is 0 + 3 - 2 = 1, the "h".
      const std::size_t at = i + 3 - pad;
      return tl::unexpected("invalid last symbol " +
                            std::to_string(static_cast<unsigned char>(text[at])) + " at offset " +
                            std::to_string(at));
    }
  }
  return out;
}

BlobStream BlobStream::of_bytes(std::vector<std::uint8_t> bytes) {
  BlobStream s;
  // Empty input leaves data_ null, so an empty stream has one representation.
  if (!bytes.empty()) s.data_ = std::make_shared<const Data>(Data{std::move(bytes), {}, {}});
  return s;
}

BlobStream BlobStream::of_text(std::string text) {
  if (text.empty()) return {};
  auto decoded = base64_decode(text);
  BlobStream s;
  if (decoded) {
    s.data_ = std::make_shared<const Data>(Data{std::move(*decoded), {}, {}});
  } else {
    // A damaged text is never empty here, so a non-empty damaged field is what marks the failure.
    s.data_ = std::make_shared<const Data>(Data{{}, std::move(text), std::move(decoded.error())});
  }
  return s;
}

serde::Result<std::span<const std::uint8_t>> BlobStream::bytes() const {
  if (!data_) return std::span<const std::uint8_t>{};
  if (!data_->damaged.empty())
    return tl::unexpected("the saved settings are damaged (" + data_->why + ")");
  // The span points into the shared data and is valid only while some stream still holds it.
  return std::span<const std::uint8_t>(data_->bytes);
}

std::string BlobStream::text() const {
  if (!data_) return {};
  if (!data_->damaged.empty()) return data_->damaged;
  return base64_encode(data_->bytes);
}

bool BlobStream::operator==(const BlobStream& o) const {
  if (data_ == o.data_) return true;
  // Past this line neither data_ is null, because empty() is true for null.
  if (empty() || o.empty()) return empty() && o.empty();
  // Strict decoding makes text and bytes one to one, so comparing bytes compares texts.
  return data_->damaged == o.data_->damaged && data_->bytes == o.data_->bytes;
}

bool serde_read(serde::Reader& r, BlobStream& v) {
  std::string text;
  if (!r.string(text)) return false;
  // Damaged base64 doesn't fail the read; only a value that isn't a string does.
  v = BlobStream::of_text(std::move(text));
  return true;
}

void serde_write(serde::Writer& w, const BlobStream& v) {
  w.string(v.text());
}

}  // namespace proto
