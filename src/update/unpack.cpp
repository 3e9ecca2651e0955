/*
 * Unpacks a tar archive, plain or compressed with gzip, xz or zstd, into a staging folder with
 * libarchive, streaming each entry from a read handle to a disk-writing handle. Every header
 * passes the pure checks first: safe_entry_path normalises the name, link_stays_inside resolves
 * symbolic-link targets lexically, and the type, permission, count and size checks follow. Only
 * then is the entry renamed to an absolute path under the canonical staging root and written. The
 * first refused or failing entry ends the run with an error, and entries written before it stay on
 * disk.
 */
#include "update/unpack.hpp"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace glimmora::update {

namespace fs = std::filesystem;

namespace {

// Deleters for std::unique_ptr, so both libarchive handles are released on every early return.
struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive may have no message set, and the fallback keeps the error text non-empty.
std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

// Splits on '/', dropping "." and empty parts; nullopt when a part is "..".
std::optional<std::vector<std::string>> components(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The <= lets the last part be read: "a//b/" splits into "a", "", "b" and "", giving [a, b]. A
  // ".." anywhere is refused, even in "a/../b", which would stay inside.
  while (start <= s.size()) {
    auto slash = s.find('/', start);
    auto part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

Result<fs::path> safe_entry_path(std::string_view name) {
  if (name.empty()) return fail("archive entry with an empty name");
  if (name.find('\0') != std::string_view::npos) return fail("archive entry name holds a NUL");
  if (name.front() == '/') return fail("archive entry with an absolute path refused: " + std::string(name));
  auto parts = components(name);
  if (!parts) return fail("archive entry with \"..\" refused: " + std::string(name));
  // A name such as "./" or "." normalises to ".", which unpack_archive treats as the root itself.
  if (parts->empty()) return fs::path(".");
  fs::path out;
  for (const auto& p : *parts) out /= p;
  return out;
}

bool link_stays_inside(const fs::path& entry_path, std::string_view target) {
  // Absolute targets are refused outright, whatever they point at.
  if (target.empty() || target.front() == '/') return false;
  // Resolve lexically from the link's own folder; ".." may climb only as far
  // as the root.
  std::vector<std::string> stack;
  // The link's folder seeds the stack. For entry "a/b/l" the stack is [a, b], so target "../../x"
  // pops both and stays inside, while "../../../x" finds the stack empty at the third ".." and is
  // refused.
  for (const auto& part : entry_path.parent_path()) {
    auto s = part.string();
    if (!s.empty() && s != ".") stack.push_back(s);
  }
  std::size_t start = 0;
  while (start <= target.size()) {
    auto slash = target.find('/', start);
    auto part = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
    } else if (!part.empty() && part != ".") {
      stack.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Only climbing above the root fails; what the resolved path names is not checked.
  return true;
}

Result<void> unpack_archive(const fs::path& archive_file, const fs::path& staging, const UnpackLimits& limits) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_filter_xz(in.get());
  archive_read_support_filter_zstd(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  // Reads in 64 KiB blocks. A missing or unreadable file fails here, before any output is made.
  if (archive_read_open_filename(in.get(), archive_file.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail("open the package archive: " + archive_text(in.get()));

  // Entries are written by absolute path under the staging folder, which
  // must itself be free of symbolic links for the secure-symlink check.
  std::error_code ec;
  // canonical needs the folder to exist, so a missing staging folder fails before any entry is
  // read.
  fs::path root = fs::canonical(staging, ec);
  if (ec) return fail("staging folder " + staging.string() + ": " + ec.message());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  // Permissions as packed (setuid/setgid refused below); never owners. No
  // extraction through a symbolic link, on top of the checks here.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);

  std::uint64_t total = 0, entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated. Only ARCHIVE_FAILED and ARCHIVE_FATAL, which sort below
    // ARCHIVE_WARN, abort.
    if (r < ARCHIVE_WARN) return fail("read the package archive: " + archive_text(in.get()));
    // Counted before any other check, so entry number max_entries + 1 fails whatever it holds.
    if (++entries > limits.max_entries) return fail("package archive has too many entries");

    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    auto rel = safe_entry_path(name);
    if (!rel) return std::unexpected(rel.error());

    // Checked ahead of the type, so a hard-link entry is refused even when it reports a regular
    // file.
    if (archive_entry_hardlink(entry)) return fail("archive entry that is a hard link refused: " + name);
    mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return fail("archive entry that is a device, FIFO or socket refused: " + name);
    mode_t perm = archive_entry_perm(entry);
    if (perm & (S_ISUID | S_ISGID)) return fail("archive entry with setuid or setgid bits refused: " + name);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*rel, target))
        return fail("archive entry that links outside the package refused: " + name);
    }
    if (type == AE_IFREG) {
      auto size = archive_entry_size(entry);
      // total never exceeds max_bytes, so the subtraction cannot wrap. With max_bytes 100 and
      // total 90, a 20-byte file exceeds the 10 left and fails. A negative size, meaning unknown,
      // fails too.
      if (size < 0 || static_cast<std::uint64_t>(size) > limits.max_bytes - total)
        return fail("package archive unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
      total += static_cast<std::uint64_t>(size);
    }
    // The root entry is counted and checked but not written, since the staging folder already
    // exists.
    if (rel->string() == ".") continue;  // the root itself

    auto dest = root / *rel;
    // The header now names root/rel, so the write handle's own dot-dot and symlink guards see the
    // full path.
    archive_entry_set_pathname(entry, dest.c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return fail("unpack " + name + ": " + archive_text(out.get()));
    if (type == AE_IFREG) {
      const void* buf = nullptr;
      std::size_t len = 0;
      la_int64_t offset = 0;
      std::uint64_t written = 0;
      for (;;) {
        int d = archive_read_data_block(in.get(), &buf, &len, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) return fail("read the package archive: " + archive_text(in.get()));
        written += len;
        // Stops a data stream longer than its header's size, which would otherwise slip past the
        // byte cap counted from headers.
        if (written > static_cast<std::uint64_t>(archive_entry_size(entry)))
          return fail("archive entry larger than its header says: " + name);
        if (archive_write_data_block(out.get(), buf, len, offset) < ARCHIVE_WARN)
          return fail("unpack " + name + ": " + archive_text(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return fail("unpack " + name + ": " + archive_text(out.get()));
  }
  // Closing the write handle applies deferred metadata such as directory times and permissions, so
  // a failure there also fails the unpack.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return fail("unpack: " + archive_text(out.get()));
  return {};
}

}  // namespace glimmora::update
