#pragma once
// One settings stream of a plug-in (its component's or its edit controller's), written as
// standard base64 in both notations. The bytes are immutable and shared, so copying a state
// that holds megabytes of plug-in settings copies a pointer.
//
// A text that is not exactly base64 still reads: it is kept as it came and written back
// unchanged, and only restoring it into a plug-in fails, with the decoder's reason. So one
// damaged blob never makes a whole session unreadable.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/serde/api.hpp"
#include "src/serde/codec.hpp"

namespace proto {

// Standard base64 (RFC 4648 section 4): padded with "=", no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: refuses characters outside the alphabet, white space, a missing or surplus "=",
// and a last character whose unused low bits are not zero.
serde::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

class BlobStream {
 public:
  BlobStream() = default;
  static BlobStream of_bytes(std::vector<std::uint8_t> bytes);
  // Decodes base64; a damaged text is kept as it is, with the reason.
  static BlobStream of_text(std::string text);

  // No saved settings: the empty text.
  bool empty() const { return !data_ || (data_->bytes.empty() && data_->damaged.empty()); }
  // The bytes, or "the saved settings are damaged (…)".
  serde::Result<std::span<const std::uint8_t>> bytes() const;
  // The base64 text as written.
  std::string text() const;

  // Copies of one stream compare by pointer; others by content.
  bool operator==(const BlobStream& o) const;

 private:
  struct Data {
    std::vector<std::uint8_t> bytes;
    std::string damaged;  // the text as read, when it did not decode
    std::string why;
  };
  std::shared_ptr<const Data> data_;
};

bool serde_read(serde::Reader& r, BlobStream& v);
void serde_write(serde::Writer& w, const BlobStream& v);

}  // namespace proto
