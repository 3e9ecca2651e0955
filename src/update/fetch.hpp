#pragma once
// HTTPS transfers for the updater: the manifest as text within a whole-request
// limit, the package streamed to a file with a low-speed limit instead (a
// large package on a slow line may take long, but must keep moving). Only
// https addresses are accepted, also as redirect targets.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace glimmora::update {

struct Transport {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds manifest_timeout{8000};  // whole request
  std::size_t manifest_max_bytes = 1 << 20;
  // Package: give up when fewer than low_speed_bytes per second arrive for
  // low_speed_time.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
  // An extra trusted CA certificate (PEM file), beside the system's; empty in
  // release builds.
  std::string extra_ca_file;
};

bool is_https(std::string_view url);

// The body of a 2xx answer, or why there is none.
Result<std::string> fetch_text(const std::string& url, const Transport& transport);

struct DownloadSink {
  // Once, before the first chunk; the length when the server announced it.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk)> progress;
};

// Streams a 2xx body into `fd` (written fully; a short or failed write ends
// the transfer with the system's error text).
Result<std::uint64_t> download_to_fd(const std::string& url, const Transport& transport, int fd,
                                     const DownloadSink& sink);

}  // namespace glimmora::update
