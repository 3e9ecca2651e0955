#pragma once
// The update check and the download-verify-install run, without any display:
// the page bridge turns these into glimmora.updater.check() and the update
// object's downloadAndInstall(onEvent).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "update/fetch.hpp"
#include "update/manifest.hpp"
#include "update/unpack.hpp"

namespace glimmora::update {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string current_version;
  std::string platform = std::string(kPlatformKey);
  Transport transport;
  UnpackLimits limits;
};

// The compiled-in settings of this build.
UpdaterSettings compiled_settings();

struct Offer {
  std::string version;
  std::string notes;
  std::string pub_date;
  PlatformEntry entry;
  std::string manifest_url;  // where it was found
};

// The beta manifest beside a stable one: ".../latest.json" -> ".../latest-beta.json".
std::optional<std::string> beta_manifest_url(const std::string& url);

// Fetches the manifests endpoint by endpoint (the beta ones too when `beta`)
// and returns the newer release, nothing when there is none, or a text
// naming each endpoint's failure.
Result<std::optional<Offer>> check_for_update(const UpdaterSettings& settings, bool beta);

struct InstallEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk)> progress;
  std::function<void()> finished;  // downloaded; verification and installation follow
};

// Streams the package beside `install_root`, verifies its signature, unpacks,
// checks and swaps it in. On any failure the install tree is unchanged.
Result<void> download_and_install(const UpdaterSettings& settings, const Offer& offer,
                                  const std::filesystem::path& install_root, const InstallEvents& events);

}  // namespace glimmora::update
