// Take paths: the normal form, and the refusals users see for names that are not plain or
// would lead out of the recordings folder.

#include <gtest/gtest.h>

#include <string>

#include "src/proto/records/sessions/take_path.hpp"

namespace {

const std::string kRule =
    "a take's name is up to 96 characters, without / \\ : * ? \" < > | or a dot at either end";

struct Case {
  std::string path;
  std::string want;  // "= normal form", or the refusal
};

TEST(TakePath, NormalFormsAndRefusals) {
  std::string e_acute_96;
  for (int i = 0; i < 96; ++i) e_acute_96 += "\xC3\xA9";
  const Case cases[] = {
      {"Live/Friday", "= Live/Friday"},
      {" Live / Friday ", "= Live/Friday"},
      {"\xC2\xA0Live\xE3\x80\x80/Friday", "= Live/Friday"},  // Unicode spaces trim too
      {"a.b", "= a.b"},
      {"a..b", "= a..b"},  // two dots inside a name are no way out of the folder
      {"COM10/CONSOLE/LPT", "= COM10/CONSOLE/LPT"},
      {"", kRule},
      {"/", kRule},
      {"Live//Friday", kRule},
      {"/etc/passwd", kRule},
      {"..", kRule},
      {"Live/../..", kRule},
      {" .. /x", kRule},
      {".hidden", kRule},
      {"take.", kRule},
      {"a|b", kRule},
      {"a\\..\\b", kRule},
      {"C:", kRule},
      {"tab\there", kRule},
      {std::string("nul\0byte", 8), kRule},
      {"next\xC2\x85line", kRule},               // U+0085 inside a name is a control character
      {"bad\xFFutf8", "= bad\xEF\xBF\xBDutf8"},  // what is not UTF-8 becomes U+FFFD
      {std::string(96, 'x'), "= " + std::string(96, 'x')},
      {std::string(97, 'x'), kRule},
      {e_acute_96, "= " + e_acute_96},
      {"con", "con is a reserved name on Windows"},
      {" Con.wav ", "Con.wav is a reserved name on Windows"},
      {"Live/lpt1", "lpt1 is a reserved name on Windows"},
      {"a/b/c/d/e/f/g/h", "= a/b/c/d/e/f/g/h"},
      {"a/b/c/d/e/f/g/h/i", "folders go up to 8 deep"},
      {"a/b/c/d/e/f/g/h/.i", kRule},  // a bad component wins over the depth
  };
  for (const auto& c : cases) {
    auto r = proto::take_path(c.path);
    EXPECT_EQ(r ? "= " + *r : r.error(), c.want) << "path: " << c.path;
  }
}

}  // namespace
