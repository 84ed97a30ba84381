#include "core/base/archive_file.h"

#include <archive.h>
#include <archive_entry.h>

namespace clipwise::archive_file {

int open_for_reading(struct archive* handle, const std::filesystem::path& path,
                     std::size_t block_bytes) {
    return archive_read_open_filename(handle, path.c_str(), block_bytes);
}

std::string entry_name(struct archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    return name != nullptr ? std::string(name) : std::string();
}

}  // namespace clipwise::archive_file
