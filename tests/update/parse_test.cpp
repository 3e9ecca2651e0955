// The pure parts: versions, manifests, keys and signatures, archive names.
#include <gtest/gtest.h>

#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"
#include "update/unpack.hpp"
#include "update/updater.hpp"

namespace glimmora::update {
namespace {

TEST(Semver, Ordering) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of compare(a, b)
  };
  // The prerelease cases follow semantic-version precedence. beta.2 is below beta.11 because
  // numeric identifiers compare as numbers. alpha.1 is below alpha.beta because a numeric
  // identifier sorts before an alphanumeric one. alpha is below alpha.1 because the shorter list
  // of identifiers comes first. Any prerelease is below its plain release.
  const Case cases[] = {
      {"1.2.3", "1.2.3", 0},           {"1.2.4", "1.2.3", 1},
      {"1.10.0", "1.9.9", 1},          {"2.0.0", "10.0.0", -1},
      {"1.0.0-alpha", "1.0.0", -1},    {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},     {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},     {"1.0.0+build.5", "1.0.0+build.6", 0},
      {"v0.9.45", "0.9.44", 1},        {"0.9.44-beta.1", "0.9.44", -1},
      {"18446744073709551615.0.0", "1.0.0", 1},
  };
  for (const auto& c : cases) {
    // Both texts must parse before they are compared. ASSERT stops at the first pair that fails to
    // parse and prints both texts.
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto order = compare(*a, *b);
    // Folds the result of compare into -1, 0 or 1 so it can be matched against Case::expected. For
    // example, a result of 5 becomes 1 and a result of -2 becomes -1.
    int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
  }
}

// Every text here must be refused. The list has too few or too many numeric fields, leading zeros
// in a numeric field or in a numeric prerelease identifier, an empty prerelease or build part, an
// empty identifier between dots, a space before or after, a negative field, and an underscore. It
// also has a major field of 18446744073709551616, one more than the largest value Ordering
// accepts.
TEST(Semver, Invalid) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                           "1.2.3+", "a.b.c", "1.2.3 ", " 1.2.3", "1.2.-3", "18446744073709551616.0.0", "1.2.3-a_b"})
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
}

// The darwin-aarch64 entry has a number where its url belongs. This lets the test show that one
// unusable platform entry neither stops parse_manifest from accepting the document nor stops the
// linux-x86_64 entry from being read.
constexpr const char* kManifest = R"({
  "version": "1.2.3", "notes": "fixes", "pub_date": "2026-12-01T10:00:00Z",
  "platforms": {
    "darwin-aarch64": {"url": 5},
    "linux-x86_64": {"url": "https://example.test/g.tar.gz", "signature": "c2ln"}
  }
})";

// parse_manifest accepts the whole document, and only platform_entry reports the broken entry.
// platform_entry gives different errors for an entry that exists but is unusable and for a
// platform with no entry at all; both texts are checked here.
TEST(Manifest, ReadsTheFieldsAndThisPlatformDespiteABrokenNeighbour) {
  auto m = parse_manifest(kManifest);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->version, "1.2.3");
  EXPECT_EQ(m->notes, "fixes");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  auto entry = platform_entry(*m, "linux-x86_64");
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->url, "https://example.test/g.tar.gz");
  EXPECT_EQ(entry->signature, "c2ln");
  auto other = platform_entry(*m, "darwin-aarch64");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "entry for platform darwin-aarch64 is unusable: entry has no url");
  EXPECT_EQ(platform_entry(*m, "linux-aarch64").error().message, "no entry for platform linux-aarch64");
}

TEST(Manifest, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string ok_tail = R"(, "platforms": {}})";
  // Each case spoils one thing and expects the exact error text. The messages for version and
  // pub_date quote the value they refused. A "platforms" that is an array counts as missing. The
  // last case nests 100000 arrays and must be refused with a depth error, not parsed.
  const Case cases[] = {
      {"", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {R"({"notes": "", "pub_date": "2026-12-01T10:00:00Z", "platforms": {}})", "missing \"version\""},
      {R"({"version": 1, "notes": "", "pub_date": "2026-12-01T10:00:00Z", "platforms": {}})",
       "\"version\" is not a string"},
      {R"({"version": "1.2", "notes": "", "pub_date": "2026-12-01T10:00:00Z", "platforms": {}})",
       "\"version\" is not a semantic version: 1.2"},
      {R"({"version": "1.2.3", "pub_date": "2026-12-01T10:00:00Z", "platforms": {}})", "missing \"notes\""},
      {R"({"version": "1.2.3", "notes": "", "pub_date": "yesterday", "platforms": {}})",
       "\"pub_date\" is not an RFC 3339 date: yesterday"},
      {R"({"version": "1.2.3", "notes": "", "pub_date": "2026-12-01T10:00:00Z"})", "missing \"platforms\" object"},
      {R"({"version": "1.2.3", "notes": "", "pub_date": "2026-12-01T10:00:00Z", "platforms": []})",
       "missing \"platforms\" object"},
      {std::string(100000, '[') + std::string(100000, ']'), "nested too deeply"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    // Only the first 80 characters of the input are printed on failure, which keeps the
    // 200000-character nesting case readable.
    ASSERT_FALSE(m) << c.text.substr(0, 80);
    EXPECT_EQ(m.error().message, c.error) << c.text.substr(0, 80);
  }
}

// The accepted dates include fractional seconds, a numeric offset in place of Z, and a space in
// place of T. The refused ones have no time, month 13, hour 24, no zone, a dot with no fraction
// digits, or an offset written without its colon.
TEST(Manifest, Dates) {
  for (const char* ok : {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00.123Z", "2026-12-01T10:00:00+08:00",
                         "2026-12-01 10:00:00-05:30"})
    EXPECT_TRUE(is_rfc3339(ok)) << ok;
  for (const char* bad : {"2026-12-01", "2026-13-01T10:00:00Z", "2026-12-01T24:00:00Z", "2026-12-01T10:00:00",
                          "2026-12-01T10:00:00.Z", "2026-12-01T10:00:00+0800"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

// A beta URL is derived only when the file is named latest.json. "latest" becomes "latest-beta"
// before the extension and any query string is kept, so "?x=1" survives. Any other file name gives
// nullopt.
TEST(Manifest, BetaManifestSitsBesideTheStableOne) {
  EXPECT_EQ(beta_manifest_url("https://h/updates/latest.json"), "https://h/updates/latest-beta.json");
  EXPECT_EQ(beta_manifest_url("https://h/r/latest/download/latest.json?x=1"),
            "https://h/r/latest/download/latest-beta.json?x=1");
  EXPECT_EQ(beta_manifest_url("https://h/updates/manifest.json"), std::nullopt);
}

// Encodes every prefix of a 16-byte text, lengths 0 through 16. This exercises every remainder of
// the length modulo 3 (no padding, "=" and "=="), and each encoding must decode back to the same
// prefix.
TEST(Minisign, Base64RoundTripAndStrictness) {
  const std::string text = "any carnal pleas";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    auto enc = base64_encode(reinterpret_cast<const unsigned char*>(text.data()), n);
    auto dec = base64_decode(enc);
    ASSERT_TRUE(dec);
    EXPECT_EQ(std::string(dec->begin(), dec->end()), text.substr(0, n));
  }
  // The last two: bits left over before the padding must be zero ("QQ==" and
  // "QUI=" are the only spellings of "A" and "AB").
  for (const char* bad : {"a", "abc", "ab=c", "a===", "ab c", "ab\nc", "=abc", "ab*d", "QR==", "QUJ="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

// The project's compiled-in key in its three accepted spellings.
TEST(Minisign, PublicKeyForms) {
  // The public key in key-file form: an untrusted-comment line followed by the base64 key line,
  // each ending in a newline.
  const std::string file =
      "untrusted comment: minisign public key B825D7357EE62460\n"
      "RWRgJOZ+NdcluCgtKERXvtKch7oQoFUBfNHBpprOnvGFo/6YCXcbuHLW\n";
  // The third accepted spelling is the base64 of that whole file, which fits a setting of a single
  // line.
  const std::string b64 = base64_encode(reinterpret_cast<const unsigned char*>(file.data()), file.size());
  // The file is 56 + 57 = 113 bytes. Base64 turns every 3 bytes into 4 characters and pads the
  // last group, so the length is 4 * ceil(113 / 3) = 4 * 38 = 152.
  EXPECT_EQ(b64.size(), 152u);
  // All three spellings must give the same key: the base64 of the file, the file itself, and the
  // bare key line alone.
  for (const std::string& form : {b64, file, std::string("RWRgJOZ+NdcluCgtKERXvtKch7oQoFUBfNHBpprOnvGFo/6YCXcbuHLW")}) {
    auto key = parse_public_key(form);
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key_id_text(key->key_id), "B825D7357EE62460");
  }
  // The key compiled into this build must itself be accepted by the same parser.
  EXPECT_TRUE(parse_public_key(compiled_settings().pubkey));
  // The same key line with its last character replaced by '=' must be refused.
  EXPECT_FALSE(parse_public_key("RWRgJOZ+NdcluCgtKERXvtKch7oQoFUBfNHBpprOnvGFo/6YCXcbuHL="));
  EXPECT_FALSE(parse_public_key(""));
}

// URLs, file names and free prose are all reported as an address or file name, with the text
// quoted in the message, instead of as bad base64.
TEST(Minisign, SignatureFieldHoldingAnAddressOrFileName) {
  for (const char* text : {"https://example.test/glimmora.tar.gz.sig", "glimmora-1.2.3.tar.gz.minisig",
                           "file:///tmp/x.sig", "see release page"}) {
    auto sig = parse_signature(text);
    ASSERT_FALSE(sig) << text;
    EXPECT_EQ(sig.error().message, std::string("signature field holds an address or file name (\"") + text +
                                       "\"), not the signature's content");
  }
  // Valid base64 whose decoded bytes are not a minisign signature file gets its own message, and
  // an empty field gets another.
  EXPECT_EQ(parse_signature("c2lnbmF0dXJl").error().message, "signature: neither a minisign signature nor its base64 form");
  EXPECT_EQ(parse_signature("").error().message, "signature: empty");
}

TEST(Minisign, MalformedSignatureFiles) {
  // line2 is the base64 of 74 'E' bytes and global is the base64 of 64 'g' bytes. The third case
  // shows that a 74-byte line is accepted as a signature line, while its leading bytes name no
  // supported algorithm.
  const std::string line2 = base64_encode(reinterpret_cast<const unsigned char*>(std::string(74, 'E').data()), 74);
  const std::string global = base64_encode(reinterpret_cast<const unsigned char*>(std::string(64, 'g').data()), 64);
  struct Case {
    std::string text;
    std::string error;
  };
  // The three cases are: only two of the four lines, a signature line ("AAAA") too short to be a
  // signature, and a full-length line with an unknown algorithm.
  const Case cases[] = {
      {"untrusted comment: x\n" + line2 + "\n", "signature: expected 4 lines, found 2"},
      {"untrusted comment: x\nAAAA\ntrusted comment: t\n" + global + "\n", "signature: malformed signature line"},
      {"untrusted comment: x\n" + line2 + "\ntrusted comment: t\n" + global + "\n",
       "signature: unsupported signature algorithm"},
  };
  for (const auto& c : cases) {
    auto sig = parse_signature(c.text);
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().message, c.error);
  }
}

// safe_entry_path drops "./" and collapses repeated slashes, and "./" alone becomes ".". Absolute
// and empty names are refused, and so is every name here with a ".." component, even "a/..", which
// would end inside the root.
TEST(ArchiveNames, EntryPaths) {
  struct Case {
    const char* name;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"bin/glimmora", "bin/glimmora"}, {"./bin//glimmora", "bin/glimmora"}, {"./", "."},
      {"../x", nullptr},                {"/etc/x", nullptr},                 {"a/../../x", nullptr},
      {"a/..", nullptr},                {"", nullptr},
  };
  for (const auto& c : cases) {
    auto p = safe_entry_path(c.name);
    if (c.expected) {
      ASSERT_TRUE(p) << c.name;
      EXPECT_EQ(p->string(), c.expected);
    } else {
      EXPECT_FALSE(p) << c.name;
    }
  }
}

// The target is resolved from the entry's own directory. For share/a/b, "../../bin/glimmora"
// climbs from share/a to the root and back down, so it stays inside. For share/a the same two
// steps leave the root. A target of ".." from "a", an absolute target and an empty target are
// refused, while x/y -> ./../z ends at z inside.
TEST(ArchiveNames, LinkTargets) {
  struct Case {
    const char* entry;
    const char* target;
    bool inside;
  };
  const Case cases[] = {
      {"share/current", "VERSION", true},   {"share/a/b", "../../bin/glimmora", true},
      {"share/a", "../../etc/passwd", false}, {"a", "/etc/passwd", false},
      {"a", "..", false},                    {"x/y", "./../z", true},
      {"x/y", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(link_stays_inside(c.entry, c.target), c.inside) << c.entry << " -> " << c.target;
}

}  // namespace
}  // namespace glimmora::update
