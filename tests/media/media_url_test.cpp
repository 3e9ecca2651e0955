/*
 * Checks the conversion of file addresses to glimmora-media addresses, percent decoding, and how
 * requests are resolved into cache files. Only file URLs with an empty or localhost host are
 * rewritten, with the path percent-encoded. Anything else comes back unchanged. The Served fixture
 * builds a thumbnail and a blob cache directory plus an outside directory.
 * resolve_media_request_in must then yield the canonical path only for an existing regular file
 * directly inside the matching engine directory, with a lowercase 32-hex name and that engine's
 * extension.
 */
#include "media/media_url.hpp"

#include <gtest/gtest.h>

#include "media_support.hpp"

namespace glimmora::media {
namespace {

using namespace testing;

// Non-ASCII is encoded as its UTF-8 bytes (ü → %C3%BC). A literal % becomes %25, and # and ? are
// encoded so they cannot be read as a fragment or query.
TEST(MediaUrl, FileAddressesBecomeShellAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///c/thumbs/0123456789abcdef0123456789abcdef.webp",
       "glimmora-media://localhost/c/thumbs/0123456789abcdef0123456789abcdef.webp"},
      {"file://localhost/c/a.webp", "glimmora-media://localhost/c/a.webp"},
      {"file:///home/a b/ü/%41#?.webp", "glimmora-media://localhost/home/a%20b/%C3%BC/%2541%23%3F.webp"},
      {"file:///q\"uo'te|x.webp", "glimmora-media://localhost/q%22uo%27te%7Cx.webp"},
      {"http://127.0.0.1:5679/x.png", "http://127.0.0.1:5679/x.png"},  // not a file address: unchanged
      {"file://host/x.webp", "file://host/x.webp"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(file_url_to_media_url(in), out) << in;
}

TEST(MediaUrl, PercentDecoding) {
  EXPECT_EQ(percent_decode("/a%20b/%C3%BC"), "/a b/ü");
  // %2541 decodes only once, to %41, never to A.
  EXPECT_EQ(percent_decode("/%2541"), "/%41");
  // A truncated escape, non-hex digits, and an encoded NUL all give no value.
  for (const char* bad : {"/a%2", "/a%", "/a%zz", "/a%00b"}) EXPECT_FALSE(percent_decode(bad)) << bad;
}

struct Served : ::testing::Test {
  TempDir tmp;
  // A space and a non-ASCII letter make every request path carry encoded bytes.
  fs::path root = tmp.path / "cache dir ü";  // a name that needs encoding
  fs::path thumbs = root / "thumbs";
  fs::path waveforms = root / "waveforms";
  const std::string hex = "0123456789abcdef0123456789abcdef";

  void SetUp() override {
    fs::create_directories(thumbs);
    fs::create_directories(waveforms);
    fs::create_directories(tmp.path / "outside");
    write_file(thumbs / (hex + ".webp"), "RIFF....WEBP");
    write_file(waveforms / (hex + ".f32"), std::string(16, '\0'));
    write_file(tmp.path / "outside" / "secret.txt", "secret");
    // Has a valid cache name but lies outside the cache, so it serves as a target for the links
    // below.
    write_file(tmp.path / "outside" / (hex + ".webp"), "not ours");
  }
  // The request path exactly as the page's address carries it.
  static std::string path_of(const fs::path& file) {
    const std::string url = file_url_to_media_url("file://" + file.string());
    // Drops the scheme and host, leaving the encoded path exactly as a request would carry it.
    return url.substr(std::string("glimmora-media://localhost").size());
  }
  std::optional<fs::path> resolve(const std::string& request) {
    // Either directory may be passed as null, meaning that engine is absent.
    return resolve_media_request_in(request, &thumbs, &waveforms);
  }
};

TEST_F(Served, OnlyCacheFilesOfTheEngines) {
  const fs::path thumb = thumbs / (hex + ".webp");
  const fs::path blob = waveforms / (hex + ".f32");
  EXPECT_EQ(resolve(path_of(thumb)), fs::canonical(thumb));
  EXPECT_EQ(resolve(path_of(blob)), fs::canonical(blob));
  EXPECT_EQ(media_content_type(thumb), "image/webp");
  const fs::path slashed = thumbs.string() + "/";
  // A trailing slash on the engine directory still resolves the same file.
  EXPECT_EQ(resolve_media_request_in(path_of(thumb), &slashed, nullptr), fs::canonical(thumb));

  // Things that must never be served.
  fs::create_symlink(tmp.path / "outside" / "secret.txt", thumbs / ("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.webp"));
  fs::create_symlink(tmp.path / "outside" / (hex + ".webp"), thumbs / ("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.webp"));
  fs::create_directory(thumbs / ("cccccccccccccccccccccccccccccccc.webp"));
  fs::create_directories(thumbs / "sub");
  write_file(thumbs / "sub" / (hex + ".webp"), "nested");
  write_file(thumbs / "notes.webp", "x");
  const std::string enc_thumbs = path_of(thumbs);
  // Covers paths outside the cache, plain and encoded .. segments, . and empty segments, nesting,
  // wrong or uppercase names, an extension mismatched with its directory, a file that does not
  // exist, a trailing %00, the directory itself, and relative or empty requests.
  const std::string cases[] = {
      path_of(tmp.path / "outside" / "secret.txt"),
      path_of(tmp.path / "outside" / (hex + ".webp")),
      enc_thumbs + "/../../outside/secret.txt",
      enc_thumbs + "/%2e%2e/" + hex + ".webp",
      enc_thumbs + "/..%2f..%2foutside%2f" + hex + ".webp",
      enc_thumbs + "/./" + hex + ".webp",
      enc_thumbs + "//" + hex + ".webp",
      enc_thumbs + "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.webp",   // link leading out
      enc_thumbs + "/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.webp",   // link leading out, right name
      enc_thumbs + "/cccccccccccccccccccccccccccccccc.webp",   // a directory
      enc_thumbs + "/sub/" + hex + ".webp",                    // not directly inside
      enc_thumbs + "/notes.webp",                              // not a cache name
      enc_thumbs + "/" + hex + ".f32",                         // blob name in the thumbnail directory
      path_of(waveforms) + "/" + hex + ".webp",
      enc_thumbs + "/" + "0123456789ABCDEF0123456789ABCDEF.webp",
      enc_thumbs + "/dddddddddddddddddddddddddddddddd.webp",   // does not exist
      enc_thumbs + "/" + hex + ".webp%00",
      enc_thumbs,
      enc_thumbs + "/",
      "relative/" + hex + ".webp",
      "",
      "/etc/passwd",
  };
  for (const auto& c : cases) EXPECT_FALSE(resolve(c)) << c;
}

TEST_F(Served, NothingWhenTheCacheDirectoryIsALinkOrTheEngineIsMissing) {
  const fs::path thumb = thumbs / (hex + ".webp");
  const std::string request = path_of(thumb);
  // With no thumbnail directory given, a thumbnail request resolves to nothing.
  EXPECT_FALSE(resolve_media_request_in(request, nullptr, &waveforms));

  // The cache directory replaced by a link to elsewhere: nothing through it.
  fs::rename(thumbs, tmp.path / "outside" / "moved");
  // The cache path now leads elsewhere through a directory symlink, and the same request must
  // fail.
  fs::create_directory_symlink(tmp.path / "outside" / "moved", thumbs);
  EXPECT_FALSE(resolve(request));
  fs::remove(thumbs);
  EXPECT_FALSE(resolve(request));  // and nothing once it is gone
}

}  // namespace
}  // namespace glimmora::media
