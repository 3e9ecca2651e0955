// The updater against a loopback HTTPS server with a throw-away CA: the
// check (versions, endpoint fallback, channels, transport rules) and the
// download-verify-install run, whose every refusal leaves the install tree
// byte-identical.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sched.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>

#include "bridge/dispatcher.hpp"
#include "core/json.hpp"
#include "main_queue.hpp"
#include "platform/host.hpp"
#include "release/signing.hpp"
#include "update/install.hpp"
#include "update/service.hpp"
#include "update/update_commands.hpp"
#include "update/updater.hpp"
#include "update_support.hpp"

namespace glimmora::update {
namespace {

using testing::ArchiveEntry;
using K = ArchiveEntry::Kind;
namespace fs = std::filesystem;

// Shared by a whole test suite: one temporary directory, a CA, an HTTPS server for `served`, and
// two fresh signing key pairs. The member order matters, because ca and served are built from dir,
// and the server starts in the constructor body only after served exists.
struct World {
  testing::TempDir dir;
  testing::TestCa ca{dir / "ca"};
  fs::path served = dir / "www";
  std::unique_ptr<testing::HttpsServer> server;
  // key is the one settings() trusts, and other_key signs the packages that must be refused.
  release::KeyPair key = *release::generate_key_pair();
  release::KeyPair other_key = *release::generate_key_pair();

  World() {
    fs::create_directories(served);
    server = std::make_unique<testing::HttpsServer>(served, ca);
  }
};

// Created in SetUpTestSuite and deleted in TearDownTestSuite, so the CA and server start once per
// suite instead of once per test. Served files outlive each test, so every case writes to its own
// path.
World* world = nullptr;

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world = new World(); }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }

  std::string url(const std::string& path) const { return world->server->url(path); }

  // Settings for one check or install. They use the given endpoints, world->key's public key in
  // base64, current version 1.0.0 and the test CA as an extra trusted CA. A 3-second manifest
  // limit and a cutoff at under 1000 bytes/s for 2 s make the stalling cases end quickly.
  UpdaterSettings settings(std::vector<std::string> endpoints) const {
    UpdaterSettings s;
    s.endpoints = std::move(endpoints);
    s.pubkey = release::public_key_base64(world->key.secret.public_key());
    s.current_version = "1.0.0";
    s.transport.extra_ca_file = world->ca.ca_cert.string();
    s.transport.manifest_timeout = std::chrono::seconds(3);
    s.transport.low_speed_bytes = 1000;
    s.transport.low_speed_time = std::chrono::seconds(2);
    return s;
  }

  static std::string b64(const std::string& s) {
    return base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  }

  // A served package and its signature (base64 of the signature file).
  std::string publish(const std::string& name, const std::vector<ArchiveEntry>& entries,
                      const release::SecretKey* key = nullptr, bool legacy = false) const {
    auto file = world->served / name;
    fs::create_directories(file.parent_path());
    testing::write_tar_gz(file, entries);
    // The trusted comment names the file, and its "timestamp:1" is what the tampering case
    // rewrites. The signature file is returned as base64 because that is what a manifest's
    // signature field holds.
    auto sig = release::sign_file(key ? *key : world->key.secret, file, "timestamp:1\tfile:" + name, legacy);
    return b64(*sig);
  }

  // Writes a manifest at `path` with a plain string in place of the darwin-aarch64 object and a
  // real entry under kPlatformKey. Every check therefore also shows that a broken neighbour entry
  // is tolerated.
  void serve_manifest(const std::string& path, const std::string& version, const std::string& package_url,
                      const std::string& signature) const {
    OrderedJson doc = {{"version", version},
                       {"notes", "notes for " + version},
                       {"pub_date", "2026-12-01T10:00:00Z"},
                       {"platforms",
                        {{"darwin-aarch64", "broken"},
                         {std::string(kPlatformKey), {{"url", package_url}, {"signature", signature}}}}}};
    testing::write_file(world->served / path, doc.dump());
  }
};

// ---- check ----

TEST_F(UpdaterTest, VersionsOnTheStableAndBetaChannels) {
  // Each case offers one version against current 1.0.0. Only a strictly newer version is found,
  // and prereleases only on the beta channel; 1.0.0-rc.1 is older than 1.0.0 even there. The
  // version text comes back as written, "v" included.
  struct Case {
    std::string offered;
    bool beta;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"1.1.0", false, "1.1.0"},        {"1.0.0", false, std::nullopt},   {"0.9.9", false, std::nullopt},
      {"1.1.0-beta.1", false, std::nullopt}, {"1.1.0-beta.1", true, "1.1.0-beta.1"},
      {"1.0.0-rc.1", true, std::nullopt}, {"v1.0.1", false, "v1.0.1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own manifest path, since served files stay on disk between cases.
    auto path = "versions/" + std::to_string(n++) + "/latest.json";
    serve_manifest(path, c.offered, url("p.tar.gz"), "c2ln");
    auto got = check_for_update(settings({url(path)}), c.beta);
    ASSERT_TRUE(got) << c.offered << ": " << got.error().message;
    if (c.found) {
      ASSERT_TRUE(got->has_value()) << c.offered;
      EXPECT_EQ((*got)->version, *c.found);
      EXPECT_EQ((*got)->notes, "notes for " + c.offered);
      EXPECT_EQ((*got)->pub_date, "2026-12-01T10:00:00Z");
    } else {
      EXPECT_FALSE(got->has_value()) << c.offered << (c.beta ? " (beta)" : "");
    }
  }
}

// latest-beta.json sits next to latest.json. On the beta channel both are read and the higher
// version wins, so 1.2.0 beats 1.2.0-beta.1; off the beta channel the beta file is ignored.
TEST_F(UpdaterTest, BetaManifestBesideTheStableOneAndTheNewerWins) {
  struct Case {
    std::string stable, beta;
    bool beta_channel;
    std::string found;
  };
  const Case cases[] = {
      {"1.1.0", "1.2.0-beta.1", true, "1.2.0-beta.1"},
      {"1.2.0", "1.2.0-beta.1", true, "1.2.0"},
      {"1.1.0", "1.2.0-beta.1", false, "1.1.0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto dir = "channels/" + std::to_string(n++) + "/";
    serve_manifest(dir + "latest.json", c.stable, url("p.tar.gz"), "c2ln");
    serve_manifest(dir + "latest-beta.json", c.beta, url("p.tar.gz"), "c2ln");
    auto got = check_for_update(settings({url(dir + "latest.json")}), c.beta_channel);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->version, c.found);
  }
}

// Each bad first endpoint falls back to the good second one: a closed port, a 404, a manifest
// without its other fields, and a manifest with no entry for this platform. manifest_url names the
// endpoint that answered.
TEST_F(UpdaterTest, EndpointFallbackAndTheTextNamingEachFailure) {
  serve_manifest("fallback/good/latest.json", "1.1.0", url("p.tar.gz"), "c2ln");
  testing::write_file(world->served / "fallback/malformed/latest.json", R"({"version": "1.1.0"})");
  serve_manifest("fallback/other-platform/latest.json", "1.1.0", url("p.tar.gz"), "c2ln");
  {
    OrderedJson doc = {{"version", "1.1.0"}, {"notes", ""}, {"pub_date", "2026-12-01T10:00:00Z"},
                       {"platforms", {{"darwin-aarch64", {{"url", "https://x/y"}, {"signature", "s"}}}}}};
    testing::write_file(world->served / "fallback/other-platform/latest.json", doc.dump());
  }
  // Nothing is expected to listen on loopback port 1, which gives the connection error checked
  // below.
  const std::string down = "https://127.0.0.1:1/updates/latest.json";
  const std::string missing = url("fallback/missing/latest.json");
  const std::string malformed = url("fallback/malformed/latest.json");
  const std::string good = url("fallback/good/latest.json");
  const std::string other = url("fallback/other-platform/latest.json");

  for (const auto& primary : {down, missing, malformed, other}) {
    auto got = check_for_update(settings({primary, good}), false);
    ASSERT_TRUE(got) << primary << ": " << got.error().message;
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->manifest_url, good);
  }

  // With every endpoint bad, the error starts with a fixed prefix and lists each URL with its own
  // failure in endpoint order, joined by "; ". The http endpoint is refused for its scheme.
  auto all = check_for_update(settings({down, missing, malformed, other, "http://127.0.0.1:1/latest.json"}), false);
  ASSERT_FALSE(all);
  const std::string& text = all.error().message;
  EXPECT_TRUE(text.starts_with("no update manifest could be read: " + down + ": Couldn't connect to server")) << text;
  EXPECT_NE(text.find("; " + missing + ": HTTP status 404"), std::string::npos) << text;
  EXPECT_NE(text.find("; " + malformed + ": not a valid manifest: missing \"notes\""), std::string::npos) << text;
  EXPECT_NE(text.find("; " + other + ": no entry for platform " + std::string(kPlatformKey)), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("; http://127.0.0.1:1/latest.json: refused a non-HTTPS address: http://127.0.0.1:1/latest.json"))
      << text;
}

// The test server's ?redirect= and ?stall= queries make it redirect or stay silent. Both refusals
// are checked here, an https redirect is shown to be followed, and clearing extra_ca_file shows
// that the server's certificate is then rejected.
TEST_F(UpdaterTest, TransportRules) {
  serve_manifest("transport/latest.json", "1.1.0", url("p.tar.gz"), "c2ln");
  struct Case {
    std::string endpoint;
    std::string error_start;
  };
  const Case cases[] = {
      {url("transport/latest.json?redirect=http://127.0.0.1:1/latest.json"),
       "refused a redirect to a non-HTTPS address: http://127.0.0.1:1/latest.json"},
      // Whole-request limit for the manifest (3 s here).
      {url("transport/latest.json?stall=30"), "Timeout was reached"},
  };
  for (const auto& c : cases) {
    auto got = check_for_update(settings({c.endpoint}), false);
    ASSERT_FALSE(got) << c.endpoint;
    // find(...) == 0 means the message begins with the prefix and this endpoint's failure, while
    // any text after it is allowed.
    EXPECT_EQ(got.error().message.find("no update manifest could be read: " + c.endpoint + ": " + c.error_start), 0u)
        << got.error().message;
  }
  // An https redirect is followed.
  auto followed = check_for_update(settings({url("x?redirect=" + url("transport/latest.json"))}), false);
  ASSERT_TRUE(followed && followed->has_value());
  // Without the extra CA the test server is not trusted.
  auto s = settings({url("transport/latest.json")});
  s.transport.extra_ca_file.clear();
  auto untrusted = check_for_update(s, false);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message.find("SSL peer certificate or SSH remote key was not OK"), std::string::npos)
      << untrusted.error().message;
}

// ---- download, verify, install ----

class InstallTest : public UpdaterTest {
 protected:
  // Each install test gets its own directory with a 1.0.0 tree at place/glimmora, so leftovers()
  // sees every sibling that an install creates next to it.
  testing::TempDir place;
  fs::path root = place / "glimmora";

  void SetUp() override { testing::write_tree(root, testing::release_tree("1.0.0")); }

  // Sorted names directly inside `place`. After a refusal only "glimmora" may remain, with no
  // staging or download files next to it.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(place.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // An Offer for this platform. The two empty strings are the notes and the last field.
  Offer offer(const std::string& version, const std::string& package_url, const std::string& signature) const {
    return Offer{version, "", "2026-12-01T10:00:00Z", PlatformEntry{package_url, signature}, ""};
  }
};

// Runs two rounds, with and without a Content-Length (the server's ?nolength). started gets the
// length only when it is announced, and the progress chunks must add up to the file size. The
// package's single glimmora-1.1.0/ top directory ends up as root itself.
TEST_F(InstallTest, InstallsSwapsAndKeepsThePreviousTreeUntilTheNewOneStarted) {
  auto sig = publish("ok/glimmora-1.1.0.tar.gz", testing::release_tree("1.1.0", "glimmora-1.1.0/"));
  auto size = fs::file_size(world->served / "ok/glimmora-1.1.0.tar.gz");
  // Hash of the 1.0.0 tree. It is compared later with the kept previous tree, to show the old tree
  // was moved aside unchanged.
  auto old_hash = testing::tree_hash(root);

  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with a content length" : "without a content length");
    std::vector<std::string> events;
    std::uint64_t sum = 0;
    InstallEvents ev;
    ev.started = [&](std::optional<std::uint64_t> length) {
      events.push_back(length ? "Started " + std::to_string(*length) : "Started");
    };
    ev.progress = [&](std::size_t n) { sum += n; };
    ev.finished = [&] { events.push_back("Finished"); };
    auto o = offer("1.1.0", url(std::string("ok/glimmora-1.1.0.tar.gz") + (announced ? "" : "?nolength")), sig);
    auto done = download_and_install(settings({}), o, root, ev);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(events, (std::vector<std::string>{announced ? "Started " + std::to_string(size) : "Started", "Finished"}));
    EXPECT_EQ(sum, size);
    EXPECT_EQ(testing::read_file(root / "share/glimmora/VERSION"), "1.1.0\n");
    EXPECT_EQ(*staged_version(root), "1.1.0");
    EXPECT_EQ(testing::tree_hash(previous_tree_of(root)), old_hash);
    // For root "glimmora", previous_tree_of gives the hidden sibling ".glimmora.previous", which
    // stays until remove_previous_tree.
    EXPECT_EQ(leftovers(), (std::vector<std::string>{".glimmora.previous", "glimmora"}));
    EXPECT_TRUE(remove_previous_tree(root));
    // A second removal reports false because nothing is left to remove.
    EXPECT_FALSE(remove_previous_tree(root));
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"glimmora"}));
    // Back to 1.0.0 for the second round.
    fs::remove_all(root);
    testing::write_tree(root, testing::release_tree("1.0.0"));
  }
}

// Publishes one correctly signed package, then tries each way a download, a signature, an archive
// or the package's own check can fail. Every case must fail with its message prefix and leave both
// root's tree hash and the directory listing unchanged.
TEST_F(InstallTest, EveryRefusalLeavesTheInstallTreeByteIdentical) {
  const auto good = testing::release_tree("1.1.0");
  auto bytes_of = [](const fs::path& p) { return testing::read_file(p); };

  struct Case {
    std::string name;
    std::function<Offer()> make;
    std::string error;  // expected start of the error text
    // Default limits unless a case sets them. The oversized case lowers the first limit to 2048
    // bytes.
    UnpackLimits limits{};
  };
  const std::string good_sig = publish("refuse/good.tar.gz", good);
  const std::string good_url = url("refuse/good.tar.gz");
  // A package with the good tree plus extra entries, correctly signed, so that only the unpack
  // rules can refuse it.
  auto with_entries = [&](const std::string& name, std::vector<ArchiveEntry> extra) {
    auto entries = good;
    entries.insert(entries.end(), extra.begin(), extra.end());
    auto sig = publish("refuse/" + name + ".tar.gz", entries);
    return offer("1.1.0", url("refuse/" + name + ".tar.gz"), sig);
  };

  std::vector<Case> cases = {
      {"wrong key (same key id)",
       [&] {
         // Signed by another key under this key's id.
         auto forged = world->other_key.secret;
         // The key id is copied from the trusted key but the signing key is other_key's. The id
         // check therefore passes and the signature check itself must fail.
         forged.key_id = world->key.secret.key_id;
         return offer("1.1.0", good_url, publish("refuse/forged.tar.gz", good, &forged));
       },
       "signature verification failed: the package does not match its signature"},
      {"key id mismatch",
       [&] { return offer("1.1.0", url("refuse/other.tar.gz"), publish("refuse/other.tar.gz", good, &world->other_key.secret)); },
       "signature key id " + key_id_text(world->other_key.secret.key_id) + " does not match the public key's " +
           key_id_text(world->key.secret.key_id)},
      {"one byte flipped",
       [&] {
         // Signs first, then flips the lowest bit of the middle byte, so the signature still
         // matches only the original bytes.
         auto sig = publish("refuse/flipped.tar.gz", good);
         auto p = world->served / "refuse/flipped.tar.gz";
         auto data = bytes_of(p);
         data[data.size() / 2] ^= 0x01;
         testing::write_file(p, data);
         return offer("1.1.0", url("refuse/flipped.tar.gz"), sig);
       },
       "signature verification failed: the package does not match its signature"},
      {"legacy signature, one byte flipped",
       [&] {
         // A legacy, non-prehashed signature over the whole file. Flipping the top bit of byte 10
         // must also be caught on this path.
         auto sig = publish("refuse/flipped-legacy.tar.gz", good, nullptr, true);
         auto p = world->served / "refuse/flipped-legacy.tar.gz";
         auto data = bytes_of(p);
         data[10] ^= 0x80;
         testing::write_file(p, data);
         return offer("1.1.0", url("refuse/flipped-legacy.tar.gz"), sig);
       },
       "signature verification failed: the package does not match its signature"},
      {"trusted comment tampered",
       [&] {
         // Rewrites the 11 characters "timestamp:1" as "timestamp:2" in the decoded signature file
         // and encodes it again. The signature over the package still holds, but the one over the
         // trusted comment must fail.
         auto decoded = base64_decode(good_sig);
         std::string text(decoded->begin(), decoded->end());
         text.replace(text.find("timestamp:1"), 11, "timestamp:2");
         return offer("1.1.0", good_url, b64(text));
       },
       "signature verification failed: the trusted comment was altered"},
      {"signature field holding a URL", [&] { return offer("1.1.0", good_url, good_url + ".sig"); },
       "signature field holds an address or file name"},
      {"http package address", [&] { return offer("1.1.0", "http://127.0.0.1:1/good.tar.gz", good_sig); },
       "refused a non-HTTPS package address: http://127.0.0.1:1/good.tar.gz"},
      {"redirect to http",
       [&] { return offer("1.1.0", url("refuse/good.tar.gz?redirect=http://127.0.0.1:1/good.tar.gz"), good_sig); },
       "download failed: refused a redirect to a non-HTTPS address: http://127.0.0.1:1/good.tar.gz"},
      {"truncated download", [&] { return offer("1.1.0", good_url + "?truncate", good_sig); },
       "download failed: Transferred a partial file"},
      {"server that stalls", [&] { return offer("1.1.0", good_url + "?stall=60", good_sig); },
       "download failed: Timeout was reached"},
      {"HTTP status", [&] { return offer("1.1.0", good_url + "?status=500", good_sig); },
       "download failed: HTTP status 500"},
      {"entry ../x", [&] { return with_entries("dotdot", {{"../x", K::File, "x"}}); },
       "installation failed: unpack the package: archive entry with \"..\" refused: ../x"},
      {"entry /etc/x", [&] { return with_entries("absolute", {{"/etc/x", K::File, "x"}}); },
       "installation failed: unpack the package: archive entry with an absolute path refused: /etc/x"},
      {"symlink escaping", [&] { return with_entries("symlink", {{"share/evil", K::Symlink, "../../../etc"}}); },
       "installation failed: unpack the package: archive entry that links outside the package refused: share/evil"},
      {"symlink then a file through it",
       [&] {
         // A symlink inside the package to the glimmora directory, followed by a file under that
         // link. Unpacking must fail instead of writing the file through the link.
         return with_entries("through", {{"share/inner", K::Symlink, "glimmora"}, {"share/inner/x", K::File, "x"}});
       },
       "installation failed: unpack the package: unpack share/inner/x"},
      {"hard link", [&] { return with_entries("hardlink", {{"bin/again", K::Hardlink, "bin/glimmora"}}); },
       "installation failed: unpack the package: archive entry that is a hard link refused: bin/again"},
      {"device node", [&] { return with_entries("device", {{"dev-null", K::CharDevice, ""}}); },
       "installation failed: unpack the package: archive entry that is a device, FIFO or socket refused: dev-null"},
      {"FIFO", [&] { return with_entries("fifo", {{"pipe", K::Fifo, ""}}); },
       "installation failed: unpack the package: archive entry that is a device, FIFO or socket refused: pipe"},
      {"setuid", [&] { return with_entries("setuid", {{"bin/su", K::File, "x", 04755}}); },
       "installation failed: unpack the package: archive entry with setuid or setgid bits refused: bin/su"},
      {"oversized archive", [&] { return with_entries("big", {{"share/big", K::File, std::string(4096, 'b')}}); },
       "installation failed: unpack the package: package archive unpacks to more than 2048 bytes",
       UnpackLimits{2048, 1000}},
      {"version other than offered", [&] { return offer("1.2.0", good_url, good_sig); },
       "installation failed: the package's bin/glimmora reports version 1.1.0, the manifest offers 1.2.0"},
      {"no bin/glimmora",
       [&] {
         // Correctly signed but holding only a share directory, with no bin/glimmora to run.
         auto sig = publish("refuse/empty.tar.gz", {{"share", K::Dir, "", 0755}});
         return offer("1.1.0", url("refuse/empty.tar.gz"), sig);
       },
       "installation failed: the package has no bin/glimmora"},
      {"bin/glimmora that fails",
       [&] {
         // bin/glimmora exits with status 3, so running it with --version fails and the message
         // reports the exit code.
         auto sig = publish("refuse/failing.tar.gz", {{"bin/glimmora", K::File, "#!/bin/sh\nexit 3\n", 0755}});
         return offer("1.1.0", url("refuse/failing.tar.gz"), sig);
       },
       "installation failed: the package's bin/glimmora --version failed (exit Some(3))"},
  };

  // Taken once before all cases. Every case compares against it, so a case that changed root would
  // also make every later case fail.
  const auto before = testing::tree_hash(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = settings({});
    s.limits = c.limits;
    // Passes empty events, so no callbacks are set.
    auto done = download_and_install(s, c.make(), root, {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message.substr(0, c.error.size()), c.error) << done.error().message;
    EXPECT_EQ(testing::tree_hash(root), before);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"glimmora"});
  }
}

// The install tree on a file system of 1 MiB: the download runs out of space.
TEST_F(InstallTest, DiskFullDuringDownload) {
  // unshare gives this process its own mount table, and remounting / as recursively private keeps
  // the tmpfs mount below from reaching the host. Without privilege the test is skipped.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "needs a private mount namespace (root)";
  auto small = place / "small";
  fs::create_directories(small);
  // A 1 MiB tmpfs holds the install tree. The expected error shows that the download is written on
  // the same file system as the tree and runs out of space there.
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0);
  auto tree = small / "glimmora";
  testing::write_tree(tree, testing::release_tree("1.0.0"));
  auto before = testing::tree_hash(tree);

  auto big = world->served / "full/big.tar.gz";
  fs::create_directories(big.parent_path());
  // 3 MiB of pseudo-random bytes from a fixed seed, so every run builds the same package.
  std::string random(3 << 20, '\0');
  std::mt19937_64 bits(7);  // incompressible, so the package stays over 1 MiB
  for (auto& c : random) c = static_cast<char>(bits());
  auto entries = testing::release_tree("1.1.0");
  entries.push_back({"share/blob", K::File, random});
  auto sig = publish("full/big.tar.gz", entries);

  auto done = download_and_install(settings({}), offer("1.1.0", url("full/big.tar.gz"), sig), tree, {});
  ASSERT_FALSE(done);
  // The error reports errno 28. Afterwards the tree must be unchanged and no partial download may
  // remain next to it.
  EXPECT_EQ(done.error().message, "download failed: writing the package failed: No space left on device (os error 28)");
  EXPECT_EQ(testing::tree_hash(tree), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(small)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"glimmora"});
  ::umount(small.c_str());
}

// An install root is the directory above bin/glimmora. It is updatable only when bin holds nothing
// else, the program actually sits in a bin directory, and the tree is not under /usr.
TEST(InstallRoot, WhichTreesMayUpdateThemselves) {
  testing::TempDir dir;
  testing::write_tree(dir / "own", testing::release_tree("1.0.0"));
  testing::write_tree(dir / "shared", testing::release_tree("1.0.0"));
  testing::write_file(dir / "shared/bin/other-tool", "");
  // build/glimmora is not inside a bin directory, so no install tree is found.
  testing::make_executable(dir / "build/glimmora", "");

  auto own = updatable_install_root(dir / "own/bin/glimmora");
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(*own, dir / "own");

  auto shared = updatable_install_root(dir / "shared/bin/glimmora");
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().message,
            "the install tree is shared with other programs (" + (dir / "shared/bin/other-tool").string() + ")");

  auto build = updatable_install_root(dir / "build/glimmora");
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().message, "not running from an install tree (" + (dir / "build/glimmora").string() + ")");

  // A system package under /usr is its package manager's to update.
  std::string usr_tmpl = "/usr/local/share/glimmora-test-XXXXXX";
  // Runs only when /usr/local/share is writable. mkdtemp fills in the XXXXXX, and the tree is
  // removed before the assertions, so a failure leaves nothing behind.
  if (::access("/usr/local/share", W_OK) == 0 && ::mkdtemp(usr_tmpl.data())) {
    fs::path usr = usr_tmpl;
    testing::write_tree(usr, testing::release_tree("1.0.0"));
    auto system = updatable_install_root(usr / "bin/glimmora");
    fs::remove_all(usr);
    ASSERT_FALSE(system);
    EXPECT_EQ(system.error().message, "installed under /usr, where the system's package manager updates it");
  }
}

// swap_trees puts the staged tree in app's place and moves the old app tree to .app.previous,
// replacing the 0.9.0 leftover already there; staged no longer exists afterwards.
TEST(SwapTrees, ExchangesAndMovesTheOldTreeAside) {
  testing::TempDir dir;
  testing::write_tree(dir / "app", testing::release_tree("1.0.0"));
  testing::write_tree(dir / "staged", testing::release_tree("1.1.0"));
  testing::write_tree(dir / ".app.previous", testing::release_tree("0.9.0"));  // an older leftover
  auto new_hash = testing::tree_hash(dir / "staged");
  auto old_hash = testing::tree_hash(dir / "app");
  ASSERT_TRUE(swap_trees(dir / "app", dir / "staged", previous_tree_of(dir / "app")));
  EXPECT_EQ(testing::tree_hash(dir / "app"), new_hash);
  EXPECT_EQ(testing::tree_hash(dir / ".app.previous"), old_hash);
  EXPECT_FALSE(fs::exists(dir / "staged"));
}

// ---- the service the bridge uses ----

namespace service_cases {

// One-shot latch: set() is called from the callback's thread, and wait() blocks the test until
// then. The predicate covers spurious wake-ups and a set() that happens before wait().
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  void set() {
    std::lock_guard l(m);
    done = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return done; });
  }
};

// check answers through a callback on another thread. This waits for the callback to store its
// result and returns it.
Result<std::optional<Offer>> check_now(UpdateService& service) {
  Waiter w;
  Result<std::optional<Offer>> got = fail("not called");
  service.check([&](Result<std::optional<Offer>> r) {
    got = std::move(r);
    w.set();
  });
  w.wait();
  return got;
}

}  // namespace service_cases

class ServiceTest : public InstallTest {
 protected:
  std::size_t requests_for(const std::string& path) const {
    auto log = testing::read_file(world->served.string() + ".requests.log");
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find("/" + path + "\n", at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

// start_prefetch fetches the manifest once, and the first check answers from that fetch, so the
// log shows one request. After the manifest changes, a second check fetches again and finds 1.2.0.
TEST_F(ServiceTest, TheFirstCheckAnswersFromTheStartUpCheckLaterOnesFetchAnew) {
  serve_manifest("service/latest.json", "1.1.0", url("p.tar.gz"), "c2ln");
  UpdateService service(settings({url("service/latest.json")}), root, [] { return false; });
  service.start_prefetch();
  auto first = service_cases::check_now(service);
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->version, "1.1.0");
  EXPECT_EQ(requests_for("service/latest.json"), 1u);

  serve_manifest("service/latest.json", "1.2.0", url("p.tar.gz"), "c2ln");
  auto second = service_cases::check_now(service);
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ((*second)->version, "1.2.0");
  EXPECT_EQ(requests_for("service/latest.json"), 2u);
  // offer_json sends the notes as "body" and pub_date as "date".
  EXPECT_EQ(offer_json(**second).dump(), R"({"version":"1.2.0","body":"notes for 1.2.0","date":"2026-12-01T10:00:00Z"})");
}

TEST_F(ServiceTest, InstallsOnlyWhatWasOfferedWithEventsThatAddUp) {
  auto sig = publish("service/g.tar.gz", testing::release_tree("1.1.0"));
  auto size = fs::file_size(world->served / "service/g.tar.gz");
  serve_manifest("service2/latest.json", "1.1.0", url("service/g.tar.gz"), sig);
  UpdateService service(settings({url("service2/latest.json")}), root, [] { return true; });

  // Runs one install and waits for its completion callback. When events is not null, it collects
  // every progress event as JSON.
  auto install = [&](const std::string& version, std::vector<OrderedJson>* events) {
    service_cases::Waiter w;
    Result<void> got = fail("not called");
    service.download_and_install(
        version, [&](const OrderedJson& e) { if (events) events->push_back(e); },
        [&](Result<void> r) {
          got = std::move(r);
          w.set();
        });
    w.wait();
    return got;
  };
  auto before = testing::tree_hash(root);
  // Nothing has been offered before a check, so installing by version is refused and the tree is
  // left untouched.
  auto unoffered = install("1.1.0", nullptr);
  ASSERT_FALSE(unoffered);
  EXPECT_EQ(unoffered.error().message, "no update to version 1.1.0 was offered");
  EXPECT_EQ(testing::tree_hash(root), before);

  ASSERT_TRUE(service_cases::check_now(service));
  std::vector<OrderedJson> events;
  auto done = install("1.1.0", &events);
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_GE(events.size(), 2u);
  // The first event carries contentLength equal to the served size and the last is Finished. Every
  // event in between is Progress, and their chunkLength values add up to the size.
  EXPECT_EQ(events.front().dump(), R"({"event":"Started","data":{"contentLength":)" + std::to_string(size) + "}}");
  EXPECT_EQ(events.back().dump(), R"({"event":"Finished"})");
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, size);
  EXPECT_EQ(*staged_version(root), "1.1.0");
  // A second call for the installed version succeeds at once.
  EXPECT_TRUE(install("1.1.0", nullptr));
}

// ---- the commands behind the page facilities ----

// The menu bar's type as the host interface names it.
template <class>
struct FirstParameter;
// Matches a pointer to a member function taking one argument and names that argument's type.
// Applied to Host::set_menu, it lets the override below match the interface without spelling out
// the menu bar type.
template <class R, class C, class A>
struct FirstParameter<R (C::*)(A)> {
  using type = A;
};
using MenuBarParameter = FirstParameter<decltype(&platform::Host::set_menu)>::type;

// A Host that runs posted work on the test's MainQueue, records emitted events, and counts exit
// requests instead of exiting.
struct RecordingHost : platform::Host {
  explicit RecordingHost(testing::MainQueue& queue) : queue(queue) {}
  void post_to_main(std::function<void()> fn) override { queue.poster()(std::move(fn)); }
  void emit(const std::string& event, const OrderedJson& payload) override { events.emplace_back(event, payload); }
  Result<void> set_menu(MenuBarParameter) override { return {}; }
  void eval_in_main_window(const std::string&) override {}
  void request_exit() override { ++exits; }

  testing::MainQueue& queue;
  std::vector<std::pair<std::string, OrderedJson>> events;
  int exits = 0;
};

class CommandsTest : public InstallTest {
 protected:
  testing::MainQueue queue;
  RecordingHost host{queue};
  TaskPool pool{2};
  bridge::Dispatcher dispatcher{pool, queue.poster()};

  // Dispatches one command and drains the main queue until the reply arrives. If no reply was
  // stored when draining stops, it returns "no reply".
  bridge::Reply call(const std::string& name, Json args = Json::object()) {
    std::optional<bridge::Reply> got;
    dispatcher.dispatch(name, std::move(args), [&](bridge::Reply r) { got = std::move(r); });
    queue.drain_until([&] { return got.has_value(); });
    return got.value_or(std::unexpected(std::string("no reply")));
  }
};

// A 0.9.0 previous tree is placed first, and the check command must remove it. The install
// arguments require "version", and "channel" is copied into every progress event. Relaunch sets
// relaunch_requested and asks the host to exit exactly once.
TEST_F(CommandsTest, CheckInstallWithProgressOnItsChannelThenRelaunch) {
  auto sig = publish("commands/g.tar.gz", testing::release_tree("1.1.0"));
  serve_manifest("commands/latest.json", "1.1.0", url("commands/g.tar.gz"), sig);
  auto facility = std::make_shared<UpdateFacility>(settings({url("commands/latest.json")}), root, [] { return false; });
  register_update_commands(dispatcher, host, facility);
  testing::write_tree(previous_tree_of(root), testing::release_tree("0.9.0"));  // left by the last update

  auto found = call(kCheckCommand);
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(fs::exists(previous_tree_of(root)));
  EXPECT_EQ(found->dump(), R"({"version":"1.1.0","body":"notes for 1.1.0","date":"2026-12-01T10:00:00Z"})");

  auto bad = call(kInstallCommand, Json{{"channel", 7}});
  ASSERT_FALSE(bad);
  // The error names the argument and the command, and repeats the missing key.
  EXPECT_EQ(bad.error(), "invalid args `version` for command `updater_download_and_install`: command "
                         "updater_download_and_install missing required key version");

  auto installed = call(kInstallCommand, Json{{"version", "1.1.0"}, {"channel", 7}});
  ASSERT_TRUE(installed) << installed.error();
  // A successful install command replies with JSON null.
  EXPECT_TRUE(installed->is_null());
  ASSERT_GE(host.events.size(), 2u);
  for (const auto& [name, payload] : host.events) {
    EXPECT_EQ(name, kProgressEvent);
    EXPECT_EQ(payload["channel"], 7);
  }
  EXPECT_EQ(host.events.front().second["event"]["event"], "Started");
  EXPECT_EQ(host.events.back().second["event"].dump(), R"({"event":"Finished"})");
  EXPECT_EQ(*staged_version(root), "1.1.0");

  EXPECT_FALSE(facility->relaunch_requested());
  auto relaunched = call(kRelaunchCommand);
  ASSERT_TRUE(relaunched);
  EXPECT_TRUE(facility->relaunch_requested());
  EXPECT_EQ(host.exits, 1);
}

}  // namespace
}  // namespace glimmora::update
