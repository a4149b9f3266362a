/*
 * Checks the negotiation against a table of headers, and the codecs by decoding their output with
 * the libraries' own decoders. The decoders here ignore error codes, since a bad stream shows up
 * when the result is compared with the original body.
 */
#include "src/web/encode.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

namespace web {
namespace {

// The bits must match those used to compress, as they select the gzip or zlib wrapper. Output is
// limited to 1 MiB, ample for the 5000-byte body.
std::string inflate_with(int bits, const std::string& in) {
  z_stream z{};
  inflateInit2(&z, bits);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::string decode(Encoding e, const std::string& in) {
  switch (e) {
    case Encoding::Gzip: return inflate_with(15 + 16, in);
    case Encoding::Deflate: return inflate_with(15, in);
    case Encoding::Brotli: {
      std::string out(1 << 20, '\0');
      std::size_t size = out.size();
      BrotliDecoderDecompress(in.size(), reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
      out.resize(size);
      return out;
    }
    case Encoding::Zstd: {
      std::string out(1 << 20, '\0');
      out.resize(ZSTD_decompress(out.data(), out.size(), in.data(), in.size()));
      return out;
    }
  }
  return {};
}

TEST(WebEncode, Chooses) {
  struct Case {
    std::string_view header;
    std::optional<Encoding> e;
  };
  // In "*;q=0.5, br;q=0" brotli keeps its explicit 0 while the other codecs take 0.5 from the
  // star, and zstd comes first among them. "identity" matches no codec, so nothing is chosen.
  const Case cases[] = {
      {"gzip", Encoding::Gzip},
      {"gzip, deflate, br, zstd", Encoding::Brotli},
      {"gzip;q=1.0, br;q=0.5", Encoding::Gzip},
      {"deflate;q=0.1, zstd;q=0.2", Encoding::Zstd},
      {"br;q=0", std::nullopt},
      {"identity", std::nullopt},
      {"*", Encoding::Brotli},
      {"*;q=0.5, br;q=0", Encoding::Zstd},
      {"", std::nullopt},
      {"GZIP", Encoding::Gzip},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_encoding(c.header), c.e) << c.header;
}

TEST(WebEncode, RoundTripsAndExclusions) {
  // One repeated byte compresses well under every codec, so the size check below does not hang on
  // fine differences between them.
  const std::string body(5000, 'a');
  for (const auto e : {Encoding::Gzip, Encoding::Deflate, Encoding::Brotli, Encoding::Zstd}) {
    const auto c = compress(e, body);
    ASSERT_TRUE(c) << encoding_name(e);
    EXPECT_LT(c->size(), body.size());
    EXPECT_EQ(decode(e, *c), body) << encoding_name(e);
  }
  // 31 and 32 sit on either side of the size limit; the later cases are large enough that only the
  // type decides.
  EXPECT_FALSE(compressible("text/html", 31));
  EXPECT_TRUE(compressible("text/html", 32));
  EXPECT_FALSE(compressible("image/png", 5000));
  EXPECT_TRUE(compressible("image/svg+xml", 5000));
  EXPECT_FALSE(compressible("application/grpc+proto", 5000));
  EXPECT_FALSE(compressible("text/event-stream", 5000));
}

}  // namespace
}  // namespace web
