// The icon and manifest the browser installs the remote with. The icon is drawn here: a dark
// rounded square with three fader slots and their caps, written as a PNG.

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "src/serde/big_endian.hpp"
#include "src/web/web.hpp"

namespace web {
namespace {

constexpr int kSize = 1024;

// Appends one PNG chunk: length, type, data, checksum. The length counts the data only, while the
// CRC covers type and data, hence the joined body. The type must have four characters.
void chunk(std::string& out, const char* type, const std::string& data) {
  serde::be::append32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  serde::be::append32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::array<std::uint8_t, 4> pixel(int x, int y) {
  const double cx = x + 0.5, cy = y + 0.5;
  // Rounded square with a corner radius of 180.
  const double r = 180, lo = 40, hi = kSize - 40;
  // Zero between 220 and 804, otherwise the distance past the nearer corner centre, so one hypot
  // serves both the straight edges and the corners.
  const double dx = std::max({lo + r - cx, 0.0, cx - (hi - r)});
  const double dy = std::max({lo + r - cy, 0.0, cy - (hi - r)});
  const double outside = std::hypot(dx, dy) - r;
  // Turns distance from the edge into a ramp one pixel wide. Pixel 40 has its centre at 40.5,
  // giving outside = -0.5 and full cover; pixel 39 gives 0.5 and none. Only the curved corners get
  // partial alpha.
  const double cover = std::clamp(0.5 - outside, 0.0, 1.0);
  if (cover <= 0 || cx < lo || cx > hi || cy < lo || cy > hi) return {0, 0, 0, 0};
  std::array<double, 3> c = {28, 31, 38};
  // Three fader slots and caps at different heights.
  const std::array<double, 3> slots = {332, 512, 692};
  const std::array<double, 3> caps = {600, 420, 700};
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::fabs(cx - slots[i]) < 10 && cy > 200 && cy < 824) c = {70, 76, 88};
    // Tested after the slot so that the cap paints over it. y grows downwards, so the middle cap
    // at 420 sits highest.
    if (std::fabs(cx - slots[i]) < 62 && std::fabs(cy - caps[i]) < 34) c = i == 1 ? std::array<double, 3>{240, 170, 60} : std::array<double, 3>{214, 220, 230};
  }
  return {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2]),
          static_cast<std::uint8_t>(std::lround(cover * 255))};
}

std::string draw() {
  std::string raw;
  // Each row is one filter byte plus 4096 bytes of pixels, 4,195,328 bytes in total.
  raw.reserve(static_cast<std::size_t>(kSize) * (kSize * 4 + 1));
  for (int y = 0; y < kSize; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < kSize; ++x)
      for (const auto b : pixel(x, y)) raw.push_back(static_cast<char>(b));
  }
  // The worst-case size goes in and compress2 writes the real one back, so the resize below must
  // follow it to cut off the unused tail.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  serde::be::append32(ihdr, kSize);
  serde::be::append32(ihdr, kSize);
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace

// Drawn on the first call, over a million pixels, and kept until the program exits; initialisation
// of the static is thread-safe.
const std::string& icon_png() {
  static const std::string png = draw();
  return png;
}

std::string_view manifest() {
  return "{\n"
         "    \"name\": \"Corvalune\",\n"
         "    \"short_name\": \"Corvalune\",\n"
         "    \"display\": \"fullscreen\",\n"
         "    \"start_url\": \"/\",\n"
         "    \"icons\": [\n"
         "        { \"src\": \"/icon.png?v=2\", \"sizes\": \"1024x1024\", \"type\": \"image/png\" }\n"
         "    ]\n"
         "}";
}

}  // namespace web
