// Our SDP text read by GStreamer's SDP parser (python3-gi), a reader we did not write.

#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "aoip/src/sdp.hpp"

namespace aoip::sdp {
namespace {

// Joins the command's standard output from pieces of up to 255 characters. A failed start gives an
// empty string, which the comparison in the test then reports; the exit status is not looked at.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 256> buf;
  while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  ::pclose(p);
  return out;
}

TEST(SdpGst, GStreamerReadsWhatWeWrite) {
  if (std::system("/usr/bin/python3 -c \"import gi; gi.require_version('GstSdp', '1.0'); "
                  "from gi.repository import GstSdp\" >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no GstSdp for python3";
  Stream s;
  s.name = "Stage";
  s.info = info_text(2);
  s.group = 0xEF450102;
  s.port = 5004;
  s.channels = 2;
  s.rate = 44100;
  s.ptime = ptime_ms(44100);
  s.clock = {0x00, 0x1D, 0xC1, 0xFF, 0xFE, 0x12, 0x34, 0x56};
  s.origin = 0xC000020A;
  s.session = 2113528;
  s.version = 2113529;
  char tmpl[] = "/tmp/cv-aoip-sdp-XXXXXX";
  // mkstemp writes the unique name over the X's, so `tmpl` has to be a writable array. The
  // descriptor is not needed: the file is reopened by name.
  const int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(tmpl, std::ios::binary) << write(s);
  // ptime and ts-refclk are looked up at both session and media level, so the test does not depend
  // on where they are filed.
  const std::string got = run(
      std::string("/usr/bin/python3 -c \"\nimport sys, gi\ngi.require_version('GstSdp', '1.0')\n"
                  "from gi.repository import GstSdp\nr, m = GstSdp.SDPMessage.new()\n"
                  "GstSdp.sdp_message_parse_buffer(open(sys.argv[1], 'rb').read(), m)\n"
                  "o = m.get_origin(); md = m.get_media(0); c = m.get_connection()\n"
                  "print(o.sess_id, o.sess_version, o.addr, m.get_session_name(), "
                  "m.get_information(), c.address, md.get_port(), md.get_proto(), "
                  "md.get_format(0), md.get_attribute_val('rtpmap'), "
                  "md.get_attribute_val('ptime') or m.get_attribute_val('ptime'), "
                  "m.get_attribute_val('ts-refclk') or md.get_attribute_val('ts-refclk'), "
                  "m.medias_len(), sep='|')\n\" ") +
      tmpl);
  ::unlink(tmpl);
  EXPECT_EQ(got,
            "2113528|2113529|192.0.2.10|Stage|2 channels: 01, 02|239.69.1.2|5004|RTP/AVP|98|"
            "98 L24/44100/2|1.09|ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0|1\n");
}

}  // namespace
}  // namespace aoip::sdp
