// Opening addresses and folders: what reaches the system opener, and when
// nothing does.
#include <algorithm>
#include <fstream>

#include "shell_fixture.hpp"

namespace glimmora::shell {
namespace {

namespace fs = std::filesystem;

using Opens = std::vector<std::vector<std::string>>;

// The order of runs() follows directory listing order, so both sides are sorted before comparing.
Opens sorted(Opens v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(ShellFixture, OpenExternalTable) {
  // These exact texts are the replies. The table shows which check applies first: white space and
  // control characters, then the scheme, then the host.
  const std::string ws = "url must not contain whitespace or control characters";
  const std::string scheme = "only http(s) urls can be opened";
  const std::string host = "url has no host";
  struct Case {
    std::string url;
    std::string error;  // empty: opened with the text unchanged
  };
  const Case cases[] = {
      {"https://example.com/path?q=1#frag", ""},
      {"HTTPS://Example.COM/Some/Path", ""},
      {"HtTp://host", ""},
      {"http://user:pw@host:8080/x", ""},
      {"http://[::1]:5679/", ""},
      {"https://例子.测试/路径?键=值", ""},
      {"https://example.com/a%20b", ""},
      {"https://example.com/\u200b", ""},  // zero width space: a format character, not white space
      {"https://e.com/\"quoted\";$(x)`y`", ""},
      {"https://", host},
      {"http://", host},
      {"https://?q=1", host},
      {"https://#top", host},
      {"http:///path", host},
      {"HTTPS:///", host},
      {"", scheme},
      {"file:///etc/passwd", scheme},
      {"mailto:someone@example.com", scheme},
      {"ftp://example.com", scheme},
      {"javascript:alert(1)", scheme},
      {"https:/example.com", scheme},
      {"http:", scheme},
      {"//example.com", scheme},
      {" https://example.com", ws},
      {"https://exa mple.com", ws},
      {"https://example.com/a b", ws},
      {"mailto:a b@example.com", ws},  // the white-space test comes first
      {"https://example.com/\t", ws},
      {"https://example.com/\n", ws},
      {"https://example.com/\r", ws},
      {"https://example.com/\f", ws},
      {"https://example.com/\v", ws},
      {"https://example.com/\u0085", ws},
      {"https://example.com/\u00a0", ws},
      {"https://example.com/\u1680", ws},
      {"https://example.com/\u2000", ws},
      {"https://example.com/\u200a", ws},
      {"https://example.com/\u2028", ws},
      {"https://example.com/\u2029", ws},
      {"https://example.com/\u202f", ws},
      {"https://example.com/\u205f", ws},
      {"https://example.com/\u3000", ws},
      {std::string("https://example.com/\0x", 22), ws},
      {"https://example.com/\x01", ws},
      {"https://example.com/\x1b[0m", ws},
      {"https://example.com/\x1f", ws},
      {"https://example.com/\x7f", ws},
      {"https://example.com/\u0080", ws},
      {"https://example.com/\u009f", ws},
      {"file:///tmp/\u0009x", ws},
      {"https://example.com/\xff", ws},        // not UTF-8: not a character that may be opened
      {"https://example.com/\xc3", ws},        // cut-off sequence
      {"https://example.com/\xed\xa0\x80", ws},  // encoded surrogate
  };
  Opens expected;
  for (const auto& c : cases) {
    SCOPED_TRACE("url: " + c.url);
    // An accepted address replies null without waiting for the opener, which records its run a
    // little later.
    auto r = call("open_external", {{"url", c.url}});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->dump(), "null");
      // Each accepted case should give one run whose only argument is the text unchanged.
      expected.push_back({c.url});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Waits for as many runs as accepted cases. Rejected cases must leave no run, or the sorted
  // lists differ.
  EXPECT_EQ(sorted(opener.wait_for_runs(expected.size())), sorted(expected));
}

TEST_F(ShellFixture, OpenExternalArgumentAndStartErrors) {
  auto r = call("open_external", Json::object());
  ASSERT_FALSE(r);
  // An empty argument object is refused before any opener is looked up.
  EXPECT_EQ(r.error(), "invalid args `url` for command `open_external`: command open_external missing required key url");

  // No opener anywhere on PATH.
  testing::TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  // PATH now lists only an empty directory, so xdg-open cannot be started and the reply carries
  // ENOENT. The opener fixture's destructor restores PATH.
  r = call("open_external", {{"url", "https://example.com"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  // Starting failed, so no run was recorded.
  EXPECT_TRUE(opener.runs().empty());
}

TEST_F(ShellFixture, OpenFolders) {
  testing::TempDir source;
  // The space in the folder name checks that the path reaches the opener as a single argument.
  auto source_home = source.path() / "glimmora viriv";
  fs::create_directories(source_home);

  auto r = call("open_glimmora_folder");
  // Without a registered supervisor there is no source folder to open.
  ASSERT_FALSE(r) << "nothing registered yet";

  register_supervisor(source_home);
  r = call("open_glimmora_folder");
  ASSERT_TRUE(r) << r.error();
  // The opener receives the supervisor's source folder as its one argument.
  EXPECT_EQ(opener.wait_for_runs(1), Opens{{source_home.string()}});
  // Clearing the log makes the next wait count only new runs.
  opener.clear();

  // A new installation: the backups folder is created, then opened.
  auto backups = data_home() / "com.brevaro.pelagodrama" / "data" / "backups";
  // The folder is missing before the call, so the command itself must create it.
  ASSERT_FALSE(fs::exists(backups));
  r = call("open_backups_folder");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_directory(backups));
  EXPECT_EQ(opener.wait_for_runs(1), Opens{{backups.string()}});
  opener.clear();

  // The folder cannot be created (a file stands where the data root goes):
  // the error is replied and nothing is opened.
  fs::remove_all(data_home());
  // A regular file named data now stands where a directory is needed, so creating data/backups
  // fails with ENOTDIR (20).
  fs::create_directories(data_home() / "com.brevaro.pelagodrama");
  std::ofstream(data_home() / "com.brevaro.pelagodrama" / "data") << "not a directory";
  r = call("open_backups_folder");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  // The failure happens before any opener is started, so the log is still empty.
  EXPECT_TRUE(opener.runs().empty());
}

// The reply is the path of data/static under the data home, and the command creates that folder.
TEST_F(ShellFixture, AppStorageRoot) {
  auto r = call("app_storage_root");
  ASSERT_TRUE(r) << r.error();
  auto storage = data_home() / "com.brevaro.pelagodrama" / "data" / "static";
  EXPECT_EQ(*r, storage.string());
  EXPECT_TRUE(fs::is_directory(storage));
}

}  // namespace
}  // namespace glimmora::shell
