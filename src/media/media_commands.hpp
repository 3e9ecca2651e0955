#pragma once
// Page commands of the media engines: thumb_extract_one, thumb_extract_batch,
// thumb_purge, waveform_extract, waveform_purge; and set-up and shutdown of
// the two engines, which live in the shell's state registry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "core/json.hpp"
#include "core/shell_context.hpp"

namespace glimmora::media {

inline constexpr std::uint32_t kDefaultThumbWidth = 240;
inline constexpr std::uint32_t kDefaultBuckets = 240;
inline constexpr std::uint32_t kMinBuckets = 4;
inline constexpr std::uint32_t kMaxBuckets = 4096;

// One element of thumb_extract_batch's "reqs".
struct ThumbReq {
  std::string src;
  std::uint64_t ts_ms = 0;
  std::optional<std::uint32_t> max_w;  // absent or null: 240
};

// Decodes "reqs"; throws std::invalid_argument with the decoding error
// ("missing field `ts_ms`", "invalid type: ..., expected struct ThumbReq").
std::vector<ThumbReq> decode_thumb_reqs(const Json& value);

void register_media_commands(bridge::Dispatcher& dispatcher, ShellContext& ctx);

// Set-up step for the media engines: "thumbs" and "waveforms" inside the
// application cache directory (created, errors ignored), both engines given
// the ffmpeg path and registered as shared state. Without a cache directory
// neither engine exists and the commands answer "... engine not initialised".
void init_media_engines(StateRegistry& state, const std::optional<std::filesystem::path>& app_cache_dir,
                        const std::filesystem::path& ffmpeg);

// Shutdown step: running ffmpeg children are killed and reaped; requests
// still waiting end with an error instead of starting ffmpeg.
void stop_media_engines(const StateRegistry& state);

}  // namespace glimmora::media
