#pragma once

// Writes bzip2-compressed tar archives and ZIP archives for the tests, hostile ones included
// (absolute names, "..", links, members of any size).

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace clipwise::test_support {

struct TarEntry {
    enum class Kind { File, Directory, Symlink, Hardlink };
    std::string name;
    std::string data;  // the content of a file
    Kind kind = Kind::File;
    std::string link_target;
    std::int64_t zero_bytes = 0;  // a file of this many zero bytes instead of `data`
    bool executable = false;      // stored with mode 0755 instead of 0644

    static TarEntry file(std::string name, std::string data) {
        return {std::move(name), std::move(data), Kind::File, {}};
    }
    static TarEntry directory(std::string name) {
        return {std::move(name), {}, Kind::Directory, {}};
    }
    static TarEntry symlink(std::string name, std::string target) {
        return {std::move(name), {}, Kind::Symlink, std::move(target)};
    }
    static TarEntry hardlink(std::string name, std::string target) {
        return {std::move(name), {}, Kind::Hardlink, std::move(target)};
    }
    static TarEntry program(std::string name, std::string data) {
        return {std::move(name), std::move(data), Kind::File, {}, 0, true};
    }
    // A large file written in blocks, so that no test holds it in memory.
    static TarEntry zeros(std::string name, std::int64_t size) {
        return {std::move(name), {}, Kind::File, {}, size};
    }
};

// A named test archive and the message that working on it is expected to end with.
struct ArchiveCase {
    const char* name;
    std::vector<TarEntry> entries;
    std::string expected;
};

void write_tar_bz2(const std::filesystem::path& path, const std::vector<TarEntry>& entries);
// The same entries as a ZIP archive (links stored with their Unix file type, as ZIP tools do).
void write_zip(const std::filesystem::path& path, const std::vector<TarEntry>& entries);

// Every file and folder below `dir`, relative to it, sorted.
std::vector<std::string> list_tree(const std::filesystem::path& dir);

}  // namespace clipwise::test_support
