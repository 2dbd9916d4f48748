// Release and server archives made in memory for tests, entries exactly as given (names are not cleaned, so a
// test can build an archive that tries to climb out of its folder).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qov::testing {

struct ArchiveEntry {
  ArchiveEntry(std::string n, std::string c = "", unsigned m = 0644, unsigned t = AE_IFREG, std::string l = "")
      : name(std::move(n)), content(std::move(c)), mode(m), type(t), link(std::move(l)) {}
  std::string name;
  std::string content;
  unsigned mode;
  unsigned type;     // AE_IFREG, AE_IFDIR or AE_IFLNK
  std::string link;  // the target of a symbolic link
  // A sparse file: its full size and the (offset, length) regions that hold data; `content` is the file's bytes
  // from its start to the end of its last region (the writer leaves out the holes).
  long long sparse_size = -1;
  std::vector<std::pair<long long, long long>> regions;
};

inline ArchiveEntry sparse_entry(std::string name, long long size, std::vector<std::pair<long long, long long>> regions,
                                 std::string content) {
  ArchiveEntry e(std::move(name), std::move(content));
  e.sparse_size = size;
  e.regions = std::move(regions);
  return e;
}

// The bytes of a "tar.gz" (pax tar, gzip) or "zip" archive holding exactly these entries.
inline std::string archive_of(std::string_view kind, const std::vector<ArchiveEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  if (kind == "zip") {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_set_bytes_in_last_block(a, 1);
  auto append = [](struct archive*, void* user, const void* data, size_t size) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  archive_write_open(a, &out, nullptr, append, nullptr);
  for (const auto& e : entries) {
    struct archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.name.c_str());
    archive_entry_set_filetype(ae, e.type);
    archive_entry_set_perm(ae, e.mode);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(ae, e.link.c_str());
    archive_entry_set_size(ae, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
    if (e.sparse_size >= 0) {
      archive_entry_set_size(ae, e.sparse_size);
      for (const auto& [off, len] : e.regions) archive_entry_sparse_add_entry(ae, off, len);
    }
    archive_write_header(a, ae);
    if (e.type == AE_IFREG && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace qov::testing
