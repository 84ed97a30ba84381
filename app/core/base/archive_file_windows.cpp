/*
 * Opens an archive through libarchive's wide-character call, handing over the path's native wide
 * text without conversion.
 */
#include "core/base/archive_file.h"

#include <archive.h>

namespace clipwise::archive_file {

int open_for_reading(struct archive* handle, const std::filesystem::path& path,
                     std::size_t block_bytes) {
    return archive_read_open_filename_w(handle, path.c_str(), block_bytes);
}

}  // namespace clipwise::archive_file
