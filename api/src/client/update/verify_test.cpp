/*
 * Pins down what `verify` accepts and the exact text of its refusals, along with the pieces it
 * rests on: digests, keys, signatures, manifest reading and the signed text. The central table
 * starts each case from a manifest that passes, changes the manifest or the bytes, and names the
 * file name or error expected. Keys and images are made in memory, so no server is needed.
 */
#include "api/src/client/update/verify.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "api/src/client/update/test_support.hpp"

namespace api::client::update {
namespace {

using test::manifest_for;
using test::other_keys;
using test::release_keys;
using test::resign;
using ::testing::HasSubstr;

TEST(UpdateCrypto, DigestHexAndKeys) {
  EXPECT_EQ(hex(sha256_bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The length is given because the text starts with a NUL, at which a plain C string would end.
  // The result keeps leading zeros and uses lower-case digits.
  EXPECT_EQ(hex(std::string_view("\x00\xab\xff", 3)), "00abff");

  const auto& k = release_keys();
  const auto key = verifying_key_from_b64(" \t" + k.pk_b64 + "\n");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, k.pk);
  EXPECT_FALSE(verifying_key_from_b64(""));
  EXPECT_FALSE(verifying_key_from_b64(k.pk_b64.substr(0, 43)));  // padding left off
  // 31 bytes also encode to 44 characters, like a real key of 32, so only the decoded length gives
  // this one away.
  EXPECT_FALSE(verifying_key_from_b64(test::b64(std::string(31, 'k'))));
  // The neutral point decodes to 32 bytes but is no usable public key.
  EXPECT_FALSE(verifying_key_from_b64(test::b64(std::string("\x01", 1) + std::string(31, '\0'))));
}

TEST(UpdateCrypto, DigestSignatures) {
  const Digest d = sha256_bytes("image");
  const VerifyingKey key = test::verifying(release_keys());
  const std::string good = test::sign_digest(release_keys(), "image");
  EXPECT_TRUE(verify_digest(d, good, key));
  EXPECT_FALSE(verify_digest(sha256_bytes("imagf"), good, key));
  EXPECT_FALSE(verify_digest(d, test::sign_digest(other_keys(), "image"), key));
  EXPECT_FALSE(verify_digest(d, good + "AA==", key));  // more than 64 bytes
  EXPECT_FALSE(verify_digest(d, "", key));
  std::string url_safe = good;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // The two alphabets differ only in these two characters; a signature that contains neither reads
  // the same in both, and there is nothing to test.
  if (url_safe != good) {
    EXPECT_FALSE(verify_digest(d, url_safe, key));
  }
}

// The exact bytes the manifest signature covers: key order fixed, standard escapes.
TEST(UpdateManifest, SignedTextGolden) {
  UpdateInfo info;
  info.platform = Platform::CorvaluneLinux;
  info.version_epoch = 1764370140;
  info.version_display = "2026.11.28-2249";
  // The quote and the line feed must be escaped, while the non-ASCII letter stays as raw UTF-8 and
  // the slash stays bare.
  info.filename = "dir/Corvalune \"β\"\n.tar";
  info.size = 123456;
  info.sha256 = std::string(64, 'a');
  info.signature = "not in the text";
  info.notes = "nor this";
  info.manifest_signature = "nor this";
  // If this fails, the signed bytes have changed, and signatures made over the old form no longer
  // verify.
  EXPECT_EQ(
      signed_manifest_text(info),
      R"({"platform":"corvalune-linux","version_epoch":1764370140,)"
      R"("version_display":"2026.11.28-2249","filename":"dir/Corvalune \"β\"\n.tar",)"
      R"("size":123456,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})");
}

TEST(UpdateManifest, Reading) {
  const std::string sig(88, 'A');
  // Keys come in another order than in the record, `extra` is an unknown key with nested values,
  // and the epoch is the largest unsigned 64-bit number, which a detour through a double would
  // round.
  auto info = read_update_info(
      R"({"sha256":"00","extra":[1,{"x":2}],"version_epoch":18446744073709551615,)"
      R"("version_display":"v","filename":"f","size":3,"signature":"s","notes":null,)"
      R"("manifest_signature":"m","platform":"corvalune-linux"})");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->version_epoch, 18446744073709551615ull);
  EXPECT_EQ(info->platform, Platform::CorvaluneLinux);
  EXPECT_FALSE(info->notes);

  // Lacks both required fields, so the first two cases below add one each and are refused for the
  // other.
  const std::string rest = R"("version_epoch":1,"version_display":"v","filename":"f","size":3,)"
                           R"("sha256":"00","signature":"s")";
  auto unsigned_ = read_update_info("{" + rest + R"(,"platform":"corvalune-linux"})");
  ASSERT_FALSE(unsigned_);
  EXPECT_THAT(unsigned_.error(), HasSubstr("missing field `manifest_signature`"));
  auto no_platform = read_update_info("{" + rest + R"(,"manifest_signature":"m"})");
  ASSERT_FALSE(no_platform);
  EXPECT_THAT(no_platform.error(), HasSubstr("missing field `platform`"));
  // A null must be refused, not leave the member at its default, which is a valid platform.
  auto null_platform =
      read_update_info("{" + rest + R"(,"manifest_signature":"m","platform":null})");
  EXPECT_FALSE(null_platform);
  auto other =
      read_update_info("{" + rest + R"(,"manifest_signature":"m","platform":"corvalune-beos"})");
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error(), HasSubstr("unknown variant `corvalune-beos`"));
  EXPECT_THAT(other.error(), HasSubstr("`corvalune-linux`"));

  // The bound is the last enumerator, so a platform added after it must move the bound. A repeated
  // identifier would show here, since the search returns the first match.
  for (int i = 0; i <= static_cast<int>(Platform::CorvaluneLinux); ++i) {
    const auto p = static_cast<Platform>(i);
    EXPECT_EQ(platform_from_id(platform_id(p)), p);
  }
}

struct VerifyCase {
  const char* what;
  std::function<void(UpdateInfo&)> change;
  // What the download delivered, which may differ from the signed image.
  std::string bytes;
  std::string expect;  // the file name, or the error text
};

TEST(UpdateVerify, Table) {
  const std::string image = "an update image";
  // A case that calls `resign` after its change cannot fail on the manifest signature, so it shows
  // the check it is about; a signed field changed without it must fail there. `signature` is not
  // in the signed text, so changing it needs no `resign`. The "other bytes" case keeps the length
  // of 15, so it passes the size check and fails on the digest.
  const std::vector<VerifyCase> cases = {
      {"published build", {}, image, "corvalune.tar"},
      {"equal epoch", [](UpdateInfo& i) { i.version_epoch = 1000, resign(i); }, image,
       "update is not newer than this version"},
      {"older epoch", [](UpdateInfo& i) { i.version_epoch = 10, resign(i); }, image,
       "update is not newer than this version"},
      {"other platform", [](UpdateInfo& i) { i.platform = Platform::CorvaluneMacos, resign(i); },
       image, "update is for a different product or platform"},
      {"no manifest signature", [](UpdateInfo& i) { i.manifest_signature.clear(); }, image,
       "update manifest signature verification failed"},
      {"manifest signature of 63 bytes",
       [](UpdateInfo& i) { i.manifest_signature = test::b64(std::string(63, 's')); }, image,
       "update manifest signature verification failed"},
      {"manifest signed by another key", [](UpdateInfo& i) { resign(i, other_keys()); }, image,
       "update manifest signature verification failed"},
      // An old signed image offered under a new version claim.
      {"epoch raised after signing", [](UpdateInfo& i) { i.version_epoch = 9000; }, image,
       "update manifest signature verification failed"},
      {"file name changed after signing", [](UpdateInfo& i) { i.filename = "x.tar"; }, image,
       "update manifest signature verification failed"},
      {"short image", {}, image.substr(1), "update size mismatch"},
      {"long image", {}, image + "!", "update size mismatch"},
      {"other bytes", {}, "An update image", "update checksum mismatch"},
      {"upper-case digest",
       [](UpdateInfo& i) {
         // The same digest in other letters: `verify` compares the text, and `hex` writes lower
         // case.
         for (char& c : i.sha256) c = static_cast<char>(std::toupper(c));
         resign(i);
       },
       image, "update checksum mismatch"},
      {"image signed by another key",
       [&](UpdateInfo& i) { i.signature = test::sign_digest(other_keys(), image); }, image,
       "update signature verification failed"},
      {"image signature not Base64", [](UpdateInfo& i) { i.signature = "!!"; }, image,
       "update signature verification failed"},
      {"folder parts", [](UpdateInfo& i) { i.filename = "a/b/c.dmg", resign(i); }, image, "c.dmg"},
      {"no file name", [](UpdateInfo& i) { i.filename = "a/..", resign(i); }, image,
       "update has no usable file name"},
      {"empty file name", [](UpdateInfo& i) { i.filename.clear(), resign(i); }, image,
       "update has no usable file name"},
  };
  const VerifyingKey key = test::verifying(release_keys());
  for (const auto& c : cases) {
    UpdateInfo info = manifest_for(image);
    if (c.change) c.change(info);
    // The running epoch is 1000 and `manifest_for` gives 2000, so an unchanged manifest is newer.
    const auto r = verify(1000, Platform::CorvaluneLinux, info, c.bytes, key);
    EXPECT_EQ(r ? *r : r.error(), c.expect) << c.what;
  }
}

TEST(UpdateVerify, LocalFileName) {
  // Only the last component counts, so "../x" gives "x" although it starts with "..", while "a/.."
  // ends in one and gives nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"c.tar", "c.tar"},  {"a/b/c.dmg", "c.dmg"}, {"a/b/", "b"},        {"./x", "x"},
      {"a//b/.", "b"},     {"../x", "x"},          {"..", std::nullopt}, {"a/..", std::nullopt},
      {"/", std::nullopt}, {".", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(local_file_name(in), out) << in;
}

}  // namespace
}  // namespace api::client::update
