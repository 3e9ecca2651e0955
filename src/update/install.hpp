#pragma once
// The install tree and its replacement. An install tree is the folder that
// holds bin/glimmora (a relocatable install). A new version is unpacked
// beside it, checked, then swapped in with one rename exchange (or two
// renames with rollback); until the swap the installed tree is never touched.
// The replaced tree stays beside the new one until the new version has
// started once.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "update/unpack.hpp"

namespace glimmora::update {

namespace fs = std::filesystem;

// The install tree of the program at `exe` when it can update itself, or the
// reason it cannot (a system package, a development build, a tree its user
// cannot write, not an install tree at all).
Result<fs::path> updatable_install_root(const fs::path& exe);

// Where the replaced tree waits: a hidden sibling of the install tree.
fs::path previous_tree_of(const fs::path& root);

// Runs `<tree>/bin/glimmora --version` (bounded) and returns the version it
// prints (the last word of its first line, without a leading "v").
Result<std::string> staged_version(const fs::path& tree, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Exchanges `staged` and `root` atomically where the file system allows,
// else by two renames, putting the old tree back when the second fails.
// Afterwards `root` holds the new tree and `previous` the old one.
Result<void> swap_trees(const fs::path& root, const fs::path& staged, const fs::path& previous);

// Unpacks the verified package beside `root`, checks bin/glimmora reports
// `version`, swaps it in. Any failure leaves `root` as it was and removes the
// staging folder.
Result<void> install_package(const fs::path& root, const fs::path& package, const std::string& version,
                             const UnpackLimits& limits = {});

// After a successful start: removes the tree the last update replaced, if
// any. Returns whether there was one.
bool remove_previous_tree(const fs::path& root);

}  // namespace glimmora::update
