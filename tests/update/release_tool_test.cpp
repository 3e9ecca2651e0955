// The release tool and minisign: keys and signatures made by either side are
// accepted by the other, and the tool catches the usual release mistakes.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "release/signing.hpp"
#include "update/minisign.hpp"
#include "update_support.hpp"

namespace glimmora::release {
namespace {

namespace fs = std::filesystem;
// The release tool is taken from the build's binary directory and minisign from a fixed path.
// Every test here is skipped when minisign is absent.
const fs::path kTool = GLIMMORA_BINARY_DIR "/glimmora-release";
const fs::path kMinisign = "/usr/bin/minisign";

// Exit status and captured output of one child process. ok() reads the status through
// proc::exited_successfully.
struct Run {
  int status;
  std::string out, err;
  bool ok() const { return proc::exited_successfully(status); }
};

// If the program cannot be started, this records a test failure and returns status -1 with empty
// output instead of stopping the test.
Run run(const fs::path& program, const std::vector<std::string>& args) {
  auto r = proc::run_capture(program, args);
  EXPECT_TRUE(r) << program;
  return r ? Run{r->status, r->out, r->err} : Run{-1, "", ""};
}

// Each test gets a fresh temporary directory holding a version 1.1.0 release package.
class ReleaseTool : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path package = dir / "glimmora-1.1.0.tar.gz";

  void SetUp() override {
    // Skipping in SetUp also skips the test body, so no test in this fixture runs without
    // minisign.
    if (!fs::exists(kMinisign)) GTEST_SKIP() << "minisign is not installed";
    testing::write_tar_gz(package, testing::release_tree("1.1.0"));
  }
};

// Checks both directions. Keys and signatures from the release tool are verified by minisign, and
// minisign's keys and signatures are read and verified here, each in both the prehashed and the
// legacy form.
TEST_F(ReleaseTool, SignaturesMadeByEitherSideVerifyWithTheOther) {
  // Our key pair and signatures, checked by minisign (prehashed and legacy).
  ASSERT_TRUE(run(kTool, {"keygen", "--secret-key", (dir / "ours.key").string(), "--public-key",
                          (dir / "ours.pub").string()}).ok());
  // minisign -V without -x reads the signature file next to the package. The tool's sign command
  // writes it there (the manifest test reads it as the package path plus ".minisig"), and the
  // second pass rewrites it in legacy form.
  for (bool legacy : {false, true}) {
    std::vector<std::string> args = {"sign", "--secret-key", (dir / "ours.key").string(), "--public-key",
                                     (dir / "ours.pub").string(), package.string()};
    if (legacy) args.push_back("--legacy");
    auto signed_ = run(kTool, args);
    ASSERT_TRUE(signed_.ok()) << signed_.err;
    auto checked = run(kMinisign, {"-V", "-p", (dir / "ours.pub").string(), "-m", package.string()});
    EXPECT_TRUE(checked.ok()) << checked.err;
    EXPECT_NE(checked.out.find("Signature and comment signature verified"), std::string::npos);
  }

  // minisign's key pair and signatures, checked here; its secret key signs here too.
  ASSERT_TRUE(run(kMinisign, {"-G", "-W", "-p", (dir / "theirs.pub").string(), "-s", (dir / "theirs.key").string()}).ok());
  // minisign's public key file is read back through the application's own key parser.
  auto pk = update::parse_public_key(testing::read_file(dir / "theirs.pub"));
  ASSERT_TRUE(pk);
  // The -l flag makes minisign write a legacy signature, so parse_signature must report prehashed
  // exactly when -l was not given.
  for (bool legacy : {false, true}) {
    auto sig_file = dir / (legacy ? "legacy.minisig" : "hashed.minisig");
    std::vector<std::string> args = {"-S", "-s", (dir / "theirs.key").string(), "-x", sig_file.string(), "-m",
                                     package.string()};
    if (legacy) args.push_back("-l");
    ASSERT_TRUE(run(kMinisign, args).ok());
    auto sig = update::parse_signature(testing::read_file(sig_file));
    ASSERT_TRUE(sig) << sig.error().message;
    EXPECT_EQ(sig->prehashed, !legacy);
    auto verified = update::verify_file(*pk, *sig, package);
    EXPECT_TRUE(verified) << verified.error().message;
  }
  // minisign's secret key, made with -W and so without a password, is read by the release code and
  // used to sign. minisign must then accept both the signature and the trusted comment chosen
  // here.
  auto theirs = parse_secret_key(testing::read_file(dir / "theirs.key"));
  ASSERT_TRUE(theirs) << theirs.error().message;
  auto sig = sign_file(*theirs, package, "made here with minisign's key");
  ASSERT_TRUE(sig);
  testing::write_file(dir / "here.minisig", *sig);
  auto checked = run(kMinisign, {"-V", "-p", (dir / "theirs.pub").string(), "-x", (dir / "here.minisig").string(),
                                 "-m", package.string()});
  EXPECT_TRUE(checked.ok()) << checked.err;
  EXPECT_NE(checked.out.find("Trusted comment: made here with minisign's key"), std::string::npos);
}

// Runs keygen, sign, manifest and verify end to end, then checks each usual mistake against its
// exact message.
TEST_F(ReleaseTool, ManifestAndVerifyAsTheAppWill) {
  auto key = (dir / "k.key").string(), pub = (dir / "k.pub").string();
  ASSERT_TRUE(run(kTool, {"keygen", "--secret-key", key, "--public-key", pub}).ok());
  // A key file is never overwritten.
  auto again = run(kTool, {"keygen", "--secret-key", key, "--public-key", pub});
  EXPECT_FALSE(again.ok());
  // The message names the secret key path.
  EXPECT_EQ(again.err, "glimmora-release: cannot create " + key + " (does it exist already?)\n");

  ASSERT_TRUE(run(kTool, {"sign", "--secret-key", key, "--public-key", pub, package.string()}).ok());
  auto manifest = (dir / "latest.json").string();
  auto written = run(kTool, {"manifest", "--version", "1.1.0", "--notes", "fixes", "--pub-date", "2026-12-01T10:00:00Z",
                             "--url", "https://downloads.example/glimmora-1.1.0.tar.gz", "--signature-file",
                             package.string() + ".minisig", "--output", manifest});
  ASSERT_TRUE(written.ok()) << written.err;
  // verify checks the package against the manifest entry for this platform and reports the
  // version, the platform and the signing key id.
  auto good = run(kTool, {"verify", "--manifest", manifest, "--package", package.string(), "--public-key", pub});
  EXPECT_TRUE(good.ok()) << good.err;
  EXPECT_TRUE(good.out.starts_with("ok: 1.1.0 for linux-x86_64, signed by key ")) << good.out;

  // The usual mistakes.
  auto other_pub = (dir / "other.pub").string();
  // A second key pair gives a public key that matches neither the signature nor the first secret
  // key.
  ASSERT_TRUE(run(kTool, {"keygen", "--secret-key", (dir / "other.key").string(), "--public-key", other_pub}).ok());
  auto other = update::parse_public_key(testing::read_file(other_pub));
  auto ours = update::parse_public_key(testing::read_file(pub));

  // Verifying with the other public key fails, and the message names the signature's key id first
  // and then the public key's.
  auto mismatch = run(kTool, {"verify", "--manifest", manifest, "--package", package.string(), "--public-key", other_pub});
  EXPECT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.err, "glimmora-release: signature key id " + update::key_id_text(ours->key_id) +
                              " does not match the public key's " + update::key_id_text(other->key_id) + "\n");

  // sign refuses when the public key given with it does not belong to the secret key, and names
  // both ids.
  auto refused = run(kTool, {"sign", "--secret-key", key, "--public-key", other_pub, package.string()});
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.err, "glimmora-release: the secret key (id " + update::key_id_text(ours->key_id) +
                             ") does not match the public key (id " + update::key_id_text(other->key_id) + ")\n");

  // Without --public-key the key compiled into the app is the reference.
  auto compiled = run(kTool, {"sign", "--secret-key", key, package.string()});
  // The key generated for the test is not the compiled-in one, so signing without --public-key
  // fails with a message about the key compiled into this build.
  EXPECT_FALSE(compiled.ok());
  EXPECT_NE(compiled.err.find("compiled into this build"), std::string::npos) << compiled.err;

  auto text = testing::read_file(manifest);
  // Swaps the signature value in the written manifest for a URL. at + 14 is just past the 14
  // characters of "\"signature\": \"", and end is the quote that closes the value.
  auto at = text.find("\"signature\": \"");
  ASSERT_NE(at, std::string::npos);
  auto end = text.find('"', at + 14);
  testing::write_file(dir / "url.json", text.substr(0, at + 14) + "https://downloads.example/glimmora-1.1.0.tar.gz.minisig" +
                                            text.substr(end));
  // verify refuses this manifest with the same address-or-file-name message as the application's
  // parser.
  auto url_sig = run(kTool, {"verify", "--manifest", (dir / "url.json").string(), "--package", package.string(),
                             "--public-key", pub});
  EXPECT_FALSE(url_sig.ok());
  EXPECT_EQ(url_sig.err,
            "glimmora-release: signature field holds an address or file name "
            "(\"https://downloads.example/glimmora-1.1.0.tar.gz.minisig\"), not the signature's content\n");

  // The manifest command refuses an http package address and quotes it in the message.
  auto as_file = run(kTool, {"manifest", "--version", "1.1.0", "--url", "http://downloads.example/g.tar.gz",
                             "--signature-file", package.string() + ".minisig"});
  EXPECT_FALSE(as_file.ok());
  EXPECT_EQ(as_file.err, "glimmora-release: the package address must be https: http://downloads.example/g.tar.gz\n");
}

}  // namespace
}  // namespace glimmora::release
