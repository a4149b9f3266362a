/*
 * Pins the wire format to bytes written out by hand. Golden builds the expected datagrams without
 * using the encoder, and control_cases pairs one with a value for each control type. The tests
 * compare encode's output with those bytes and decode the same bytes separately, so an error made
 * alike in writer and reader still shows. The remaining tests change a single rule at a time in
 * otherwise plain datagrams to see what decode refuses, and check how names are cut.
 */
#include "tessarine/src/wire.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tessarine::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A datagram written by hand: zeros, the header, then bytes at the offsets the layout gives.
struct Golden {
  Bytes b;
  // The length must be at least 6 to hold the header. The version is a literal 1 rather than
  // kVersion, so changing the constant makes these tests fail.
  Golden(std::size_t len, std::uint8_t type) : b(len, 0) {
    std::memcpy(b.data(), "TSRN", 4);
    b[4] = 1;
    b[5] = type;
  }
  // Overwrites bytes in place and does not grow the buffer, so off plus the list's size must stay
  // within the datagram. Returning the object allows calls to be chained.
  Golden& at(std::size_t off, std::initializer_list<std::uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(off));
    return *this;
  }
  // Leaves out the terminating zero; the buffer is already zero after the text, which provides the
  // padding a name needs.
  Golden& text(std::size_t off, const char* s) {
    std::memcpy(b.data() + off, s, std::strlen(s));
    return *this;
  }
};

// The eight machine bytes all differ, so a wrong byte order cannot go unnoticed.
const Identity kId = Identity::make({'T', 'S', 'Q', 'E'}, 7, 0x1122334455667788ull);
void put_id(Golden& g, std::size_t off) {
  g.text(off, "TSQE").at(off + 4, {7, 0, 0, 0}).at(off + 8, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33,
                                                             0x22, 0x11});
}

struct ControlCase {
  const char* what;
  Control value;
  Bytes golden;
};

std::vector<ControlCase> control_cases() {
  std::vector<ControlCase> c;
  {
    Golden g(140, 16);
    put_id(g, 8);
    // 0xBB80 is the rate 48000 and 0x3039 the port 12345.
    g.at(24, {1, 2, 3, 4, 5, 6, 7, 8}).at(32, {0x80, 0xBB, 0, 0}).at(36, {0x39, 0x30});
    // Inputs, outputs (64 is the highest count accepted), the constant 1 that has no member in
    // Beacon, then the role.
    g.at(38, {2, 64, 1, 2}).text(44, "Desk");
    c.push_back({"Beacon",
                 Beacon{kId, 0x0807060504030201ull, 48000, 12345, 2, 64, 2,
                        Name::from_text("Desk")},
                 g.b});
  }
  {
    Golden g(112, 17);
    // Byte 81, between the reply kind and the port, is a gap and stays zero; 0x2710 is port 10000.
    g.at(8, {0xEF, 0xBE, 0xAD, 0xDE}).at(12, {1, 9}).text(16, "Vantorell").at(80, {3, 0, 0x10,
                                                                                  0x27});
    c.push_back({"Claim", Claim{0xDEADBEEF, 1, 9, Name::from_text("Vantorell"), 3, 10000}, g.b});
  }
  {
    Golden g(52, 18);
    // 0xAC44 is 44100. The four bytes at 16 are two channel counts and then 0x0400, a max_block of
    // 1024.
    g.at(8, {5, 0, 0, 0}).at(12, {0x44, 0xAC, 0, 0}).at(16, {2, 4, 0, 4}).at(20, {0xD2, 0x04});
    c.push_back({"Granted", Granted{5, 44100, 2, 4, 1024, 1234}, g.b});
  }
  {
    Golden g(16, 19);
    g.at(8, {5, 0, 0, 0, 3});
    c.push_back({"Refusal", Refusal{5, 3}, g.b});
  }
  {
    Golden g(32, 20);
    // 0x03E8 is 1000 and 0x03F2 is 1010. Bytes 12 to 15 are a gap that puts both 64-bit positions
    // on multiples of 8.
    g.at(8, {5, 0, 0, 0}).at(16, {0xE8, 0x03}).at(24, {0xF2, 0x03});
    c.push_back({"Resend", Resend{5, 1000, 1010}, g.b});
  }
  {
    Golden g(20, 21);
    g.at(8, {5, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    c.push_back({"Losses", Losses{5, 1, 0xFFFFFFFF}, g.b});
  }
  {
    Golden g(12, 22);
    g.at(8, {5, 0, 0, 0});
    c.push_back({"Release", Release{5}, g.b});
  }
  {
    Golden g(88, 23);
    put_id(g, 8);
    g.text(24, "Front of house");
    c.push_back({"Rename", Rename{kId, Name::from_text("Front of house")}, g.b});
  }
  {
    Golden g(40, 24);
    put_id(g, 8);
    // The second identity has machine 0, so only its tag and link id need writing.
    g.text(24, "TSQE").at(28, {8});
    c.push_back({"Rebind", Rebind{kId, Identity::make({'T', 'S', 'Q', 'E'}, 8, 0)}, g.b});
  }
  {
    Golden g(24, 25);
    // The action 4 is followed by three zero gap bytes; 0x012C at 20 is 300 ms.
    g.at(8, {5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4}).at(20, {0x2C, 0x01});
    c.push_back({"CueCommand", CueCommand{5, 0xFFFFFFFF, 4, 300}, g.b});
  }
  {
    Golden g(96, 26);
    // The bytes 1, 2 at offset 22 are the unused field, 0x0201: it has no meaning here but must
    // still survive the trip.
    g.at(8, {5, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 0x3F, 0, 1, 2, 0x78, 0x56, 0x34, 0x12});
    g.text(28, "Cue 12");
    c.push_back({"CueReport", CueReport{5, 9, 3, 0x3F, 0x201, 0x12345678, Name::from_text("Cue 12")},
                 g.b});
  }
  {
    Golden g(32, 27);
    g.at(8, {5, 0, 0, 0, 2, 0, 0, 0, 0xC0, 0x03, 0, 0, 0, 1, 1, 0});
    c.push_back({"Ask", Ask{5, 2, 960, 256, kAskAuto}, g.b});
  }
  {
    Golden g(64, 28);
    g.at(8, {5, 0, 0, 0, 2, 0, 0, 0});           // id, answers
    g.at(16, {0xC0, 0x12, 0, 0});                // base 4800
    g.at(20, {0x60, 0x18, 0, 0});                // leeway 6240
    g.at(24, {7, 0, 0, 0});                      // extra
    g.at(28, {0xC0, 0x5D, 0, 0});                // auto_max 24000
    g.at(32, {8, 0, 0, 0, 0x00, 0x4B, 0, 0});    // ask range 8 .. 19200
    // 0x33 is bits 0, 1, 4 and 5, the four flags named in the value below.
    g.at(40, {0, 1, 0x33, 0});                   // period 256, flags
    g.at(44, {9, 0, 0, 0, 1});                   // ask seq, code
    g.at(52, {0x56, 0x34, 0x12, 0});             // low 24 bits of the answer
    g.at(56, {0xFE, 0xFF, 0xFF, 0xFF});          // margin -2 us
    g.at(60, {0xFF, 0xFF, 4, 0});                // late, losses
    c.push_back({"Report",
                 Report{5, 2, 4800, 6240, 7, 24000, 8, 19200, 256,
                        kReportAutoOn | kReportAutoAskable | kReportSelfApplied | kReportMargin, 9,
                        1, 0xAB123456, -2, 0xFFFF, 4},
                 g.b});
  }
  return c;
}

TEST(Wire, ControlTypesMatchTheirHandWrittenBytesBothWays) {
  for (auto& tc : control_cases()) {
    SCOPED_TRACE(tc.what);
    Bytes out;
    encode(out, tc.value);
    EXPECT_EQ(out, tc.golden);
    // Decodes the handwritten bytes, not the encoder's output, so the reader is tested on its own.
    auto back = decode(tc.golden);
    ASSERT_TRUE(back.has_value());
    auto* control = std::get_if<Control>(&*back);
    ASSERT_NE(control, nullptr);
    if (auto* r = std::get_if<Report>(control)) {
      // Only the low 24 bits of the answer travel.
      auto want = std::get<Report>(tc.value);
      // The case holds 0xAB123456 while the datagram carries 0x123456, so the expected value is
      // masked before comparing.
      want.answer_low &= 0xFFFFFF;
      EXPECT_EQ(*r, want);
    } else {
      EXPECT_EQ(*control, tc.value);
    }
  }
}

TEST(Wire, AudioAndTickMatchTheirHandWrittenBytes) {
  // Audio: 2 channels, 2 frames, a repeat copy.
  Golden a(40 + 16, 1);
  // The position has its lowest set byte at index 1 and its highest at index 7, which shows that
  // all 64 bits are carried.
  a.at(7, {2}).at(8, {5, 0, 0, 0, 0x0A, 0, 0, 0}).at(16, {0x00, 0x01, 0, 0, 0, 0, 0, 1});
  a.at(24, {2, 0, 8, 0});
  // 1.0, -0.5, 0.0 and 2.0 as little-endian floats: 0x3F800000, 0xBF000000, 0 and 0x40000000.
  a.at(40, {0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0x40});
  // The initializers follow the struct's member order, which differs from the wire order: word28
  // and word36 come before frames, flags and channels.
  AudioHeader h{5, 10, 0x0100000000000100ull, 0, 0, 2, kFlagRepeat, 2, false};
  const float s[] = {1.0f, -0.5f, 0.0f, 2.0f};
  Bytes out;
  encode(out, h, s);
  EXPECT_EQ(out, a.b);
  auto back = decode(a.b);
  ASSERT_TRUE(back);
  // The samples point into a.b, so it has to stay alive and unchanged through the checks below.
  auto& audio = std::get<Audio>(*back);
  EXPECT_EQ(audio.header, h);
  ASSERT_EQ(audio.samples.size(), 16u);
  EXPECT_EQ(sample_at(audio.samples, 1), -0.5f);

  // Tick: fill and leeway at 28 and 32, no samples.
  Golden t(40, 2);
  t.at(8, {5, 0, 0, 0, 3, 0, 0, 0}).at(16, {0, 1}).at(24, {0, 1});
  t.at(28, {0x10, 0, 0, 0, 0xC0, 0x12, 0, 0});
  // word28 packs two 32-bit values: the low half 0x10 (16) lands at offset 28 and the high half
  // 0x12C0 (4800) at 32.
  AudioHeader th{5, 3, 256, 0x12C000000010ull, 0, 256, 0, 0, true};
  encode(out, th, {});
  EXPECT_EQ(out, t.b);
  back = decode(t.b);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<Tick>(*back).header, th);
}

// Length is separate from channels and frames so that a case can make them disagree. Only the low
// byte of flags is written, enough for the two flag constants at bits 0 and 3. Any sample bytes
// are zero.
Bytes audio_bytes(std::uint8_t channels, std::uint16_t frames, std::uint16_t flags,
                  std::size_t len) {
  Golden g(len, 1);
  g.at(7, {channels});
  g.at(24, {static_cast<std::uint8_t>(frames), static_cast<std::uint8_t>(frames >> 8),
            static_cast<std::uint8_t>(flags)});
  return g.b;
}

// Takes the datagram by value, so the base is left untouched and calls can be nested to change
// several bytes.
Bytes with(Bytes b, std::size_t off, std::uint8_t v) {
  b[off] = v;
  return b;
}

// All fields are zero, which decode accepts for a beacon or release, since an empty name and zero
// channels are valid. A resend is refused this way because its range is empty.
Bytes control_bytes(std::uint8_t type, std::size_t len) { return Golden(len, type).b; }

TEST(Wire, DecodeRules) {
  Bytes good_beacon = control_bytes(16, 140);
  Bytes name_after_zero = with(good_beacon, 44 + 10, 'x');  // zero at 44, then a byte
  Bytes full_name = good_beacon;
  std::memset(full_name.data() + 44, 'a', 64);
  // 0xC3 opens a two-byte character, but 0x28 is not a continuation byte.
  Bytes bad_utf8 = with(with(good_beacon, 44, 0xC3), 45, 0x28);
  Bytes resend_equal = control_bytes(20, 32);  // first 0 == end 0
  Bytes resend_ok = with(resend_equal, 24, 1);
  // The refused cases start from a form that is otherwise acceptable where possible, so the named
  // defect is what decides. Type 29 is one past the last control type. Offsets 87 and 91 are the
  // last name bytes of a rename and a cue report, which shows that the padding is checked to its
  // end.
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
  } cases[] = {
      {"five bytes", Bytes{'T', 'S', 'R', 'N', 1}, false},
      {"wrong magic", with(control_bytes(22, 12), 0, 'X'), false},
      {"version 2", with(control_bytes(22, 12), 4, 2), false},
      {"unknown type 3", control_bytes(3, 40), false},
      {"unknown type 29", control_bytes(29, 40), false},
      {"release", control_bytes(22, 12), true},
      {"release a byte long", control_bytes(22, 13), false},
      {"silent 40 bytes", audio_bytes(64, 65535, kFlagSilent, 40), true},
      {"silent 41 bytes", audio_bytes(2, 10, kFlagSilent, 41), false},
      {"2 ch 170 frames 1400 bytes", audio_bytes(2, 170, 0, 1400), true},
      {"1399 bytes", audio_bytes(2, 170, 0, 1399), false},
      {"1401 bytes", audio_bytes(2, 170, 0, 1401), false},
      {"audio byte 6 set", with(audio_bytes(1, 1, 0, 44), 6, 1), false},
      {"0 channels", audio_bytes(0, 1, kFlagSilent, 40), false},
      {"65 channels", audio_bytes(65, 1, kFlagSilent, 40), false},
      {"0 frames", audio_bytes(1, 0, kFlagSilent, 40), false},
      {"39-byte audio", audio_bytes(1, 1, kFlagSilent, 39), false},
      {"tick", control_bytes(2, 40), true},
      {"tick with byte 7", with(control_bytes(2, 40), 7, 1), false},
      {"tick 41 bytes", control_bytes(2, 41), false},
      {"beacon", good_beacon, true},
      {"beacon zero then byte in name", name_after_zero, false},
      {"beacon 64-byte name", full_name, true},
      {"beacon name not utf-8", bad_utf8, false},
      {"beacon 65 ins", with(good_beacon, 38, 65), false},
      {"beacon 65 outs", with(good_beacon, 39, 65), false},
      {"granted 65 ins", with(control_bytes(18, 52), 16, 65), false},
      {"claim bad name", with(with(control_bytes(17, 112), 16, 0), 20, 'x'), false},
      {"rename bad name", with(control_bytes(23, 88), 87, 'x'), false},
      {"cue report bad name", with(control_bytes(26, 96), 91, 'x'), false},
      {"resend first == end", resend_equal, false},
      {"resend first < end", resend_ok, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(decode(c.bytes).has_value(), c.accepted) << c.what;
  }
  auto full = decode(full_name);
  ASSERT_TRUE(full);
  // A name filling all 64 bytes has no zero to end it, so the whole field must come back.
  EXPECT_EQ(std::get<Beacon>(std::get<Control>(*full)).name.as_str(), std::string(64, 'a'));
}

TEST(Wire, NamesAreCutOnCharacterBoundaries) {
  // 62 letters plus the two-byte character fill the 64 bytes exactly and are kept whole. The
  // embedded zero needs the explicit length 10, as a plain literal would already end at it.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {std::string(70, 'a'), std::string(64, 'a')},
      // "é" is two bytes: a 63-byte run plus "é" would split it at 64.
      {std::string(63, 'a') + "\xC3\xA9", std::string(63, 'a')},
      {std::string(62, 'a') + "\xC3\xA9", std::string(62, 'a') + "\xC3\xA9"},
      {std::string("front\0back", 10), "front"},
      {"", ""},
  };
  for (auto& c : cases) {
    auto n = Name::from_text(c.in);
    EXPECT_EQ(n.as_str(), c.out);
    // What from_text builds from valid UTF-8 must also pass the strict check used on received
    // names.
    EXPECT_TRUE(Name::read(n.bytes).has_value());
  }
  Name bad;
  // 0xFF cannot occur in UTF-8, and writing the byte directly bypasses the check in read.
  bad.bytes[0] = 0xFF;
  EXPECT_EQ(bad.as_str(), "");
}

}  // namespace
}  // namespace tessarine::wire
