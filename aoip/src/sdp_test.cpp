/*
 * Checks the announcement code from both ends: the exact text and bytes produced, and which texts
 * and datagrams are accepted. The write tests start from the stream that stage builds and feed the
 * result back through parse and read. The reader tests append lines to the shared text in `base`,
 * and datagram adds a hand-made header, so the reading side is tested without relying on write or
 * sap. The table tests pass their own times, so intervals and expiry are exact to the millisecond
 * and nothing waits.
 */
#include "aoip/src/sdp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aoip::sdp {
namespace {

// Splits at CR LF only, so a bare LF would stay inside an element and show up in a comparison. The
// break after a missing CR LF keeps the loop from running on with npos.
std::vector<std::string> lines(const std::string& t) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < t.size()) {
    auto j = t.find("\r\n", i);
    EXPECT_NE(j, std::string::npos) << "every line ends with CR LF";
    if (j == std::string::npos) break;
    out.push_back(t.substr(i, j - i));
    i = j + 2;
  }
  return out;
}

// Only the rate varies, and ptime follows from it. Session and version differ so that a swap of
// the two in the origin line would be noticed.
Stream stage(std::uint32_t rate) {
  Stream s;
  s.name = "Stage";
  s.info = info_text(2);
  s.group = 0xEF450102;  // 239.69.1.2
  s.port = 5004;
  s.channels = 2;
  s.rate = rate;
  s.ptime = ptime_ms(rate);
  s.clock = {0x00, 0x1D, 0xC1, 0xFF, 0xFE, 0x12, 0x34, 0x56};
  s.origin = 0xC000020A;  // 192.0.2.10
  s.session = 7;
  s.version = 8;
  return s;
}

TEST(SdpWrite, StageStreamLines) {
  auto l = lines(write(stage(48000)));
  std::vector<std::string> want{"v=0",
                                "o=- 7 8 IN IP4 192.0.2.10",
                                "s=Stage",
                                "i=2 channels: 01, 02",
                                "c=IN IP4 239.69.1.2/32",
                                "t=0 0",
                                "m=audio 5004 RTP/AVP 98",
                                "a=rtpmap:98 L24/48000/2",
                                "a=ptime:1",
                                "a=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0",
                                "a=mediaclk:direct=0",
                                "a=recvonly"};
  EXPECT_EQ(l, want);
  // Index 8 is the ptime line. The 44.1 kHz family gives 1.09 at both rates because the frame
  // count doubles with the rate.
  EXPECT_EQ(lines(write(stage(44100)))[8], "a=ptime:1.09");
  EXPECT_EQ(lines(write(stage(88200)))[8], "a=ptime:1.09");
  EXPECT_EQ(lines(write(stage(96000)))[8], "a=ptime:1");
  EXPECT_EQ(info_text(10).substr(0, 18), "10 channels: 01, 0");
  // The last number has two digits of its own, so the padding must not add a zero to it.
  EXPECT_EQ(info_text(10).substr(info_text(10).size() - 6), "09, 10");
}

TEST(SdpWrite, WhatWeSendWeReadBack) {
  auto s = stage(44100);
  auto text = write(s);
  auto datagram = sap(s.origin, 0xA5C3, false, text);
  // Eight header bytes and sixteen of payload type. This is an ASSERT because the checks below
  // index into those 24 bytes.
  ASSERT_EQ(datagram.size(), 24 + text.size());
  EXPECT_EQ((std::vector<std::uint8_t>(datagram.begin(), datagram.begin() + 8)),
            (std::vector<std::uint8_t>{0x20, 0, 0xA5, 0xC3, 192, 0, 2, 10}));
  // The explicit length keeps the terminating zero, which belongs to the payload type on the wire.
  EXPECT_EQ(std::string(datagram.begin() + 8, datagram.begin() + 24),
            std::string("application/sdp\0", 16));
  // 0x20 with the deletion bit 0x04 set.
  EXPECT_EQ(sap(s.origin, 0, true, text)[0], 0x24);

  auto h = read(datagram, {});
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->deletion);
  EXPECT_EQ(h->origin, s.origin);
  EXPECT_EQ(h->desc.name, "Stage");
  EXPECT_EQ(h->desc.group, s.group);
  EXPECT_EQ(h->desc.port, 5004);
  EXPECT_EQ(h->desc.rate, 44100u);
  EXPECT_EQ(h->desc.channels, 2u);
  EXPECT_DOUBLE_EQ(h->desc.ptime, 1.09);
  EXPECT_EQ(leader_hex(h->desc.ptp), "001dc1fffe123456");
  EXPECT_TRUE(read(sap(s.origin, 0, true, text), {})->deletion);
  // Our own announcements looped back are never listed.
  const std::uint32_t own[] = {0x0A000001, s.origin};
  // The sender's address is second in `own`, so the whole list has to be searched, not just its
  // first element.
  EXPECT_FALSE(read(datagram, own));
}

// The name carries a forged mapping and a forged media section. Both must end up as text within
// the s= line, leaving the line count at twelve.
TEST(SdpWrite, NamesCannotAddLines) {
  auto s = stage(48000);
  s.name = "Stage\r\na=rtpmap:98 L16/8000/1\nm=audio 1 RTP/AVP 98";
  auto l = lines(write(s));
  ASSERT_EQ(l.size(), 12u);
  // CR LF became two spaces, the single LF one.
  EXPECT_EQ(l[2], "s=Stage  a=rtpmap:98 L16/8000/1 m=audio 1 RTP/AVP 98");
  // Reading the text back shows that the real rate and port win over the 8000 and 1 in the name.
  auto h = parse(write(s));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rate, 48000u);
  EXPECT_EQ(h->port, 5004);
}

TEST(SdpIds, StartBumpAndWrap) {
  // t = 1000 (t mod 32 = 8), endpoint 3, stream 2.
  auto ids = initial(1000, 3, 2);
  // 2048000 + 24 + 2 = 2048026.
  EXPECT_EQ(ids.session, 1000u * 2048 + 3 * 8 + 2);
  EXPECT_EQ(ids.version, ids.session);
  // The three parts occupy separate bits: 768, 8 and 64, together 840. After the bump it is 841.
  EXPECT_EQ(ids.hash, 3 * 256 | 8 | 2 * 32);
  bump(ids);
  EXPECT_EQ(ids.version, ids.session + 1);
  EXPECT_EQ(ids.hash, 3 * 256 | 2 * 32 | 9);

  // Low 5 bits at 31 wrap to 0 and leave the upper bits alone.
  auto w = initial(31, 0, 0);
  EXPECT_EQ(w.hash, 31);
  bump(w);
  EXPECT_EQ(w.hash, 0);

  // Endpoint 9000 is clamped to 255, so it shares all three ids with the real 255.
  EXPECT_EQ(initial(1000, 9000, 1), initial(1000, 255, 1));
  EXPECT_EQ(initial(-5, 1, 0), initial(1, 1, 0));
}

// A complete description except for the mapping: on its own parse refuses it. It ends inside the
// media section, so whatever a test appends is read as belonging to payload type 96.
const char* base =
    "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=Drums\r\nc=IN IP4 239.1.2.3/32\r\nt=0 0\r\n"
    "m=audio 5004 RTP/AVP 96\r\n";

struct Case {
  const char* name;
  std::string tail;  // lines after the base, or a whole text when `whole`
  bool listed;
  bool whole = false;
};

// Each row breaks or varies one thing, and its name is printed on failure. Rows marked `whole`
// replace the base because they change something in it or depend on line order. In the
// second-media row the IPv6 line would refuse the text if it were read, so acceptance shows that
// reading stopped before it.
TEST(SdpParse, ReaderCases) {
  const Case cases[] = {
      {"plain", "a=rtpmap:96 L24/48000/8\r\n", true},
      {"no ptime means 1 ms", "a=rtpmap:96 L24/48000/8\n", true},
      {"ptime 0", "a=rtpmap:96 L24/48000/8\na=ptime:0\n", false},
      {"ptime 125", "a=rtpmap:96 L24/48000/8\na=ptime:125\n", false},
      {"ptime not a number", "a=rtpmap:96 L24/48000/8\na=ptime:1ms\n", false},
      {"ptime nan", "a=rtpmap:96 L24/48000/8\na=ptime:nan\n", false},
      {"rtpmap of another type only", "a=rtpmap:97 L24/48000/8\n", false},
      {"rtpmap without a space", "a=rtpmap:96\n", false},
      {"rtpmap rate with a suffix", "a=rtpmap:96 L24/48k/2\n", false},
      {"rtpmap without rate", "a=rtpmap:96 L24\n", false},
      {"rtpmap without encoding", "a=rtpmap:96 /48000\n", false},
      {"rtpmap channels not decimal", "a=rtpmap:96 L24/48000/x\n", false},
      {"mediaclk other kind", "a=rtpmap:96 L24/48000\na=mediaclk:sender\n", false},
      {"mediaclk without digits", "a=rtpmap:96 L24/48000\na=mediaclk:direct=\n", false},
      {"mediaclk with rate suffix",
       "a=rtpmap:96 L24/48000\na=mediaclk:direct=963214424 rate=48000\n", true},
      {"second media section ends reading",
       "a=rtpmap:96 L24/48000\nm=video 1 RTP/AVP 1\nc=IN IP6 ::1\n", true},
      {"no session name",
       "v=0\nc=IN IP4 239.1.2.3\nm=audio 5004 RTP/AVP 96\na=rtpmap:96 L24/48000\n", false, true},
      {"IPv6 connection",
       "v=0\ns=x\nc=IN IP6 ff02::1\nm=audio 5004 RTP/AVP 96\na=rtpmap:96 L24/48000\n", false, true},
      {"address of three parts",
       "v=0\ns=x\nc=IN IP4 239.1.2/32\nm=audio 5004 RTP/AVP 96\na=rtpmap:96 L24/48000\n", false,
       true},
      {"port beyond 16 bits",
       "v=0\ns=x\nc=IN IP4 239.1.2.3\nm=audio 70000 RTP/AVP 96\na=rtpmap:96 L24/48000\n", false,
       true},
      {"media without payload type", "v=0\ns=x\nc=IN IP4 239.1.2.3\nm=audio 5004 RTP/AVP\n", false,
       true},
      {"rtpmap before media is not taken",
       "v=0\ns=x\nc=IN IP4 239.1.2.3\na=rtpmap:96 L24/48000\nm=audio 5004 RTP/AVP 96\n", false,
       true},
      {"video first", "v=0\ns=x\nc=IN IP4 239.1.2.3\nm=video 5004 RTP/AVP 96\n", false, true},
      {"address with a leading zero",
       "v=0\ns=x\nc=IN IP4 239.01.2.3\nm=audio 5004 RTP/AVP 96\na=rtpmap:96 L24/48000\n", false,
       true},
      {"address with a zero octet",
       "v=0\ns=x\nc=IN IP4 239.0.2.3\nm=audio 5004 RTP/AVP 96\na=rtpmap:96 L24/48000\n", true,
       true},
  };
  for (const auto& c : cases) {
    auto d = parse(c.whole ? c.tail : base + c.tail);
    EXPECT_EQ(d.has_value(), c.listed) << c.name;
  }

  // The space before CR LF must be stripped, or the rate would read as "48000 " and fail the
  // decimal check. Only the mapping and the media clock are given, so the channel count and ptime
  // below are defaults.
  auto d = parse(std::string(base) +
                 "a=rtpmap:96 L24/48000 \r\na=mediaclk:direct=963214424 rate=48000\r\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->group, 0xEF010203u);  // time-to-live dropped
  EXPECT_EQ(d->channels, 1u);
  EXPECT_EQ(d->ptime, 1.0);
  EXPECT_EQ(d->media_offset, 963214424u);
  EXPECT_EQ(d->payload_type, 96);
  EXPECT_EQ(d->encoding, "L24");
  EXPECT_EQ(d->info, "");
  EXPECT_FALSE(d->ptp);
}

TEST(SdpParse, ReferenceClock) {
  // Upper and lower case give the same leader. The others lack the domain, lack a byte, exceed the
  // domain's 8 bits, name another PTP version or use another kind of clock.
  const std::pair<const char*, const char*> cases[] = {
      {"ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0", "001dc1fffe123456"},
      {"ptp=IEEE1588-2008:00-1d-c1-ff-fe-12-34-56:127", "001dc1fffe123456"},
      {"ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56", ""},
      {"ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34:0", ""},
      {"ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:256", ""},
      {"ptp=IEEE1588-2019:00-1D-C1-FF-FE-12-34-56:0", ""},
      {"localmac=00-1D-C1-12-34-56", ""},
  };
  for (auto [v, want] : cases) {
    auto d = parse(std::string(base) + "a=rtpmap:96 L24/48000/2\na=ts-refclk:" + v + "\n");
    // The announcement must be accepted even with a clock that cannot be read; only the leader
    // stays empty.
    ASSERT_TRUE(d) << v;
    EXPECT_EQ(leader_hex(d->ptp), want) << v;
  }
  // Only the last clock line counts: a bad one after a good one leaves no leader.
  const std::pair<const char*, const char*> twice[] = {
      {"a=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0\na=ts-refclk:localmac=00-1D\n",
       ""},
      {"a=ts-refclk:localmac=00-1D\na=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0\n",
       "001dc1fffe123456"},
  };
  for (auto [lines, want] : twice) {
    auto d = parse(std::string(base) + "a=rtpmap:96 L24/48000/2\n" + lines);
    ASSERT_TRUE(d) << lines;
    EXPECT_EQ(leader_hex(d->ptp), want) << lines;
  }
}

// Builds the header by hand, with hash 0x1234 and origin 10.0.0.9. `auth` counts 4-byte words, so
// 2 inserts eight filler bytes; a reader that failed to skip them would find neither a payload
// type nor "v=0".
std::vector<std::uint8_t> datagram(std::uint8_t b0, std::uint8_t auth, std::string body) {
  std::vector<std::uint8_t> g{b0, auth, 0x12, 0x34, 10, 0, 0, 9};
  g.insert(g.end(), 4u * auth, 0xEE);
  g.insert(g.end(), body.begin(), body.end());
  return g;
}

TEST(SapRead, Framing) {
  const std::string sdp = std::string(base) + "a=rtpmap:96 L24/48000/2\n";
  // Length 16 includes the terminating zero; without it the literal would be cut at 15 characters.
  const std::string typed = std::string("application/sdp\0", 16) + sdp;
  EXPECT_TRUE(read(datagram(0x20, 0, sdp), {}));
  EXPECT_TRUE(read(datagram(0x20, 0, typed), {}));
  EXPECT_TRUE(read(datagram(0x28, 2, typed), {}));  // reserved bit, authentication skipped
  EXPECT_TRUE(read(datagram(0x24, 0, sdp), {})->deletion);
  EXPECT_FALSE(read(datagram(0x30, 0, sdp), {}));  // IPv6 origin
  EXPECT_FALSE(read(datagram(0x22, 0, sdp), {}));  // encrypted
  EXPECT_FALSE(read(datagram(0x21, 0, sdp), {}));  // compressed
  // The foreign type is as long as the SDP one and valid SDP follows it, so the refusal comes from
  // the type itself.
  EXPECT_FALSE(read(datagram(0x20, 0, "application/json" + sdp), {}));
  // 0xC3 opens a two-byte sequence, and 0x28 cannot continue one.
  EXPECT_FALSE(read(datagram(0x20, 0, sdp + "i=\xC3\x28\n"), {}));  // not UTF-8
  EXPECT_FALSE(read(datagram(0x20, 0, ""), {}));
  // Three words of authentication end at byte 20, exactly where the datagram is cut, so the
  // payload is empty.
  auto cut = datagram(0x20, 3, sdp);
  cut.resize(8 + 12);  // nothing after the authentication data
  EXPECT_FALSE(read(cut, {}));
  // Seven bytes, one short of the header.
  EXPECT_FALSE(read(std::vector<std::uint8_t>{0x20, 0, 0, 0, 1, 2, 3}, {}));
}

// The description is parsed from the same text each time, so two calls with the same port compare
// equal and the table sees a repeat. The fixed text is known to parse, hence no check on the
// optional.
Heard heard(std::uint32_t origin, std::uint16_t port = 5004, bool deletion = false) {
  auto d = parse(std::string(base) + "a=rtpmap:96 L24/48000/2\n");
  d->port = port;
  return Heard{deletion, origin, *d};
}

// The steps share one table and build on each other: each expire that returns true empties it, so
// the next hear at time 0 adds a new entry with the default interval.
TEST(SapTable, IntervalIsMeasuredFromOneSender) {
  Table t;
  EXPECT_TRUE(t.hear(heard(1), 0));
  EXPECT_EQ(t.entries()[0].interval_ms, 30000u);
  EXPECT_FALSE(t.hear(heard(1), 5000));
  EXPECT_EQ(t.entries()[0].interval_ms, 5000u);
  // Last heard at 5000 with a measured interval of 5000, the entry goes at 5000 + 3 * 5000 = 20000
  // and not a millisecond earlier.
  EXPECT_FALSE(t.expire(19999));
  EXPECT_TRUE(t.expire(20000));  // 15 s after the last
  EXPECT_TRUE(t.entries().empty());

  // Two senders alternating: always a change, never measured, gone 90 s after the last.
  EXPECT_TRUE(t.hear(heard(1), 0));
  // Sender 2 speaks at 5000, 15000 and 25000, sender 1 at 10000, 20000 and 30000, so every
  // announcement has another origin than the one before.
  for (std::uint64_t now = 5000; now <= 30000; now += 5000)
    EXPECT_TRUE(t.hear(heard(now % 10000 ? 2 : 1), now)) << now;
  EXPECT_EQ(t.entries()[0].interval_ms, 30000u);
  // The interval is still 30000 and the last announcement came at 30000, so the limit is 30000 +
  // 90000 = 120000.
  EXPECT_FALSE(t.expire(119999));
  EXPECT_TRUE(t.expire(120000));

  // A repeat within a second changes nothing and measures nothing.
  t.hear(heard(1), 0);
  EXPECT_FALSE(t.hear(heard(1), 999));
  EXPECT_EQ(t.entries()[0].interval_ms, 30000u);
  // A changed description is a change and is taken.
  auto renamed = heard(1);
  renamed.desc.name = "Keys";
  EXPECT_TRUE(t.hear(renamed, 2000));
  EXPECT_EQ(t.entries()[0].desc.name, "Keys");
}

TEST(SapTable, DeletionAndCap) {
  Table t;
  EXPECT_FALSE(t.hear(heard(1, 5004, true), 0));  // unknown
  // Fills the table to its limit with ports 0 to 255 of one group; the port alone makes each a
  // stream of its own.
  for (std::uint16_t p = 0; p < 256; ++p) EXPECT_TRUE(t.hear(heard(1, p), 0));
  EXPECT_FALSE(t.hear(heard(1, 256), 0));  // the 257th
  EXPECT_EQ(t.entries().size(), 256u);
  EXPECT_TRUE(t.hear(heard(1, 7, true), 0));
  EXPECT_EQ(t.entries().size(), 255u);
  // Port 7 sat at index 7, and erasing it moved port 8 there.
  EXPECT_EQ(t.entries()[7].desc.port, 8);  // order of first hearing kept
  // The port refused above now fits, because the deletion freed a place; it joins at the end.
  EXPECT_TRUE(t.hear(heard(1, 256), 0));
  EXPECT_EQ(t.entries().back().desc.port, 256);
}

}  // namespace
}  // namespace aoip::sdp
