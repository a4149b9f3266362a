// The scanned plug-in list and the picker's view of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/records/strip/plugin_list.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a bundle whose scan succeeded; failed ones are spelled out in the tests.
ScannedBundle ok(std::string path, std::vector<ScannedPlugin> plugins, bool intel = false) {
  return {std::move(path), scan_result::Ok{std::move(plugins)}, intel};
}

// Dereferences vst3() unchecked, which holds because PluginList builds only Vst3 kinds. "(none)"
// keeps a missing name apart from an empty one.
std::vector<std::string> names(const std::vector<InsertKind>& kinds) {
  std::vector<std::string> out;
  for (const auto& k : kinds) out.push_back(k.vst3()->name.value_or("(none)"));
  return out;
}

TEST(PluginList, Forms) {
  const PluginList list{true,
                        {ok("/V/A.vst3", {{"Alpha", "EQ"}}, true),
                         {"/V/B.vst3", scan_result::Err{"it didn't load"}, false}}};
  EXPECT_EQ(serde::to_json(list),
            R"({"scanning":true,"bundles":[{"path":"/V/A.vst3","result":{"Ok":[{"name":"Alpha",)"
            R"("category":"EQ"}]},"intel":true},{"path":"/V/B.vst3","result":{"Err":)"
            R"("it didn't load"},"intel":false}]})");
  EXPECT_EQ(serde::from_json<PluginList>(serde::to_json(list)).value(), list);
  EXPECT_EQ(
      serde::from_text<PluginList>(serde::to_text(list, serde::Layout::Compact).value()).value(),
      list);

  // A bundle written without the intel field still reads, and counts as not Intel.
  auto no_intel = serde::from_json<ScannedBundle>(R"({"path":"p","result":{"Ok":[]}})");
  ASSERT_TRUE(no_intel) << no_intel.error();
  EXPECT_FALSE(no_intel->intel);
  auto answer = serde::from_json<ScanResult>(R"({"Err":"not a bundle"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, ScanResult{scan_result::Err{"not a bundle"}});
  EXPECT_THAT(serde::from_json<ScanResult>(R"({"Fail":"x"})").error(),
              StartsWith("unknown variant `Fail`, expected one of `Ok`, `Err`"));
  // Unlike intel, scanning has no default for reading, although the struct gives it one.
  EXPECT_THAT(serde::from_json<PluginList>(R"({"bundles":[]})").error(),
              StartsWith("missing field `scanning`"));
  EXPECT_THAT(serde::from_json<ScannedPlugin>(R"({"name":"x"})").error(),
              StartsWith("missing field `category`"));
  EXPECT_THAT(serde::from_json<ScannedBundle>("3").error(), HasSubstr("struct ScannedBundle"));
}

TEST(PluginList, PickerOrder) {
  // Names that differ only in case sit within one bundle and across two, so ties are tested both
  // ways. The failed bundle between them must add no row.
  PluginList list{true,
                  {ok("/V/One.vst3", {{"beta", ""}, {"Alpha", "Dynamics"}, {"alpha", "EQ"}}),
                   {"/V/Broken.vst3", scan_result::Err{"no"}, false},
                   ok("/V/Two.vst3", {{"Beta", "Reverb"}, {"", "Delay"}, {"Ärger", "X"}}, true)}};
  // The keys compare byte by byte. The empty name comes first, and "Ärger" comes last because its
  // first UTF-8 byte is above the ASCII letters. "Alpha" precedes "alpha" only because the scan
  // listed it first.
  EXPECT_EQ(names(list.plugins()),
            (std::vector<std::string>{"", "Alpha", "alpha", "beta", "Beta", "Ärger"}));
  const auto rows = list.with_categories();
  // Three plug-ins from each of the two readable bundles.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].second, "Delay");
  EXPECT_EQ(rows[3].second, "");
  const insert::Vst3& first = *rows[0].first.vst3();
  EXPECT_EQ(first.path, "/V/Two.vst3");
  // An empty name from the scan is still a name, not nullopt.
  EXPECT_EQ(first.name, std::optional<std::string>(""));
  // The fields with_categories() doesn't fill keep their Vst3 defaults.
  EXPECT_EQ(first.off, false);
  EXPECT_EQ(first.gain_db, 0.0f);
  EXPECT_EQ(first.mix, 1.0f);
  EXPECT_EQ(first.instance, 0u);
  EXPECT_EQ(rows[4].first.vst3()->path, "/V/Two.vst3");  // later bundle after the earlier one

  EXPECT_TRUE(PluginList{}.with_categories().empty());
  EXPECT_TRUE((PluginList{true, {{"/x", scan_result::Err{"e"}, true}}}).plugins().empty());
}

TEST(PluginList, IntelByExactPath) {
  // Paths aren't normalized, so a trailing slash is enough to miss the bundle.
  const PluginList list{false, {ok("/V/A.vst3", {}, true), ok("/V/B.vst3", {}, false)}};
  EXPECT_TRUE(list.is_intel("/V/A.vst3"));
  EXPECT_FALSE(list.is_intel("/V/A.vst3/"));
  EXPECT_FALSE(list.is_intel("/V/B.vst3"));
  EXPECT_FALSE(PluginList{}.is_intel("/V/A.vst3"));
}

}  // namespace
}  // namespace proto
