/*
 * Writes test archives with libarchive from a list of described entries, and lists an unpacked
 * folder for comparison. The two public writers differ only in the format and filter they set;
 * write_entries then opens the file, adds the entries in the given order and closes it.
 */
#include "test_support/tar_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <stdexcept>

namespace clipwise::test_support {

namespace {

// Takes over out and frees it, also when opening fails. The caller must have set format and filter
// beforehand.
void write_entries(struct archive* out, const std::filesystem::path& path,
                   const std::vector<TarEntry>& entries) {
    if (archive_write_open_filename(out, path.string().c_str()) != ARCHIVE_OK) {
        archive_write_free(out);
        throw std::runtime_error("cannot create " + path.string());
    }
    // One shared 1 MiB block supplies the zero-filled entries, so a huge file needs no buffer of
    // its own size.
    const std::string zero_block(1 << 20, '\0');
    for (const auto& item : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, item.executable ? 0755 : 0644);
        switch (item.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The header goes out before the content, so the size must already match what is
                // written below. A nonzero zero_bytes wins over data.
                archive_entry_set_size(
                    entry, static_cast<la_int64_t>(
                               item.zero_bytes ? item.zero_bytes
                                               : static_cast<std::int64_t>(item.data.size())));
                break;
            case TarEntry::Kind::Directory:
                archive_entry_set_filetype(entry, AE_IFDIR);
                // Replaces the 0644 set above; a directory needs its execute bits to be entered.
                archive_entry_set_perm(entry, 0755);
                break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.link_target.c_str());
                break;
            case TarEntry::Kind::Hardlink:
                // The link target is what makes this a hard link; like a symlink or directory it
                // gets no content.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.link_target.c_str());
                break;
        }
        archive_write_header(out, entry);
        if (item.kind == TarEntry::Kind::File) {
            // For 2.5 MiB this writes 1 MiB, 1 MiB and 0.5 MiB.
            for (std::int64_t left = item.zero_bytes; left > 0;) {
                const auto chunk = std::min<std::int64_t>(left, zero_block.size());
                archive_write_data(out, zero_block.data(), static_cast<std::size_t>(chunk));
                left -= chunk;
            }
            if (!item.zero_bytes && !item.data.empty()) {
                archive_write_data(out, item.data.data(), item.data.size());
            }
        }
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
}

}  // namespace

void write_tar_bz2(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
    struct archive* out = archive_write_new();
    archive_write_add_filter_bzip2(out);
    archive_write_set_format_pax_restricted(out);
    write_entries(out, path, entries);
}

void write_zip(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
    struct archive* out = archive_write_new();
    archive_write_set_format_zip(out);
    write_entries(out, path, entries);
}

std::vector<std::string> list_tree(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        found.push_back(entry.path().lexically_relative(dir).generic_string());
    }
    // Directory iteration has no fixed order, so sorting makes the list comparable. Directories
    // are listed too.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace clipwise::test_support
