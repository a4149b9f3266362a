// Names from clients that would reach outside the trees: every operation of the disk thread
// with each of them, and nothing outside the trees is made, read or removed.

#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/session/testing/session.hpp"

namespace engine::session {
namespace {

namespace fs = std::filesystem;
using api::client::test::TempFolder;
using test::spit;

TEST(UnsafeNames, NothingOutsideTheTreesIsCreatedReadOrRemoved) {
  // The trees are home/config/sessions and home/config/strips below this root. From sessions,
  // "../x" leads to home/config/x, "../../x" to home/x and "../../../x" to the root itself, and a
  // bait file waits at each of these places, so an escape would hit something that can be
  // compared.
  TempFolder t;
  const fs::path root = t.path();
  const fs::path config = root / "home/config";
  // Bait everywhere a name could lead: beside and above the trees, and at the disk's root
  // spelled as a name would spell it.
  for (const char* bait : {"x.cvsession", "y.cvsession", "home/x.cvsession", "home/y.cvsession",
                           "home/config/x.cvsession", "home/config/y.cvsession", "x.cvstrip",
                           "home/config/x.cvstrip", "F/keep.txt", "home/config/F/keep.txt"})
    spit(root / bait, std::string("bait ") + bait);
  const std::string long_name(65, 'n');
  // The length 10 keeps the zero byte and the path behind it in the string; cut at the zero byte
  // it would be the harmless "x". The name of 65 characters and the one nine levels deep stay
  // inside the tree but are past the limits.
  const std::vector<std::string> names = {"../x",
                                          "../../x",
                                          "../../../x",
                                          "a/../../y",
                                          "a/../../../y",
                                          "/abs",
                                          (root / "x").string(),
                                          std::string("x\0/../../y", 10),
                                          "1/2/3/4/5/6/7/8/9",
                                          long_name,
                                          ".hidden",
                                          "../F",
                                          "../../F",
                                          "x/..",
                                          "..",
                                          "."};

  test::Replies replies;
  auto files = spawn(config, replies.sink());
  // Waits for the start to finish, so that whatever it creates is already in the snapshots below.
  files.flush();
  // Everything below the root except the two trees, with content, so a changed bait file counts as
  // much as a new or a missing one.
  const auto outside = [&] {
    auto all = test::tree_of(root);
    std::map<std::string, std::string> out;
    for (auto& [k, v] : all)
      if (!k.starts_with("home/config/sessions") && !k.starts_with("home/config/strips"))
        out.emplace(k, v);
    return out;
  };
  const auto trees_before = test::tree_of(config / "sessions");
  const auto before = outside();

  const auto state = test::big_session(1);
  proto::StripFile strip;
  strip.strip = state.strips[0];
  // Each name goes through the session and the strip operations, and through the session rename
  // both as source and as target.
  for (const auto& n : names) {
    files.save(n, state);
    files.open(n);
    files.peek(n);
    files.read_partial(n, {});
    files.send(job::ReadTarget{n, {}});
    files.write_partial(n, state);
    files.set_recall(n, RecallFade{5});
    files.new_folder(n);
    files.rename(n, "renamed");
    files.rename("victim", n);
    files.delete_(n);
    files.save_strip(n, strip);
    files.read_strip(n, {});
    files.new_strip_folder(n);
    files.rename_strip(n, "renamed");
    files.delete_strip(n);
  }
  // Full paths handed in by other code are held to their trees as well.
  files.send(job::Save{std::make_unique<proto::MixerState>(state), root / "x.cvsession"});
  // The path begins with the sessions folder as text but resolves to home/config/y.cvsession, so
  // comparing beginnings alone would let it through.
  files.send(
      job::Save{std::make_unique<proto::MixerState>(state), config / "sessions/../y.cvsession"});
  files.send(job::Save{std::make_unique<proto::MixerState>(state), root / "y.cvsession", true});
  // Both plain writes aim at bait files; a write that went through would turn their content into
  // "written".
  files.send(job::Write{root / "home/y.cvsession", "written"});
  files.send(job::Write{config / "../x.cvsession", "written"});
  files.send(job::WritePartial{std::make_unique<proto::MixerState>(state), root / "x.cvsession"});
  // The jobs run on the disk thread, so the trees and replies are complete only after this.
  files.flush();

  EXPECT_EQ(outside(), before);
  // Refused names must leave nothing inside the tree either, such as a folder "a" made on the way
  // to "a/../../y".
  EXPECT_EQ(test::tree_of(config / "sessions"), trees_before);
  for (const auto& r : replies.take()) {
    // Generic because the replies carry results of different types. Each reply holds one
    // alternative, so at most one of the tests below applies to it.
    const auto check = [&](const auto& result) {
      EXPECT_FALSE(result) << "a refused name was read";
    };
    if (const auto* p = std::get_if<reply::SessionLoaded>(&r)) check(p->result);
    if (const auto* p = std::get_if<reply::SessionPeeked>(&r)) check(p->result);
    if (const auto* p = std::get_if<reply::PartialRead>(&r)) check(p->result);
    if (const auto* p = std::get_if<reply::StripFileReady>(&r)) check(p->result);
    if (const auto* p = std::get_if<reply::PartialTargetRead>(&r)) {
      // This reply has two layers: an empty target would mean that the file does not exist, so a
      // refusal has to arrive as a target that holds an error.
      ASSERT_TRUE(p->target) << "a refused name is not a missing file";
      check(*p->target);
    }
    // Nothing was ever saved into the tree, so a listing sent along the way has to be empty.
    if (const auto* p = std::get_if<reply::SessionsListed>(&r)) {
      EXPECT_TRUE(p->sessions.empty());
    }
    EXPECT_FALSE(std::holds_alternative<reply::SessionSaved>(r));
  }
}

}  // namespace
}  // namespace engine::session
