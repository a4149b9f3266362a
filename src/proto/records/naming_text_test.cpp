#include "src/proto/records/naming_text.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace proto::text {
namespace {

// Root-locale lower-casing: special casing and final sigma in well-formed text. Ill-formed bytes
// come out as they are, so that session names differing only in them never match as one.
TEST(NamingText, LowerCasesInTheRootLocaleAndKeepsIllFormedBytes) {
  struct Case {
    std::string_view in, out;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"Kick IN 2", "kick in 2"},
           {"İstanbul", "i̇stanbul"},  // the dot stays: no Turkish locale
           {"ΑΣ", "ας"},              // final sigma
           {"ΑΣΒ", "ασβ"},
           {"Α'Σ", "α'ς"},   // a case-ignorable character between
           {"\u212A", "k"},  // Kelvin sign
           {"STRAẞE", "straße"},
           {"𐐀", "𐐨"},  // four bytes
           {"\xFF", "\xFF"},
           {"A\x80Z", "a\x80z"},
           {"\xC0\xAF", "\xC0\xAF"},          // an overlong form
           {"\xE2\x82", "\xE2\x82"},          // a cut three-byte character
           {"\xED\xA0\x80", "\xED\xA0\x80"},  // a surrogate
           {"ΑΣ\xFFΒ", "ας\xFFβ"},            // an ill-formed byte ends the word for sigma
           {"Α\xFFΣΒ", "α\xFFσβ"},
       }) {
    EXPECT_EQ(lower(c.in), c.out) << c.in;
  }
  EXPECT_NE(lower("Take\xFE"), lower("Take\xFF"));
  EXPECT_NE(lower("Take\xFF"), lower("Take\uFFFD"));
}

// Letters and the three kinds of number make words; a mark of no letter and an ill-formed
// byte separate them.
TEST(NamingText, WordsAreRunsOfAlphabeticAndNumericCharacters) {
  EXPECT_EQ(words("Vox² Ⅻ-٣a e\u0301té a\xFF"
                  "b"),
            (std::vector<std::string>{"Vox²", "Ⅻ", "٣a", "e", "té", "a", "b"}));
}

}  // namespace
}  // namespace proto::text
