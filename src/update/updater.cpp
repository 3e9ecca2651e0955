/*
 * Implements the update check and the install run on top of the fetch, manifest, signature and
 * install helpers. check_for_update reads each endpoint's stable manifest, and its beta sibling
 * when asked. It keeps the newest acceptable release above the running version and stops at the
 * first endpoint that yielded any manifest. download_and_install refuses non-HTTPS packages and
 * unusable keys up front, streams the package into a temporary file beside the install tree,
 * verifies its signature and only then hands it to install_package.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/process.hpp"
#include "core/scope_guard.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"

namespace glimmora::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStableName = "latest.json";
constexpr std::string_view kBetaName = "latest-beta.json";

// One manifest: parsed, with a usable entry for this platform.
Result<Offer> read_manifest(const std::string& url, const UpdaterSettings& settings) {
  // Fetch and platform-entry errors pass through TRY unchanged; only a parse failure is reworded.
  auto body = TRY(fetch_text(url, settings.transport));
  auto manifest = parse_manifest(body);
  if (!manifest) return fail("not a valid manifest: " + manifest.error().message);
  auto entry = TRY(platform_entry(*manifest, settings.platform));
  return Offer{manifest->version, manifest->notes, manifest->pub_date, std::move(entry), url};
}

}  // namespace

std::optional<std::string> beta_manifest_url(const std::string& url) {
  auto query = url.find_first_of("?#");
  std::string path = url.substr(0, query);
  std::string rest = query == std::string::npos ? "" : url.substr(query);
  // Only a last segment of exactly latest.json qualifies: ".../latest.json?x=1" becomes
  // ".../latest-beta.json?x=1", while ".../mylatest.json" gives nullopt.
  if (!path.ends_with(std::string("/") + std::string(kStableName))) return std::nullopt;
  return path.substr(0, path.size() - kStableName.size()) + std::string(kBetaName) + rest;
}

Result<std::optional<Offer>> check_for_update(const UpdaterSettings& settings, bool beta) {
  auto current = parse_version(settings.current_version);
  if (!current) return fail("this build's version is not a semantic version: " + settings.current_version);
  const Version& now = *current;
  if (settings.endpoints.empty()) return fail("no update endpoint is configured");

  std::string failures;
  for (const auto& endpoint : settings.endpoints) {
    auto stable = read_manifest(endpoint, settings);
    std::optional<Result<Offer>> pre;
    if (beta) {
      if (auto url = beta_manifest_url(endpoint)) pre = read_manifest(*url, settings);
    }
    // An endpoint counts as failed only when neither manifest was read, and its failure text names
    // the stable error alone.
    if (!stable && !(pre && *pre)) {
      if (!failures.empty()) failures += "; ";
      failures += endpoint + ": " + stable.error().message;
      continue;
    }
    // Both may offer a release; the newer wins. Stable users never see a
    // pre-release, whichever manifest carries it.
    std::optional<Offer> best;
    std::optional<Version> best_version;
    // Stable is tried first and is replaced only when is_newer ranks the beta offer above it, so
    // on equal versions the stable offer stays.
    for (const Result<Offer>* candidate : {&stable, pre ? &*pre : nullptr}) {
      if (!candidate || !*candidate) continue;
      const Offer& offer = **candidate;
      auto v = parse_version(offer.version);
      if (!v || (!beta && v->is_prerelease())) continue;
      if (!is_newer(*v, now)) continue;
      if (!best_version || is_newer(*v, *best_version)) {
        best = offer;
        best_version = v;
      }
    }
    // Returns from the first endpoint that yielded a manifest, even when nothing is newer, so
    // later endpoints are not asked.
    return best;
  }
  return fail("no update manifest could be read: " + failures);
}

Result<void> download_and_install(const UpdaterSettings& settings, const Offer& offer, const fs::path& install_root,
                                  const InstallEvents& events) {
  if (!is_https(offer.entry.url)) return fail("refused a non-HTTPS package address: " + offer.entry.url);
  auto key = parse_public_key(settings.pubkey);
  if (!key) return fail("the update public key is unusable: " + key.error().message);

  // Same file system as the install tree, so nothing large crosses devices.
  std::string pattern = (install_root.parent_path() / ".glimmora-download-XXXXXX").string();
  // mkostemp rewrites the XXXXXX in pattern, which therefore holds the real name afterwards.
  // O_CLOEXEC keeps the descriptor out of spawned children.
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return fail("create the download file beside the install tree: " + proc::os_error_text(errno));
  fs::path package = pattern;
  // Removes the downloaded file on every return path, success included.
  ScopeGuard remove_package = [&] { ::unlink(package.c_str()); };

  DownloadSink sink{events.started, events.progress};
  auto downloaded = download_to_fd(offer.entry.url, settings.transport, fd.get(), sink);
  if (!downloaded) return fail("download failed: " + downloaded.error().message);
  // finished fires once the bytes are in, before verification, which can still fail.
  if (events.finished) events.finished();

  // The signature is checked on the file on disk before anything is unpacked.
  TRY(verify_package(*key, offer.entry.signature, package));
  if (auto installed = install_package(install_root, package, offer.version, settings.limits); !installed)
    return fail("installation failed: " + installed.error().message);
  return {};
}

}  // namespace glimmora::update
