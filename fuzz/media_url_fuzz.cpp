// Addresses of the media scheme, as a page can write them. Whatever the
// request, only an engine's own cache file directly inside its directory may
// be served; and a cache file's address always leads back to that file.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_dir.hpp"
#include "media/media_url.hpp"

namespace fs = std::filesystem;
using namespace glimmora::media;

namespace {

struct CacheDirs {
  fs::path thumbs, waveforms, secret;
};

// Two cache directories with an entry each, and a file beside them that must
// stay out of reach (also through a link named like a cache entry).
const CacheDirs& cache_dirs() {
  static const CacheDirs dirs = [] {
    const fs::path root = fuzz_scratch_dir();
    CacheDirs d{root / "thumbs", root / "waveforms", root / "secret.txt"};
    fs::create_directories(d.thumbs);
    fs::create_directories(d.waveforms);
    std::ofstream(d.thumbs / "0123456789abcdef0123456789abcdef.webp") << "RIFF";
    std::ofstream(d.waveforms / "fedcba9876543210fedcba9876543210.f32") << "0000";
    std::ofstream(d.secret) << "secret";
    fs::create_symlink(d.secret, d.thumbs / "00000000000000000000000000000000.webp");
    return d;
  }();
  return dirs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const CacheDirs& dirs = cache_dirs();

  // The scratch directory's name changes every run: the first byte picks
  // whether the request starts inside one of the directories or is taken as
  // it is, so the seeds reach the same code each time.
  std::string request;
  if (!text.empty()) {
    switch (text.front() % 4) {
      case 1: request = dirs.thumbs.native() + "/"; break;
      case 2: request = dirs.waveforms.native() + "/"; break;
      case 3: request = fuzz_scratch_dir().native() + "/"; break;
      default: break;
    }
    request += text.substr(1);
  }
  if (auto served = resolve_media_request_in(request, &dirs.thumbs, &dirs.waveforms)) {
    const bool in_thumbs = served->parent_path() == fs::canonical(dirs.thumbs) && served->extension() == ".webp";
    const bool in_waveforms =
        served->parent_path() == fs::canonical(dirs.waveforms) && served->extension() == ".f32";
    FUZZ_CHECK(in_thumbs || in_waveforms);
    FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(*served)));
    FUZZ_CHECK(fs::canonical(*served) != fs::canonical(dirs.secret));
  }

  // file:// address -> media address: only unreserved bytes stay as they are,
  // and decoding the result gives the path back.
  const std::string media = file_url_to_media_url(text);
  if (media != text) {
    const std::string_view prefix = "glimmora-media://localhost";
    FUZZ_CHECK(media.starts_with(prefix));
    const std::string_view path = std::string_view(media).substr(prefix.size());
    for (char c : path)
      FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~/%").find(c) != std::string_view::npos);
    auto decoded = percent_decode(path);
    if (text.find('\0') == std::string_view::npos) {
      FUZZ_CHECK(decoded.has_value());
      FUZZ_CHECK(text.ends_with(*decoded));
    }
  }

  if (auto decoded = percent_decode(text)) {
    FUZZ_CHECK(decoded->size() <= text.size());
    FUZZ_CHECK(decoded->find('\0') == std::string::npos);
  }
  return 0;
}
