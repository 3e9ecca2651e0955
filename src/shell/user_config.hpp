#pragma once
// The per-user settings file ("config.json"): one JSON object, free-form
// members. Written with two-space indentation, the members of every object
// in byte order of their keys, no newline at the end. Read and written whole
// on every call; nothing is cached, so another process's change is seen at
// once.
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace glimmora::shell {

// Deeper nesting is refused on reading and writing, so a crafted file can
// never exhaust the stack of the code that prints or copies the value.
inline constexpr std::size_t kMaxSettingsDepth = 128;

// The file's JSON value, unchanged (also when it is not an object); an empty
// object when the file's metadata cannot be read (typically: no file).
// Errors: the read error's text, or the parse error's text.
Result<Json> read_settings(const std::filesystem::path& file);

// Damaged settings files set aside as "config.json.damaged-<stamp>" that are kept.
inline constexpr std::size_t kDamagedSettingsKept = 3;

// Sets one member and rewrites the file. Starts from the current object;
// broken or non-object content is replaced by an object holding only the new
// member, after its bytes are copied to "<name>.damaged-<stamp>" beside it
// (latest three kept) and a warning is logged. The new content goes to a temporary file in the same directory that
// then replaces the old one, so a crash never leaves a truncated file.
// Errors: the directory, read, serialisation or write error's text.
Result<void> write_settings_key(const std::filesystem::path& file, const std::string& key, Json value);

// The written form of a settings value.
Result<std::string> settings_text(const Json& settings);

// The same on the settings file of this user (paths::settings_file()).
Result<Json> get_user_config();
Result<void> set_user_config_key(const std::string& key, Json value);

}  // namespace glimmora::shell
