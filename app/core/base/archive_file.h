#pragma once

// Opening an archive file for libarchive by its path, on every platform.

#include <cstddef>
#include <filesystem>
#include <string>

struct archive;
struct archive_entry;

namespace clipwise::archive_file {

// archive_read_open_filename for `path`; returns libarchive's status. libarchive reads a narrow
// file name in the system's code page, which on Windows cannot name every user folder, so there
// the wide-character call opens the file.
int open_for_reading(struct archive* handle, const std::filesystem::path& path,
                     std::size_t block_bytes);

// The entry's name as UTF-8 text; empty when it has none. On Windows libarchive's narrow name
// is in the system's code page, which cannot hold every name a ZIP stores (it has none at all
// for those), so there the wide name is read.
std::string entry_name(struct archive_entry* entry);

}  // namespace clipwise::archive_file
