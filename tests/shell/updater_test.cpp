// The updater against a loopback HTTPS feed, with files signed by Debian's minisign: what it
// offers, the progress of a download, and that nothing is installed without a valid signature or
// from a download that did not arrive whole, nor left behind by one cut short.

#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

#include "file_system_hooks.hpp"
#include "platform/json/json.hpp"
#include "platform/util/base64.hpp"
#include "shell/updater/install.hpp"
#include "signing_key.hpp"
#include "support/loopback_http_server.hpp"
#include "support/peer_process.hpp"
#include "support/test_tls.hpp"

namespace pulsaran::shell::updater {
namespace {

using testing::read_file;
using testing::SigningKey;
using testing::write_file;
using testkit::LoopbackHttpServer;
using testkit::RecordedRequest;
using testkit::ScriptedReply;

const std::string kInstalled = "the program as installed";

std::string feed_document(std::string_view version, const std::string& url, const std::string& signature) {
  return json::to_string(json::JsonValue(json::JsonObject{
      {"version", version},
      {"notes", "Notes"},
      {"pub_date", "2025-06-01T12:00:00Z"},
      {"platforms", json::JsonObject{{"linux-x86_64", json::JsonObject{{"url", url}, {"signature", util::base64_encode(signature)}}}}}}));
}

// What a download reported, in order.
struct Recorded {
  std::mutex mutex;
  std::vector<std::string> events;
  std::optional<std::uint64_t> content_length;
  std::uint64_t downloaded = 0;

  DownloadEvents sink() {
    return {[this](std::optional<std::uint64_t> length) {
              std::lock_guard lock(mutex);
              events.push_back("Started");
              content_length = length;
            },
            [this](std::size_t length) {
              std::lock_guard lock(mutex);
              if (events.back() != "Progress") events.push_back("Progress");
              downloaded += length;
            },
            [this] {
              std::lock_guard lock(mutex);
              events.push_back("Finished");
            }};
  }
};

class UpdaterTest : public ::testing::Test {
 protected:

  UpdaterTest() {
    std::filesystem::create_directories(dir_ / "app");
    write_file(target(), kInstalled);
    ::chmod(target().c_str(), 0750);
    payload_.resize(200'000);
    for (std::size_t i = 0; i < payload_.size(); ++i) payload_[i] = static_cast<char>(i * 7919 % 251);
    write_file(dir_ / "payload", payload_);
    serve("0.3.0", payload_, key().sign(dir_ / "payload"));
  }

  std::filesystem::path target() const { return dir_ / "app" / "pulsaran"; }

  // The feed offers `version`, whose file is `file` with `signature`.
  // `alter` changes the file's reply after the fact (its headers, a connection dropped).
  void serve(std::string_view version, std::string file, std::string signature,
             ScriptedReply::Framing framing = ScriptedReply::Framing::ContentLength,
             std::function<void(ScriptedReply&)> alter = {}) {
    server_.set_handler([this, version = std::string(version), file = std::move(file), signature = std::move(signature),
                         framing, alter = std::move(alter)](const RecordedRequest& request) {
      if (request.target == "/latest.json") {
        return ScriptedReply::json(feed_document(version, server_.url("/pulsaran.bin"), signature));
      }
      if (request.target == "/pulsaran.bin") {
        ScriptedReply reply = ScriptedReply::text(file, "application/octet-stream");
        reply.framing = framing;
        reply.piece_size = 32 * 1024;
        if (alter) alter(reply);
        return reply;
      }
      return ScriptedReply::text("no such file", "text/plain", 404);
    });
  }

  Updater updater(std::string pubkey = key().pubkey_base64(), std::string endpoint = {},
                  std::size_t max_bytes = FetchOptions{}.max_bytes) const {
    UpdaterConfig config;
    config.endpoints = {endpoint.empty() ? server_.url("/latest.json") : endpoint};
    config.pubkey = std::move(pubkey);
    config.current_version = *config::SemanticVersion::parse("0.2.2");
    config.install_target = target();
    config.fetch.ca_file = testkit::TestTls::shared().ca_file;
    config.fetch.max_bytes = max_bytes;
    return Updater(std::move(config));
  }

  Release offered() const {
    auto found = updater().check();
    EXPECT_TRUE(found && *found) << (found ? "no update" : found.error());
    return found && *found ? **found : Release{};
  }

  // Only the installed program is in its folder: no half-written update left behind.
  std::vector<std::string> files_beside_target() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "app")) names.push_back(entry.path().filename());
    return names;
  }

  // Made once for the whole program, on first use: minisign's key generation is the slow part.
  static const SigningKey& key() { return SigningKey::shared(0); }
  static const SigningKey& other_key() { return SigningKey::shared(1); }
  testing::TempDir dir_;
  LoopbackHttpServer server_{LoopbackHttpServer::Tls::On};
  std::string payload_;
};

TEST_F(UpdaterTest, OffersANewerVersionFromTheEndpointAsWritten) {
  const Release release = offered();
  EXPECT_EQ(release.version_text, "0.3.0");
  EXPECT_EQ(release.url, server_.url("/pulsaran.bin"));
  ASSERT_EQ(server_.request_count(), 1U);
  EXPECT_EQ(server_.requests()[0].method, "GET");
  EXPECT_EQ(server_.requests()[0].target, "/latest.json");
}

TEST_F(UpdaterTest, OffersNothingThatIsNotNewer) {
  for (std::string_view version : {"0.2.2", "0.2.1", "0.1.9"}) {
    serve(version, payload_, key().sign(dir_ / "payload"));
    auto found = updater().check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found) << version;
  }
}

TEST_F(UpdaterTest, ReportsAFeedThatCannotBeRead) {
  const std::string plain_endpoint = "http://127.0.0.1:" + std::to_string(server_.port()) + "/latest.json";
  const struct {
    std::string endpoint;
    std::string error;
  } cases[] = {
      {server_.url("/missing.json"), "the server answered status 404 for " + server_.url("/missing.json")},
      {plain_endpoint, "refusing to fetch " + plain_endpoint + " over a channel other than https"},
  };
  for (const auto& c : cases) {
    auto found = updater(key().pubkey_base64(), c.endpoint).check();
    ASSERT_FALSE(found) << c.endpoint;
    EXPECT_EQ(found.error(), c.error);
  }
}

TEST_F(UpdaterTest, DownloadsWithProgressVerifiesAndInstalls) {
  for (auto framing : {ScriptedReply::Framing::ContentLength, ScriptedReply::Framing::Chunked}) {
    write_file(target(), kInstalled);
    serve("0.3.0", payload_, key().sign(dir_ / "payload"), framing);
    Recorded recorded;
    auto installed = updater().download_and_install(offered(), recorded.sink());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(recorded.events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    if (framing == ScriptedReply::Framing::ContentLength) {
      EXPECT_EQ(recorded.content_length, payload_.size());
    } else {
      EXPECT_EQ(recorded.content_length, std::nullopt);  // nothing announced
    }
    EXPECT_EQ(recorded.downloaded, payload_.size());
    EXPECT_EQ(read_file(target()), payload_);
    struct stat installed_file {};
    ::stat(target().c_str(), &installed_file);
    EXPECT_EQ(installed_file.st_mode & 07777, 0750U);  // still executable by the same people
    EXPECT_EQ(files_beside_target(), std::vector<std::string>{"pulsaran"});
  }
}

TEST_F(UpdaterTest, LegacySignaturesInstallToo) {
  serve("0.3.0", payload_, key().sign(dir_ / "payload", SigningKey::Format::Legacy));
  Recorded recorded;
  ASSERT_TRUE(updater().download_and_install(offered(), recorded.sink()));
  EXPECT_EQ(read_file(target()), payload_);
}

TEST_F(UpdaterTest, InstallsNothingWithoutAValidSignature) {
  std::string tampered = payload_;
  tampered[1000] ^= 1;
  const std::string good_signature = key().sign(dir_ / "payload");
  const std::string good_legacy_signature = key().sign(dir_ / "payload", SigningKey::Format::Legacy);
  const struct {
    std::string name;
    std::string file;
    std::string signature;
    std::string pubkey;
    std::string error;
  } cases[] = {
      {"tampered file", tampered, good_signature, key().pubkey_base64(), "signature verification failed"},
      {"tampered file, legacy signature", tampered, good_legacy_signature, key().pubkey_base64(),
       "signature verification failed"},
      {"signed by another key", payload_, other_key().sign(dir_ / "payload"), key().pubkey_base64(),
       "the signature was made with another key than the one trusted"},
      {"the program trusts another key", payload_, good_signature, other_key().pubkey_base64(),
       "the signature was made with another key than the one trusted"},
      {"no signature", payload_, "", key().pubkey_base64(), "invalid signature: not a minisign signature file"},
  };
  for (const auto& c : cases) {
    serve("0.3.0", c.file, c.signature);
    Recorded recorded;
    auto installed = updater(c.pubkey).download_and_install(offered(), recorded.sink());
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    EXPECT_EQ(read_file(target()), kInstalled) << c.name;
    EXPECT_EQ(files_beside_target(), std::vector<std::string>{"pulsaran"}) << c.name;
  }
}

TEST_F(UpdaterTest, AFailedDownloadChangesNothing) {
  Release release = offered();
  release.url = server_.url("/gone.bin");
  Recorded recorded;
  auto installed = updater().download_and_install(release, recorded.sink());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the server answered status 404 for " + server_.url("/gone.bin"));
  EXPECT_TRUE(recorded.events.empty());
  EXPECT_EQ(read_file(target()), kInstalled);
}

TEST_F(UpdaterTest, InstallsNothingFromADownloadThatDidNotArriveWhole) {
  const std::size_t small_cap = payload_.size() / 2;
  const std::string url = server_.url("/pulsaran.bin");
  std::string with_credentials = server_.url("/gone.bin");
  with_credentials.insert(with_credentials.find("://") + 3, "user:secret@");
  const struct {
    std::string name;
    ScriptedReply::Framing framing;
    std::function<void(ScriptedReply&)> alter;
    std::size_t max_bytes;
    std::string url;  // empty: the feed's
    std::string error_start;
    std::vector<std::string> events;
  } cases[] = {
      {"cut short of its announced length",
       ScriptedReply::Framing::ContentLength,
       [this](ScriptedReply& reply) {
         reply.headers.emplace_back("Content-Length", std::to_string(payload_.size()));
         reply.body.resize(payload_.size() / 3);
         reply.close_after = true;
       },
       FetchOptions{}.max_bytes, "", "error sending request for url (" + url + "): ", {"Started", "Progress"}},
      // Refused before a byte of the body is taken.
      {"announced longer than allowed", ScriptedReply::Framing::ContentLength, {}, small_cap, "",
       "the download from " + url + " is larger than allowed", {}},
      {"growing longer than allowed", ScriptedReply::Framing::Chunked, {}, small_cap, "",
       "the download from " + url + " is larger than allowed", {"Started", "Progress"}},
      // The error names the URL without the credentials in it.
      {"not found, asked for with credentials", ScriptedReply::Framing::ContentLength, {}, FetchOptions{}.max_bytes,
       with_credentials, "the server answered status 404 for " + server_.url("/gone.bin"), {}},
  };
  for (const auto& c : cases) {
    serve("0.3.0", payload_, key().sign(dir_ / "payload"), c.framing, c.alter);
    Release release = offered();
    if (!c.url.empty()) release.url = c.url;
    Recorded recorded;
    auto installed = updater(key().pubkey_base64(), {}, c.max_bytes).download_and_install(release, recorded.sink());
    ASSERT_FALSE(installed) << c.name;
    EXPECT_TRUE(installed.error().starts_with(c.error_start)) << c.name << ": " << installed.error();
    EXPECT_EQ(installed.error().find("secret"), std::string::npos) << c.name;
    EXPECT_EQ(recorded.events, c.events) << c.name;
    EXPECT_EQ(read_file(target()), kInstalled) << c.name;
    EXPECT_EQ(files_beside_target(), std::vector<std::string>{"pulsaran"}) << c.name;
  }
}

// Whether the folder's file system refuses unnamed files (O_TMPFILE), as NFS, SMB and FUSE ones
// do: a download there has a name from its start.
bool refuses_unnamed_files(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
  ::close(fd);
  return false;
}

// Closing the window ends the program with _Exit, and a kill or a crash is no kinder: no destructor
// runs, yet nothing of the download may stay beside the program. Only what no file system can
// spare stays: the name a verified update has for the moment before its rename, and the name a
// download has from its start where files cannot be unnamed. The next download removes it before
// it starts.
TEST_F(UpdaterTest, ADownloadCutShortByTheProcessEndingLeavesNothing) {
  const bool named_from_the_start = refuses_unnamed_files(dir_ / "app");
  const struct {
    std::string name;
    // Stopped just before its rename, the whole file served; else the peer sends the first piece
    // of the file, then holds the connection open without a word.
    bool stopped_before_rename;
    std::function<void(testkit::PeerProcess&)> end;
    std::string ended;
  } cases[] = {
      // The probe (download_probe.cpp) ends with _Exit at the end of its input.
      {"the window closed", false, [](testkit::PeerProcess& probe) { probe.close_input(); }, "exit status 0"},
      {"killed", false, [](testkit::PeerProcess& probe) { ::kill(probe.pid(), SIGKILL); },
       "signal " + std::to_string(SIGKILL)},
      {"killed as the verified update was about to take the program's place", true,
       [](testkit::PeerProcess& probe) { ::kill(probe.pid(), SIGKILL); }, "signal " + std::to_string(SIGKILL)},
  };
  testkit::PeerOptions no_ready_line;
  no_ready_line.ready_prefix.clear();
  for (const auto& c : cases) {
    serve("0.3.0", payload_, key().sign(dir_ / "payload"), ScriptedReply::Framing::ContentLength,
          [&c](ScriptedReply& reply) {
            if (!c.stopped_before_rename) reply.pause_between_pieces = std::chrono::hours(1);
          });
    std::vector<std::string> argv{DOWNLOAD_PROBE, target().string(), server_.url("/latest.json"), key().pubkey_base64(),
                                  testkit::TestTls::shared().ca_file};
    if (c.stopped_before_rename) argv.emplace_back("--stop-before-rename");
    auto probe = testkit::PeerProcess::start(argv, no_ready_line);
    ASSERT_TRUE(probe) << probe.error();
    // Its first bytes are on disk, or it waits where it was stopped.
    const std::string stopped_at = c.stopped_before_rename ? "renaming" : "flowing";
    ASSERT_EQ((*probe)->wait_for_line(stopped_at, std::chrono::minutes(1)), stopped_at) << c.name;
    c.end(**probe);
    EXPECT_EQ((*probe)->wait(), c.ended) << c.name;
    EXPECT_EQ(read_file(target()), kInstalled) << c.name;

    std::vector<std::string> left = files_beside_target();
    std::erase(left, "pulsaran");
    EXPECT_EQ(left.size(), c.stopped_before_rename || named_from_the_start ? 1U : 0U) << c.name;
    {
      auto next = StagedFile::beside(target());
      ASSERT_TRUE(next) << c.name << ": " << next.error();
      for (const auto& name : left) EXPECT_FALSE(std::filesystem::exists(dir_ / "app" / name)) << c.name << ": " << name;
    }
    EXPECT_EQ(files_beside_target(), std::vector<std::string>{"pulsaran"}) << c.name;
  }
}

// A named staged file (all a file system without unnamed ones allows) stays when the process ends
// under it, as does a linked one that a kill caught before its rename. The next download removes
// them before it starts, and nothing else: not another instance's download under way, not a file
// that merely looks alike. Here the file system locks as NFS does (file_system_hooks.hpp), and in
// some rows another download starts, and sweeps, at the moment this one is most exposed.
TEST_F(UpdaterTest, ADownloadFirstRemovesWhatDownloadsCutShortLeft) {
  const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(payload_.data()), payload_.size());
  for (std::string_view alike : {".other.update-abc123", "pulsaran.update-abc123", ".pulsaran.update-abc12",
                                 ".pulsaran.update-abc1234", ".pulsaran.update-abc12-", ".pulsaran.update-abc123.old"}) {
    write_file(dir_ / "app" / alike, "not a download of this program");
  }
  const std::filesystem::path left_behind = dir_ / "app" / ".pulsaran.update-abc123";
  const std::filesystem::path draft_left_behind = dir_ / "app" / ".pulsaran.update-abc123.new";
  enum class Meanwhile { Nothing, AsItTakesItsLock, AsItIsRenamedOverTheProgram };
  const struct {
    std::string name;
    StagedFile::Naming naming;
    Meanwhile meanwhile;
  } cases[] = {
      {"named", StagedFile::Naming::Named, Meanwhile::Nothing},
      {"unnamed", StagedFile::Naming::UnnamedWherePossible, Meanwhile::Nothing},
      {"named, another starting as it takes its lock", StagedFile::Naming::Named, Meanwhile::AsItTakesItsLock},
      {"named, another starting as it is renamed", StagedFile::Naming::Named, Meanwhile::AsItIsRenamedOverTheProgram},
      {"unnamed, another starting as it is renamed", StagedFile::Naming::UnnamedWherePossible,
       Meanwhile::AsItIsRenamedOverTheProgram},
  };
  for (const auto& c : cases) {
    auto under_way = StagedFile::beside(target(), StagedFile::Naming::Named);
    ASSERT_TRUE(under_way) << under_way.error();
    std::vector<std::string> kept = files_beside_target();
    write_file(left_behind, "the start of a download cut short");
    write_file(draft_left_behind, "");

    std::string another_started;
    const auto start_another = [this, &another_started] {
      auto another = StagedFile::beside(target(), StagedFile::Naming::Named);
      another_started = another ? "yes" : another.error();
    };
    if (c.meanwhile == Meanwhile::AsItTakesItsLock) testing::before_next_exclusive_lock(start_another);
    auto staged = StagedFile::beside(target(), c.naming);
    ASSERT_TRUE(staged) << c.name << ": " << staged.error();
    ASSERT_TRUE(staged->write(file)) << c.name;
    if (c.meanwhile == Meanwhile::AsItIsRenamedOverTheProgram) testing::before_rename_onto(target(), start_another);
    auto installed = staged->install();
    ASSERT_TRUE(installed) << c.name << ": " << installed.error();
    EXPECT_EQ(another_started, c.meanwhile == Meanwhile::Nothing ? "" : "yes") << c.name;
    EXPECT_EQ(read_file(target()), payload_) << c.name;
    struct stat installed_file {};
    ::stat(target().c_str(), &installed_file);
    EXPECT_EQ(installed_file.st_mode & 07777, 0750U) << c.name;
    EXPECT_FALSE(std::filesystem::exists(left_behind)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(draft_left_behind)) << c.name;
    std::vector<std::string> left = files_beside_target();
    std::ranges::sort(left);
    std::ranges::sort(kept);
    EXPECT_EQ(left, kept) << c.name;
  }
}

}  // namespace
}  // namespace pulsaran::shell::updater
