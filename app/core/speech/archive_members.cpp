#include "core/speech/archive_members.h"

#include <archive.h>
#include <archive_entry.h>

#include <QCryptographicHash>

#include <fstream>
#include <memory>

#include "core/base/archive_file.h"
#include "core/base/path_text.h"

namespace clipwise::speech {

namespace {

constexpr std::size_t kBlockBytes = 1024 * 1024;

struct ArchiveCloser {
    void operator()(struct archive* handle) const { archive_read_free(handle); }
};

[[noreturn]] void unreadable() {
    throw ArchiveMemberError("Could not read the diarization archive.");
}

void copy_member(struct archive* handle, const ArchiveMember& member) {
    std::ofstream out(member.target, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw FileWriteError("Could not write " + paths::to_utf8(member.target.filename()) + ".");
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> block(kBlockBytes);
    std::int64_t copied = 0;
    // The result of the removal is ignored, so the caller sees the original failure.
    auto discard = [&] {
        out.close();
        std::error_code ec;
        std::filesystem::remove(member.target, ec);
    };
    for (;;) {
        const la_ssize_t got = archive_read_data(handle, block.data(), block.size());
        if (got == 0) {
            break;
        }
        // Tested before the write, so the target never grows past the expected size. Negative
        // results include libarchive warnings, which are treated as unreadable data here.
        if (got < 0 || copied + got > member.size) {
            discard();
            unreadable();
        }
        out.write(block.data(), got);
        hash.addData(QByteArrayView(block.data(), static_cast<qsizetype>(got)));
        copied += got;
    }
    out.close();
    // Write errors inside the loop are not tested there; the stream remembers them, and they show
    // up here together with a failed final flush.
    if (!out) {
        discard();
        throw FileWriteError("Could not write " + paths::to_utf8(member.target.filename()) + ".");
    }
    if (copied != member.size) {
        discard();
        unreadable();
    }
    // toHex gives lowercase and nothing is converted, so an expected digest in uppercase would not
    // match.
    if (hash.result().toHex().toStdString() != member.sha256) {
        discard();
        throw ArchiveMemberError("Extracted diarization model failed SHA-256 verification.");
    }
}

}  // namespace

void extract_verified_members(const std::filesystem::path& archive,
                              const std::vector<ArchiveMember>& members) {
    std::unique_ptr<struct archive, ArchiveCloser> handle(archive_read_new());
    if (!handle) {
        unreadable();
    }
    // A bzip2-compressed tar archive and nothing else.
    archive_read_support_filter_bzip2(handle.get());
    archive_read_support_format_tar(handle.get());
    if (archive_file::open_for_reading(handle.get(), archive, kBlockBytes) != ARCHIVE_OK) {
        unreadable();
    }

    std::vector<bool> done(members.size(), false);
    std::size_t remaining = members.size();
    while (remaining > 0) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(handle.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status < ARCHIVE_WARN) {
            unreadable();
        }
        // A folder's name is stored with a trailing slash; it is still that member's name.
        std::string name = archive_file::entry_name(entry);
        if (name.empty()) {
            continue;
        }
        while (name.size() > 1 && name.back() == '/') {
            name.pop_back();
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (done[i] || members[i].name != name) {
                continue;
            }
            if (archive_entry_filetype(entry) != AE_IFREG || !archive_entry_size_is_set(entry) ||
                archive_entry_size(entry) != members[i].size) {
                throw ArchiveMemberError("Diarization archive member has an unexpected size.");
            }
            copy_member(handle.get(), members[i]);
            done[i] = true;
            --remaining;
            break;
        }
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!done[i]) {
            throw ArchiveMemberError("Diarization archive is missing " + members[i].name + ".");
        }
    }
}

}  // namespace clipwise::speech
