/*
 * Runs the update client against an HTTP server inside the test, from reading the manifest to
 * replacing an install folder. Manifests come from manifest_for and are checked against the test
 * key that options() passes in. Most cases follow one order: start a server with a handler, point
 * the server variable at it, call check or download_and_install_with, then look at the error text,
 * the requests the server saw and the folders left on disk. The last two tests cover the download
 * folder and the program runner without a server.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "api/src/client/private_dir.hpp"
#include "api/src/client/test_env.hpp"
#include "api/src/client/update/http.hpp"
#include "api/src/client/update/test_support.hpp"
#include "api/src/client/update/update.hpp"

namespace api::client::update {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::manifest_for;
using tcp = boost::asio::ip::tcp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The version epoch of 1000 is the bar a manifest has to pass: 1000 is refused as not newer, while
// 2000 is installed.
const Product kProduct{
    .display_name = "Corvalune",
    .config_name = "corvalune",
    .server_var = "CORVALUNE_SERVER_URL",
    .version = "2026.01.01-0000",
    .version_epoch = 1000,
    .platform = "corvalune-linux",
};

// Points the server variable at a loopback server and keeps downloads in a temporary folder.
class UpdateClient : public ::testing::Test {
 protected:
  // The download folder is found through this variable, so downloads land in tmp/corvalune, which
  // downloads_left lists.
  void SetUp() override { env.set("XDG_RUNTIME_DIR", tmp.path().string()); }
  void serve_from(const LoopbackServer& server, const std::string& suffix = "") {
    env.set("CORVALUNE_SERVER_URL", server.url() + suffix);
  }
  Options options() const { return {.key_b64 = test::release_keys().pk_b64}; }
  // Entries left in the private temporary folder by downloads.
  std::vector<std::string> downloads_left() const {
    std::vector<std::string> names;
    // With an error code, a download folder that was not made yet gives an empty list instead of
    // an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp.path() / "corvalune", ec))
      names.push_back(e.path().filename().string());
    return names;
  }

  // Declared before env and so destroyed after it: the variables are restored before the folder
  // they point to is removed.
  client::test::TempFolder tmp;
  client::test::EnvGuard env;
};

TEST_F(UpdateClient, ServerAddress) {
  env.set("CORVALUNE_SERVER_URL", std::nullopt);
  EXPECT_THAT(server_url(kProduct), ::testing::StartsWith("https://"));
  env.set("CORVALUNE_SERVER_URL", "http://example.invalid/base/");
  EXPECT_EQ(server_url(kProduct), "http://example.invalid/base/");
  // The byte 0xff cannot occur in UTF-8, so the value is passed over and the built-in address
  // used, as when the variable is unset.
  env.set("CORVALUNE_SERVER_URL", "http://\xff/");  // not UTF-8
  EXPECT_THAT(server_url(kProduct), ::testing::StartsWith("https://"));
}

// A trailing slash in the server variable is kept: both requests carry a double slash.
TEST_F(UpdateClient, TrailingSlashKeptForCheckAndDownload) {
  const std::string image = "image bytes";
  const UpdateInfo published = manifest_for(image);
  // One handler serves both requests: a target with /latest gets the manifest, any other the
  // image.
  LoopbackServer server([&](tcp::socket& s, const std::string& target) {
    LoopbackServer::reply(
        s, target.find("/latest") != std::string::npos ? serde::to_json(published) : image);
  });
  serve_from(server, "/");
  auto info = check(kProduct);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, published);

  // This test program is no install folder, so the installation ends early; the download
  // itself went through and its folder is gone again.
  Options opt = options();
  opt.install.executable = tmp.path() / "corvalune";
  auto done = download_and_install_with(
      kProduct, *info, [](Restart) { return Result<void>{}; }, opt);
  EXPECT_EQ(done.error(), "running program is not inside an install folder");
  EXPECT_THAT(server.targets(),
              ElementsAre("//api/update/latest?platform=corvalune-linux",
                          "//api/download/corvalune-linux/2026.12.18-0700/corvalune.tar"));
  EXPECT_THAT(downloads_left(), IsEmpty());
}

TEST_F(UpdateClient, ManifestCappedAt64KiB) {
  const std::string json = serde::to_json(manifest_for("x"));
  // Trailing spaces are valid after a JSON value, so the padded manifest still parses and only its
  // size decides the outcome.
  const std::string at_cap = json + std::string(kManifestCap - json.size(), ' ');
  const std::string over = json + std::string(kManifestCap + 1 - json.size(), ' ');
  struct Case {
    const char* what;
    std::string body;
    bool chunked;
    bool ok;
  };
  // An announced length can be refused from the headers, but a chunked body has none, so there the
  // cap must hold while reading. Both forms are tried at the cap and one byte over. The last body
  // is 1 MiB of spaces, which is no JSON either, yet the size must be what is reported.
  const std::vector<Case> cases = {
      {"at the cap, announced", at_cap, false, true},
      {"at the cap, chunked", at_cap, true, true},
      {"one byte over, announced", over, false, false},
      {"one byte over, chunked", over, true, false},
      {"far over, chunked", std::string(1 << 20, ' '), true, false},
  };
  for (const auto& c : cases) {
    LoopbackServer server(
        [&](tcp::socket& s, const std::string&) { LoopbackServer::reply(s, c.body, c.chunked); });
    serve_from(server);
    auto info = check(kProduct);
    if (c.ok) {
      EXPECT_TRUE(info) << c.what << ": " << info.error();
    } else {
      ASSERT_FALSE(info) << c.what;
      EXPECT_EQ(info.error(), "update manifest too large") << c.what;
    }
  }
}

TEST_F(UpdateClient, CheckReadsAnyStatusAsManifest) {
  // The 404 itself is not reported by check; the body goes to the JSON reader, whose complaint
  // becomes the error. A download, by contrast, does fail on the status.
  LoopbackServer server([&](tcp::socket& s, const std::string&) {
    LoopbackServer::reply(s, "not found", false, 404);
  });
  serve_from(server);
  auto info = check(kProduct);
  ASSERT_FALSE(info);
  EXPECT_THAT(info.error(), HasSubstr("expected"));  // the JSON reader's text
}

// Refusals that need no request: the manifest's own checks and the key run first.
TEST_F(UpdateClient, NothingFetchedForARefusedManifest) {
  LoopbackServer server([](tcp::socket& s, const std::string&) { LoopbackServer::reply(s, "x"); });
  serve_from(server);
  struct Case {
    std::function<void(UpdateInfo&, Options&)> change;
    std::string expect;
  };
  // The first two cases sign the manifest again after the change, so the altered field is the only
  // thing wrong with it. The third leaves the old signature in place: 99999 is newer than 1000, so
  // only the signature can refuse it. The fourth keeps the manifest intact and takes away the key.
  const std::vector<Case> cases = {
      {[](UpdateInfo& i, Options&) { i.version_epoch = 1000, test::resign(i); },
       "update is not newer than this version"},
      {[](UpdateInfo& i, Options&) { i.platform = Platform::CorvaluneWindows, test::resign(i); },
       "update is for a different product or platform"},
      {[](UpdateInfo& i, Options&) { i.version_epoch = 99999; },
       "update manifest signature verification failed"},
      {[](UpdateInfo&, Options& o) { o.key_b64 = ""; },
       "no release public key baked into this build"},
  };
  for (const auto& c : cases) {
    UpdateInfo info = manifest_for("x");
    Options opt = options();
    c.change(info, opt);
    bool continued = false;
    auto done = download_and_install_with(
        kProduct, info, [&](Restart) { return continued = true, Result<void>{}; }, opt);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.expect);
    EXPECT_FALSE(continued);
  }
  // The server would have answered, so an empty list proves that the refusal came before any
  // request.
  EXPECT_THAT(server.targets(), IsEmpty());
}

TEST_F(UpdateClient, ReleaseKeyOfThisBuild) {
  // Test builds carry none; a release build's key must be usable.
  if (release_key_b64().empty()) {
    LoopbackServer server(
        [](tcp::socket& s, const std::string&) { LoopbackServer::reply(s, "x"); });
    serve_from(server);
    // No options are passed here, so the key of the build itself is used, not the test key.
    auto done = download_and_install_with(kProduct, manifest_for("x"),
                                          [](Restart) { return Result<void>{}; });
    EXPECT_EQ(done.error(), "no release public key baked into this build");
  } else {
    EXPECT_TRUE(verifying_key_from_b64(release_key_b64()));
  }
}

TEST_F(UpdateClient, DownloadAnswersThatFail) {
  const std::string image(100000, 'i');
  const UpdateInfo info = manifest_for(image);
  // Atomic because the server's handler adds to it while the client runs in the test.
  std::atomic<std::uint64_t> sent{0};
  struct Case {
    const char* what;
    std::function<void(tcp::socket&)> answer;
    std::string expect;
  };
  // Each answer breaks one thing against a manifest for 100000 bytes of 'i'. The short body has
  // 99999 bytes. The 'j' body has the right length, so only the checksum can tell it apart. The
  // 404 carries the correct image, so the status alone has to refuse it.
  const std::vector<Case> cases = {
      // Headers only: a client that went on to read the body would wait for it.
      {"announced length differs",
       [&](tcp::socket& s) {
         // Announces 100001 bytes where the manifest says 100000.
         const std::string head =
             "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(image.size() + 1) + "\r\n\r\n";
         boost::asio::write(s, boost::asio::buffer(head));
         // Holds the connection open without sending a body, so the case ends only when the client
         // gives up on the headers.
         LoopbackServer::wait_for_close(s);
       },
       "update size mismatch"},
      {"endless chunked body",
       [&](tcp::socket& s) {
         boost::system::error_code ec;
         boost::asio::write(s,
                            boost::asio::buffer(std::string(
                                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")),
                            ec);
         // Chunk sizes are hexadecimal: 4000 is 16384 bytes. Six chunks make 98304 bytes, still
         // within the 100000 expected; the seventh makes 114688 and goes over.
         const std::string chunk = "4000\r\n" + std::string(0x4000, 'i') + "\r\n";
         // Bounded only so that a broken client cannot hang the test for good.
         while (!ec && sent < (std::uint64_t{1} << 30)) {
           boost::asio::write(s, boost::asio::buffer(chunk), ec);
           // Counts only chunks written without an error; once the client closes the connection, a
           // write fails and the loop ends.
           if (!ec) sent += 0x4000;
         }
       },
       "update size mismatch"},
      {"short chunked body",
       [&](tcp::socket& s) { LoopbackServer::reply(s, image.substr(1), true); },
       "update size mismatch"},
      {"other bytes of the right length",
       [&](tcp::socket& s) { LoopbackServer::reply(s, std::string(image.size(), 'j')); },
       "update checksum mismatch"},
      {"error status", [&](tcp::socket& s) { LoopbackServer::reply(s, image, false, 404); },
       "The requested URL returned error: 404"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](tcp::socket& s, const std::string& target) {
      if (target.find("/api/download/") != std::string::npos) c.answer(s);
    });
    serve_from(server);
    bool continued = false;
    auto done = download_and_install_with(
        kProduct, info, [&](Restart) { return continued = true, Result<void>{}; }, options());
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), c.expect) << c.what;
    EXPECT_FALSE(continued);
    // The download's folder must be gone after a failure too, whether or not any body arrived.
    EXPECT_THAT(downloads_left(), IsEmpty()) << c.what;
  }
  // The endless body was cut off long before the bound, within a few socket buffers.
  EXPECT_GT(sent.load(), image.size());
  EXPECT_LT(sent.load(), std::uint64_t{1} << 30);
}

// The whole path: check, download of a body without announced length, verification,
// installation over a marked install folder, then the continuation.
TEST_F(UpdateClient, InstallsThePublishedBuild) {
  const fs::path app = tmp.path() / "app";
  fs::create_directories(app);
  // The marker file makes this an install folder; without it the installation is refused, as in
  // the trailing slash test.
  std::ofstream(app / ".corvalune-install").put('\n');
  std::ofstream(app / "corvalune") << "old build";
  // Missing from the new image, so it shows whether the folder is replaced as a whole or merely
  // written over.
  std::ofstream(app / "old-only") << "gone after the update";

  // The new image carries the marker as well, so the installed folder still counts as an install
  // folder for the next update.
  const std::string image = test::make_tar({
      {.name = "./", .mode = 0755, .type = AE_IFDIR},
      {.name = "./.corvalune-install", .content = "\n"},
      {.name = "./corvalune", .content = "new build", .mode = 0755},
      {.name = "./assets/", .mode = 0755, .type = AE_IFDIR},
      {.name = "./assets/console.css", .content = "body {}"},
  });
  // The epoch 2000 is above the product's 1000. The last argument is the file's path, which the
  // download request carries below the platform and version, subfolder included.
  const UpdateInfo published = manifest_for(image, 2000, "builds/corvalune-2026.12.18.tar");
  LoopbackServer server([&](tcp::socket& s, const std::string& target) {
    if (target.find("/latest") != std::string::npos)
      LoopbackServer::reply(s, serde::to_json(published));
    else
      LoopbackServer::reply(s, image, true);
  });
  serve_from(server);

  auto info = check(kProduct);
  ASSERT_TRUE(info) << info.error();
  Options opt = options();
  // Stands in for the running program's path, so the test's app folder is updated and not the
  // folder of the test program.
  opt.install.executable = app / "corvalune";
  std::optional<Restart> restart;
  // The continuation records what it is given and returns an error of its own. Getting exactly
  // that error back shows that the installation had succeeded and that the continuation's result
  // is passed on unchanged.
  auto done = download_and_install_with(
      kProduct, *info,
      [&](Restart r) -> Result<void> {
        restart = r;
        return tl::make_unexpected(std::string("the continuation's own outcome"));
      },
      opt);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the continuation's own outcome");
  ASSERT_TRUE(restart);
  // Compared in canonical form, since the temporary folder's path may itself lead through links.
  EXPECT_EQ(restart->dir, fs::canonical(app));
  EXPECT_EQ(restart->program(), fs::canonical(app) / "corvalune");

  std::ifstream program(app / "corvalune");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program), {}), "new build");
  EXPECT_TRUE(fs::exists(app / "assets" / "console.css"));
  EXPECT_FALSE(fs::exists(app / "old-only"));
  // Neither a sibling .old nor a .new folder may remain beside the install folder once the update
  // is in place.
  EXPECT_FALSE(fs::exists(tmp.path() / "app.old"));
  EXPECT_FALSE(fs::exists(tmp.path() / "app.new"));
  EXPECT_THAT(downloads_left(), IsEmpty());
  EXPECT_THAT(server.targets(), ElementsAre("/api/update/latest?platform=corvalune-linux",
                                            "/api/download/corvalune-linux/2026.12.18-0700/"
                                            "builds/corvalune-2026.12.18.tar"));
}

TEST(UpdatePrivateTempDir, NewPrivateFolderAndLeftoversGone) {
  client::test::TempFolder tmp;
  client::test::EnvGuard env;
  env.set("XDG_RUNTIME_DIR", tmp.path().string());
  const fs::path parent = tmp.path() / "corvalune";
  // Looks like a download folder left by an earlier run, and is not empty, so removing it has to
  // be recursive.
  fs::create_directories(parent / "corvalune-dl-0123456789abcdef" / "inner");
  fs::create_directories(parent / "keep-me");

  // Inside this namespace the name finds the update client's own function, whose result carries an
  // error text. It returns a fresh folder one level below the shared per-user one.
  auto dir = private_temp_dir("corvalune");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->parent_path(), parent);
  const std::string name = dir->filename().string();
  ASSERT_EQ(name.size(), std::string("corvalune-dl-").size() + 16);
  EXPECT_TRUE(name.starts_with("corvalune-dl-"));
  // The prefix has 13 characters, so the search starts at the first random digit.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 13), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(parent / "corvalune-dl-0123456789abcdef"));
  // Only folders with the download prefix are cleared; other content of the shared folder stays.
  EXPECT_TRUE(fs::exists(parent / "keep-me"));
}

TEST(UpdateRun, Outcomes) {
  EXPECT_TRUE(run("true", {}));
  auto missing = run("cv-no-such-program", {"a", "b"});
  ASSERT_FALSE(missing);
  // A program that cannot be started is reported with its name and the system's error text.
  EXPECT_EQ(missing.error(), "cv-no-such-program: No such file or directory");
  auto failed = run("sh", {"-c", "echo ' why ' >&2; exit 3"});
  ASSERT_FALSE(failed);
  // The program's error output is passed on as written, spaces and newline included; the exit
  // status 3 does not appear.
  EXPECT_EQ(failed.error(), "sh failed:  why \n");
}

}  // namespace
}  // namespace api::client::update
