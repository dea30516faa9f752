// The updater against a loopback HTTPS server whose certificate only the test
// trusts: check, download with progress, verification, unpack and swap of an
// install folder that holds a runnable stand-in of the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "report/log.h"
#include "shell/fake_shell.h"
#include "shell_fixture_assets.h"
#include "test_support/http_server.h"
#include "test_support/temp_dir.h"
#include "updater/fixtures.h"
#include "updater/install_folder.h"
#include "updater/package_unpack.h"
#include "updater/plugin.h"
#include "updater/updater.h"

namespace auro::updater {
namespace {

using json = nlohmann::json;
using test::Response;

// What the install folder's program prints; empty when it cannot run.
std::string run_program(const std::filesystem::path& folder) {
  // The path is single-quoted for the shell that popen starts, and stderr is discarded so that
  // only the program's stdout is compared.
  const std::string command = "'" + (folder / "jvw-auro").string() + "' 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose gives the exit status, so a program that fails and one that cannot start both yield the
  // empty string.
  return ::pclose(p) == 0 ? out : std::string();
}

// Everything beside the install folder, by name.
std::vector<std::string> siblings(const std::filesystem::path& install) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(install.parent_path())) {
    names.push_back(e.path().filename().string());
  }
  // Sorted so that the tests can compare against fixed vectors. ".jvw-auro.old-…" sorts before
  // "jvw-auro" because '.' comes before 'j'.
  std::sort(names.begin(), names.end());
  return names;
}

// Members are built in declaration order, and that order is needed: install, key and tls use dir;
// server needs tls; updater comes last because settings() reads server.url, key.pubkey and
// tls.certificate.
class UpdaterFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(install.parent_path());
    test::write_package(dir.path() / "old.tar.gz", test::install_entries("0.1.16"));
    // The old install folder comes from unpack_package itself, so its layout matches what an
    // install produces.
    ASSERT_TRUE(unpack_package(dir.path() / "old.tar.gz", install));
    publish(test::install_entries("0.1.17"));
  }

  // The package the server hands out, and a manifest naming it with its signature.
  void publish(const std::vector<test::Entry>& entries, const std::string& version = "0.1.17") {
    test::write_package(dir.path() / "new.tar.gz", entries);
    // The package is signed as it lies on disk, and the signature goes into the manifest.
    set_manifest(version, key.sign(dir.path() / "new.tar.gz"));
  }
  void set_manifest(const std::string& version, const std::string& signature) {
    // The lock is needed because serve reads manifest and package on the server's thread.
    std::lock_guard lock(mutex);
    manifest = json{
        {"version", version},
        {"notes", "Быстрее"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", server.url("/jvw-auro.tar.gz")}, {"signature", signature}}}}}};
    package = test::slurp(dir.path() / "new.tar.gz");
  }

  Response serve(const test::Request& r) {
    // The lock is held for the whole answer, including the while_downloading hook, so the test
    // thread cannot change manifest or package midway.
    std::lock_guard lock(mutex);
    if (r.path() == "/latest.json") return Response::json(200, manifest);
    if (r.path() == "/jvw-auro.tar.gz") {
      if (while_downloading) while_downloading();
      Response res = Response::text(200, package);
      // When send_length is false, no length is sent, and the Started event then carries an empty
      // data object.
      res.send_length = send_length;
      // Half, a pause, the rest: the client sees the body in more than one piece.
      res.pause_after = package.size() / 2;
      res.pause = std::chrono::milliseconds(100);
      return res;
    }
    return Response::text(404, "no");
  }

  UpdaterSettings settings(std::optional<std::filesystem::path> folder) const {
    UpdaterSettings s;
    s.endpoint = server.url("/latest.json");
    s.pubkey = key.pubkey();
    // The running version is 0.1.16 in every test. The updater trusts only the test certificate,
    // through ca_file. A nullopt folder stands for a build-tree run.
    s.current = *config::parse_semver("0.1.16");
    s.install_folder = std::move(folder);
    s.http.ca_file = tls.certificate.string();
    s.http.timeout = std::chrono::seconds(60);
    return s;
  }

  test::TempDir dir;
  std::filesystem::path install = dir.path() / "home/.local/share/jvw-auro";
  test::MinisignKey key{dir.path() / "key"};
  test::TlsIdentity tls = test::make_test_certificate(dir.path());
  std::mutex mutex;
  json manifest;
  std::string package;
  bool send_length = true;
  // Runs as the package is asked for, on the server's thread.
  std::function<void()> while_downloading;
  // The server starts with a handler that calls back into this fixture, so manifest, package and
  // mutex are declared before it.
  test::TestHttpServer server{[this](const test::Request& r) { return serve(r); }, tls};
  Updater updater{settings(install)};
};

TEST_F(UpdaterFlow, CheckAnswersAHandleOnlyForANewerVersion) {
  // The first find gets handle 1.
  const auto found = updater.check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->dump(), R"({"rid":1,"currentVersion":"0.1.16","version":"0.1.17",)"
                           R"("date":"2026-12-01T10:00:00Z","body":"Быстрее"})");
  // Versions that are not newer answer null: build metadata ("+build.7") counts as the same
  // version, and a prerelease of 0.1.16 counts as older.
  for (const char* same_or_older :
       {"0.1.16", "0.1.16+build.7", "0.1.16-rc.1", "0.1.15", "0.0.99"}) {
    // The signature is not read during a check; only the install verifies it.
    set_manifest(same_or_older, "c2ln");
    const auto none = updater.check();
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null()) << same_or_older;
  }
  set_manifest("0.1.17-rc.1", "c2ln");
  // The null answers took no handle, so 0.1.17-rc.1, which is newer than 0.1.16, gets handle 2.
  EXPECT_EQ(updater.check()->at("rid"), 2) << "every find gets a handle of its own";
}

TEST_F(UpdaterFlow, CheckFailsWhenTheManifestCannotBeFetchedOrRead) {
  // A plain-http server with the same handler; the updater must refuse it before it sends any
  // request.
  test::TestHttpServer plain([this](const test::Request& r) { return serve(r); });
  auto http_settings = settings(install);
  http_settings.endpoint = plain.url("/latest.json");
  const auto http = Updater(http_settings).check();
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error(), "the update address is not https: " + plain.url("/latest.json"));
  EXPECT_TRUE(plain.requests().empty()) << "an http endpoint is never asked, not even on loopback";

  auto missing = settings(install);
  missing.endpoint = server.url("/nothing.json");
  EXPECT_EQ(Updater(missing).check().error(),
            "cannot fetch the update manifest: the server answered 404");

  auto untrusted = settings(install);
  // Without ca_file, the self-signed test certificate is not trusted. Only the prefix is checked
  // because the TLS library words the rest.
  untrusted.http.ca_file.clear();  // the system's CAs do not know the test's certificate
  const auto refused = Updater(untrusted).check();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot fetch the update manifest: ")) << refused.error();

  {
    std::lock_guard lock(mutex);
    // A JSON string is valid JSON but not an object, which is why this error differs from a parse
    // failure.
    manifest = "not a manifest";
  }
  EXPECT_EQ(updater.check().error(), "the update manifest is not a JSON object");
}

TEST_F(UpdaterFlow, AnEndlessDeepOrTricklingManifestEndsTheCheckInTime) {
  const std::string manifest_text = [this] {
    std::lock_guard lock(mutex);
    return manifest.dump();
  }();
  // nested(n) is n '[' followed by n ']'. 10 << 20 levels make 20 MiB, far beyond 65536 bytes, so
  // the size limit is hit first. 30 000 levels make 60 000 bytes, within the size, so the nesting
  // limit must catch it.
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  struct Case {
    const char* name;
    Response response;
    std::string error;  // the error's start
  };
  // 16 << 20 is 16 MiB of spaces with no length, so only the size limit ends the read.
  Response endless = Response::text(200, std::string(16 << 20, ' '));
  endless.send_length = false;  // the body ends only when the connection does
  Response trickle = Response::text(200, manifest_text);
  // Ten bytes, then a ten-minute pause: only manifest_timeout of 2 s can end this fetch.
  trickle.pause_after = 10;
  trickle.pause = std::chrono::minutes(10);
  const Case cases[] = {
      {"endless", endless, "the update manifest is longer than 65536 bytes"},
      {"nested beyond the size", Response::text(200, nested(10 << 20)),
       "the update manifest is longer than 65536 bytes"},
      {"nested within the size", Response::text(200, nested(30'000)),
       "the update manifest nests too deeply"},
      {"trickle", trickle, "cannot fetch the update manifest: "},
  };
  for (const Case& c : cases) {
    // Each case gets its own server with the fixture's certificate, so TLS still succeeds. The
    // handler captures c by reference, and c outlives the server within the loop body.
    test::TestHttpServer slow([&c](const test::Request&) { return c.response; }, tls);
    auto s = settings(install);
    s.endpoint = slow.url("/latest.json");
    s.manifest_timeout = std::chrono::seconds(2);
    const auto start = std::chrono::steady_clock::now();
    const auto found = Updater(s).check();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(found) << c.name;
    EXPECT_TRUE(found.error().starts_with(c.error)) << c.name << ": " << found.error();
    // Far below the minutes the server would take; the fixture's own limit is 60 s.
    EXPECT_LT(took, std::chrono::seconds(40)) << c.name;
  }
}

TEST_F(UpdaterFlow, InstallsWithProgressAndLeavesTheOldFolderForTheNextStart) {
  // The first round installs 0.1.17 over 0.1.16. The second publishes 0.1.18 and installs it over
  // 0.1.17, which is why before and after shift between rounds.
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "with a length" : "without a length");
    const std::string before = with_length ? "0.1.16\n" : "0.1.17\n";
    const std::string after = with_length ? "0.1.17\n" : "0.1.18\n";
    send_length = with_length;
    const auto handle = updater.check();
    ASSERT_TRUE(handle && !handle->is_null());
    std::vector<json> events;
    const auto s =
        updater.download_and_install(handle->at("rid").get<std::uint64_t>(),
                                     [&](const EventPayload& e) { events.push_back(e); });
    ASSERT_TRUE(s) << s.error();

    ASSERT_GE(events.size(), 3u);
    // contentLength appears only when the server sent a length.
    const json started =
        with_length ? json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}
                    : json{{"event", "Started"}, {"data", json::object()}};
    EXPECT_EQ(events.front(), started);
    EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
    EXPECT_GE(events.size(), 4u) << "one Progress event per piece";
    std::size_t received = 0;
    // Every event between Started and Finished must be Progress, and their chunk lengths must add
    // up to the package's size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      received += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, package.size());
    EXPECT_EQ(run_program(install), after);

    // The old version waits beside the new one until the next start removes it.
    const auto names = siblings(install);
    ASSERT_EQ(names.size(), 2u);
    // The replaced folder is kept as a hidden sibling whose name starts with ".jvw-auro.old-", and
    // it still runs the old version.
    EXPECT_TRUE(names[0].starts_with(".jvw-auro.old-")) << names[0];
    EXPECT_EQ(run_program(install.parent_path() / names[0]), before);
    test::write_file(install.parent_path() / "unrelated", "stays");
    // remove_leftovers removes only that old folder and leaves any other file beside the install
    // folder.
    remove_leftovers(install);
    EXPECT_EQ(siblings(install), (std::vector<std::string>{"jvw-auro", "unrelated"}));
    std::filesystem::remove(install.parent_path() / "unrelated");

    // set_manifest also reloads `package`, so the next round downloads 0.1.18.
    publish(test::install_entries("0.1.18"), "0.1.18");
  }
}

TEST_F(UpdaterFlow, AFailedInstallLeavesTheOldFolderWholeAndRunnable) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;  // nullptr: only that it fails
  };
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit old_limit = limit;
  const Case cases[] = {
      {"one changed package byte",
       [&] {
         std::lock_guard lock(mutex);
         package[package.size() / 2] ^= 1;
       },
       "the update package's signature does not match it"},
      {"signed by another key",
       [&] {
         test::MinisignKey other(dir.path() / "other");
         // The same file signed with a different key fails with a different message than changed
         // content does.
         set_manifest("0.1.17", other.sign(dir.path() / "new.tar.gz"));
       },
       "the update package is signed with another key"},
      {"a link in the package",
       [&] {
         auto entries = test::install_entries("0.1.17");
         entries.push_back({"jvw-auro/lib/evil", AE_IFLNK, 0777, "", "/etc"});
         publish(entries);
       },
       "the update package entry jvw-auro/lib/evil is a link"},
      {"a package without the program",
       [&] {
         auto entries = test::install_entries("0.1.17");
         entries.erase(entries.begin() + 1);
         publish(entries);
       },
       "the update package has no program jvw-auro"},
      {"a full disk during the unpack",
       [&] {
         ::signal(SIGXFSZ, SIG_IGN);
         limit.rlim_cur = 64 * 1024;
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       "cannot write jvw-auro/lib/data.bin of the update: File too large"},
      {"a replayed older package under a newer manifest",
       [&] { publish(test::install_entries("0.1.15"), "0.1.17"); },
       "the update package holds version 0.1.15, not the 0.1.17 its manifest names"},
      {"a manifest above the package's own version",
       [&] { publish(test::install_entries("0.1.17"), "0.1.18"); },
       "the update package holds version 0.1.17, not the 0.1.18 its manifest names"},
      {"a package whose marker names no version",
       [&] {
         auto entries = test::install_entries("0.1.17");
         // The last fixture entry is the install-folder.txt marker; this text names no version.
         entries.back().data = "Auro\n";
         publish(entries);
       },
       "the update package has no readable install-folder.txt: "},
      {"a program that ends at once",
       [&] {
         auto entries = test::install_entries("0.1.17");
         entries[1].data = "#!/bin/sh\nexit 1\n";
         publish(entries);
       },
       "the new version's program does not run here: its --version ended with code 1"},
      {"the package gone from the server",
       [&] {
         std::lock_guard lock(mutex);
         // Only the URL changes, after signing, so the check succeeds and the download gets a 404.
         manifest["platforms"]["linux-x86_64"]["url"] = server.url("/gone.tar.gz");
       },
       "cannot download the update: the server answered 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a good package and manifest, because the previous case may have
    // changed them.
    publish(test::install_entries("0.1.17"));
    c.arrange();
    const auto handle = updater.check();
    ASSERT_TRUE(handle && !handle->is_null());
    const auto s = updater.download_and_install(handle->at("rid").get<std::uint64_t>(),
                                                [](const EventPayload&) {});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with(c.error)) << s.error();
    EXPECT_EQ(run_program(install), "0.1.16\n");
    // data.bin is still 300 KiB, so the old folder was neither changed nor emptied.
    EXPECT_EQ(test::slurp(install / "lib/data.bin").size(), 300u * 1024);
    // No unpacked new folder or renamed old folder is left beside the install.
    EXPECT_EQ(siblings(install), std::vector<std::string>{"jvw-auro"})
        << "nothing of the attempt stays";
  }
}

TEST_F(UpdaterFlow, AProgramThatClosesItsOutputAndStaysIsRefusedInTime) {
  auto limited = settings(install);
  // The 2 s run limit caps the trial run of the new program. Its script closes its output and
  // sleeps for 30 s, so only the limit can end the check.
  limited.run_limit = std::chrono::seconds(2);
  Updater short_limit(limited);
  auto entries = test::install_entries("0.1.17");
  entries[1].data = "#!/bin/sh\nexec >&- 2>&-\nsleep 30\n";
  publish(entries);
  const auto handle = short_limit.check();
  ASSERT_TRUE(handle && !handle->is_null());
  const auto started = std::chrono::steady_clock::now();
  const auto s = short_limit.download_and_install(handle->at("rid").get<std::uint64_t>(),
                                                  [](const EventPayload&) {});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "the new version's program does not run here: it did not answer --version within 2 s");
  EXPECT_EQ(run_program(install), "0.1.16\n");
  EXPECT_EQ(siblings(install), std::vector<std::string>{"jvw-auro"}) << "nothing of the attempt stays";

  // The refused attempt holds nothing: the next one installs.
  publish(test::install_entries("0.1.17"));
  const auto again = short_limit.check();
  ASSERT_TRUE(again && !again->is_null());
  const auto installed = short_limit.download_and_install(again->at("rid").get<std::uint64_t>(),
                                                          [](const EventPayload&) {});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(run_program(install), "0.1.17\n");
}

TEST_F(UpdaterFlow, AFolderHoldingAnythingElseIsNeverReplaced) {
  // As `cmake --install --prefix ~/.local` once left it: Auro's files among the user's own.
  struct Case {
    const char* stranger;  // what the error names
    const char* kept;      // the user's file
    std::function<void()> arrange;
  };
  // Each expected text is how the error names the extra item. "lists no version" covers a marker
  // file without a version, next to a file of the user's.
  const Case cases[] = {
      {"bin,", "bin", [&] { test::write_file(install / "bin", "mine"); }},
      {"lib/python3/,", "lib/python3/site.py",
       [&] {
         std::filesystem::create_directories(install / "lib/python3");
         test::write_file(install / "lib/python3/site.py", "mine");
       }},
      {"lists no version", "keyrings/login.keyring",
       [&] {
         test::write_file(install / "install-folder.txt", "This folder is an installed Auro.\n");
         std::filesystem::create_directories(install / "keyrings");
         test::write_file(install / "keyrings/login.keyring", "mine");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stranger);
    // Each case starts from a fresh copy of the old install folder.
    std::filesystem::remove_all(install);
    ASSERT_TRUE(unpack_package(dir.path() / "old.tar.gz", install));
    c.arrange();
    const auto before = server.requests().size();
    const auto handle = updater.check();
    ASSERT_TRUE(handle && !handle->is_null());
    const auto s = updater.download_and_install(handle->at("rid").get<std::uint64_t>(),
                                                [](const EventPayload&) {});
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Auro does not update itself in " + install.string() + ": "))
        << s.error();
    EXPECT_NE(s.error().find(c.stranger), std::string::npos) << s.error();
    // Exactly one more request, the manifest, shows that the refusal comes before any download.
    EXPECT_EQ(server.requests().size(), before + 1) << "only the manifest was fetched";
    EXPECT_EQ(siblings(install), std::vector<std::string>{"jvw-auro"});
    // remove_leftovers must not touch a folder that holds the user's files.
    remove_leftovers(install);
    EXPECT_EQ(run_program(install), "0.1.16\n");
    EXPECT_EQ(test::slurp(install / c.kept), "mine");
  }
}

TEST_F(UpdaterFlow, AFilePutIntoTheFolderDuringTheDownloadStopsTheSwap) {
  struct Case {
    const char* stranger;  // what the error names
    const char* kept;      // the user's file
  };
  const Case cases[] = {
      {"notes.txt,", "notes.txt"},
      {"lib/notes.txt,", "lib/notes.txt"},
      {"saves/,", "saves/slot1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    std::filesystem::remove_all(install);
    ASSERT_TRUE(unpack_package(dir.path() / "old.tar.gz", install));
    // The hook runs on the server's thread when the package is requested, so the file appears
    // after the first folder check but before the swap. It is reset afterwards so that later
    // requests do not run it.
    while_downloading = [&] {
      std::filesystem::create_directories((install / c.kept).parent_path());
      test::write_file(install / c.kept, "mine");
    };
    const auto handle = updater.check();
    ASSERT_TRUE(handle && !handle->is_null());
    const auto s = updater.download_and_install(handle->at("rid").get<std::uint64_t>(),
                                                [](const EventPayload&) {});
    while_downloading = nullptr;
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Auro does not update itself in " + install.string() + ": "))
        << s.error();
    // The folder's contents are checked again before the swap, and the newly placed file is named.
    EXPECT_NE(s.error().find("the folder also holds " + std::string(c.stranger)), std::string::npos)
        << s.error();
    EXPECT_EQ(siblings(install), std::vector<std::string>{"jvw-auro"}) << "nothing of the attempt stays";
    EXPECT_EQ(run_program(install), "0.1.16\n");
    EXPECT_EQ(test::slurp(install / c.kept), "mine");
  }
}

TEST_F(UpdaterFlow, ChecksAndInstallsLeaveLinesInTheLog) {
  init_log(dir.path() / "logs");
  const auto log = [&] { return test::slurp(dir.path() / "logs/auro.log"); };
  auto missing = settings(install);
  missing.endpoint = server.url("/nothing.json");
  EXPECT_FALSE(Updater(missing).check());
  EXPECT_NE(log().find(" update check failed: cannot fetch the update manifest: the server "
                       "answered 404\n"),
            std::string::npos)
      << log();

  // The package claims 0.1.15 under a 0.1.17 manifest, so the install must fail and log the
  // mismatch.
  publish(test::install_entries("0.1.15"), "0.1.17");
  auto handle = updater.check();
  ASSERT_TRUE(handle && !handle->is_null());
  EXPECT_FALSE(updater.download_and_install(handle->at("rid").get<std::uint64_t>(),
                                            [](const EventPayload&) {}));
  EXPECT_NE(log().find(" update to 0.1.17 failed: the update package holds version 0.1.15, not "
                       "the 0.1.17 its manifest names\n"),
            std::string::npos)
      << log();

  publish(test::install_entries("0.1.17"));
  handle = updater.check();
  ASSERT_TRUE(handle && !handle->is_null());
  const auto s = updater.download_and_install(handle->at("rid").get<std::uint64_t>(),
                                              [](const EventPayload&) {});
  ASSERT_TRUE(s) << s.error();
  // A successful install logs both the new and the replaced version.
  EXPECT_NE(log().find(" update installed: 0.1.17, replacing 0.1.16\n"), std::string::npos)
      << log();
}

TEST_F(UpdaterFlow, ARefusalForTheFoldersRightsIsReportedOnce) {
  init_log(dir.path() / "logs");
  const auto log = [&] { return test::slurp(dir.path() / "logs/auro.log"); };
  const std::string refusal =
      "Auro cannot update itself in " + install.string() + ": this user may not change it";
  bool may = false;
  auto with_note = settings(install);
  with_note.refusal_note = dir.path() / "data/update-refused.txt";
  // Stands for the system's answer, which check_rights gives (tested on its own).
  with_note.may_replace = [&](const std::filesystem::path&) -> Status {
    if (may) return {};
    return fail(refusal);
  };

  // The first start offers the update; its installation is refused and reported.
  Updater first(with_note);
  const auto handle = first.check();
  ASSERT_TRUE(handle && !handle->is_null());
  const auto s = first.download_and_install(handle->at("rid").get<std::uint64_t>(),
                                            [](const EventPayload&) {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), refusal);
  // Only the manifest was fetched; the refusal comes before any download.
  EXPECT_EQ(server.requests().size(), 1u) << "nothing is downloaded";
  // The refusal is remembered as the install folder's path in the note file.
  EXPECT_EQ(test::slurp(*with_note.refusal_note), install.string() + "\n");
  const std::string logged = log();

  // Every later start: the check fails quietly (the page shows nothing for it).
  for (int start = 0; start < 2; ++start) {
    // A new Updater stands for a new start. While the note exists, the check returns the refusal
    // without fetching and without logging.
    const auto again = Updater(with_note).check();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), refusal);
  }
  EXPECT_EQ(log(), logged) << "no more lines";
  EXPECT_EQ(server.requests().size(), 1u);

  // Once the folder may be changed, updates are offered again.
  may = true;
  // Once may_replace allows the change, the check fetches again and deletes the note.
  const auto found = Updater(with_note).check();
  ASSERT_TRUE(found && !found->is_null());
  EXPECT_FALSE(std::filesystem::exists(*with_note.refusal_note));
}

TEST_F(UpdaterFlow, ACheckThePageWasAskedForNamesARememberedRefusal) {
  // The context is built once and reused by every later run of the test.
  static const config::Context context =
      config::build_context(shell_fixture_assets::embedded_assets());
  init_log(dir.path() / "logs");
  const auto log = [&] { return test::slurp(dir.path() / "logs/auro.log"); };
  const std::string refusal =
      "Auro cannot update itself in " + install.string() + ": this user may not change it";
  auto with_note = settings(install);
  with_note.refusal_note = dir.path() / "data/update-refused.txt";
  with_note.may_replace = [&](const std::filesystem::path&) -> Status { return fail(refusal); };
  // As an earlier start left it when it refused the install.
  std::filesystem::create_directories(with_note.refusal_note->parent_path());
  // The note already exists, so the refusal was reported earlier and must not be logged again.
  test::write_file(*with_note.refusal_note, install.string() + "\n");
  shell::FakeShell shell(context);
  ASSERT_TRUE(shell.create_window({.label = "main", .page = "index.html"}));
  add_commands(shell, std::make_shared<Updater>(with_note));
  const std::string logged = log();

  struct Case {
    const char* name;
    json args;
    json answer;
  };
  // Only an explicit manual: true answers ok with the refusal; an absent or false flag answers
  // err. A non-boolean flag fails while its arguments are read.
  const Case cases[] = {
      {"the hourly check", json::object(), json{{"err", refusal}}},
      {"a check not asked for", json{{"manual", false}}, json{{"err", refusal}}},
      {"the user's check", json{{"manual", true}}, json{{"ok", {{"refused", refusal}}}}},
      {"a flag of another kind", json{{"manual", "yes"}},
       json{{"err",
             "invalid args `manual` for command `plugin:updater|check`: invalid type: string, "
             "expected a boolean"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell.invoke("main", "plugin:updater|check", c.args), c.answer) << c.name;
  }
  EXPECT_EQ(log(), logged) << "the refusal was reported once, before";
  // No request at all: even the page's checks fetch nothing while the note holds the refusal.
  EXPECT_TRUE(server.requests().empty()) << "nothing is fetched while the refusal holds";
}

TEST_F(UpdaterFlow, ABuildTreeRunHasNothingToReplace) {
  // With no install folder, the check still offers the update but the install refuses.
  Updater build_tree(settings(std::nullopt));
  const auto handle = build_tree.check();
  ASSERT_TRUE(handle && !handle->is_null());
  const auto s = build_tree.download_and_install(handle->at("rid").get<std::uint64_t>(),
                                                 [](const EventPayload&) {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), kNoInstallFolder);
  // An unknown handle is refused by number.
  EXPECT_EQ(build_tree.download_and_install(99, [](const EventPayload&) {}).error(),
            "unknown update handle 99");
  EXPECT_EQ(server.requests().size(), 1u) << "nothing is downloaded";
}

TEST_F(UpdaterFlow, ThePageGetsEveryProgressEventBeforeTheAnswer) {
  static const config::Context context =
      config::build_context(shell_fixture_assets::embedded_assets());
  shell::FakeShell shell(context);
  for (const char* label : {"main", "overlay"}) {
    // Two windows, to check below that progress goes only to the window that asked.
    ASSERT_TRUE(shell.create_window({.label = label, .page = "index.html"}));
  }
  add_commands(shell, std::make_shared<Updater>(settings(install)));

  const json found = shell.invoke("main", "plugin:updater|check");
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  EXPECT_EQ(found["ok"]["version"], "0.1.17");
  // rid must be a JSON number; the string "1" is refused while the arguments are read.
  EXPECT_EQ(shell.invoke("main", "plugin:updater|download_and_install", {{"rid", "1"}}),
            (json{{"err",
                   "invalid args `rid` for command `plugin:updater|download_and_install`: "
                   "expected an update handle"}}));

  std::optional<json> answer;
  std::size_t events_before_answer = 0;
  // The message is answered asynchronously; the callback records how many events had arrived when
  // the answer came.
  shell.handle_message("main", true,
                       {{"kind", "invoke"},
                        {"cmd", "plugin:updater|download_and_install"},
                        {"args", {{"rid", found["ok"]["rid"]}}}},
                       [&](json a) {
                         events_before_answer = shell.events.size();
                         answer = std::move(a);
                       });
  // Runs the shell's queue for at most 600 × 100 ms, which is 60 s.
  for (int i = 0; i < 600 && !answer; ++i) shell.wait_and_run(std::chrono::milliseconds(100));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (json{{"ok", nullptr}}));
  ASSERT_GE(shell.events.size(), 3u);
  // Equal counts mean that no event arrived after the answer.
  EXPECT_EQ(events_before_answer, shell.events.size());
  for (const auto& e : shell.events) {
    EXPECT_EQ(e.label, "main");
    EXPECT_EQ(e.event, "updater-progress");
  }
  EXPECT_EQ(shell.events.front().payload["event"], "Started");
  EXPECT_EQ(shell.events.back().payload, (json{{"event", "Finished"}}));
  EXPECT_EQ(run_program(install), "0.1.17\n");
}

}  // namespace
}  // namespace auro::updater
