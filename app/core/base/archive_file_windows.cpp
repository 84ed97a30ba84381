#include "core/base/archive_file.h"

#include <archive.h>
#include <archive_entry.h>

#include "core/base/path_text.h"

namespace clipwise::archive_file {

int open_for_reading(struct archive* handle, const std::filesystem::path& path,
                     std::size_t block_bytes) {
    return archive_read_open_filename_w(handle, path.c_str(), block_bytes);
}

std::string entry_name(struct archive_entry* entry) {
    const wchar_t* name = archive_entry_pathname_w(entry);
    return name != nullptr ? paths::to_utf8(std::filesystem::path(name)) : std::string();
}

}  // namespace clipwise::archive_file
