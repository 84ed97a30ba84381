#pragma once

// Opening an archive file for libarchive by its path, on every platform.

#include <cstddef>
#include <filesystem>

struct archive;

namespace clipwise::archive_file {

// archive_read_open_filename for `path`; returns libarchive's status. libarchive reads a narrow
// file name in the system's code page, which on Windows cannot name every user folder, so there
// the wide-character call opens the file.
int open_for_reading(struct archive* handle, const std::filesystem::path& path,
                     std::size_t block_bytes);

}  // namespace clipwise::archive_file
