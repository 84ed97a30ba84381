// Runner archives under folder and entry names outside the system code page: the archive is
// opened by its wide name, and entries land under their own names.
#include "core/generation/runner_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/base/path_text.h"
#include "core/net/setup_errors.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;

// Writes a ZIP archive of (UTF-8 name, content) entries to `path`.
void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& files) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_set_options(writer, "hdrcharset=UTF-8");
    ASSERT_EQ(archive_write_open_filename_w(writer, path.c_str()), ARCHIVE_OK)
        << archive_error_string(writer);
    for (const auto& [name, content] : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_copy_pathname_w(entry, paths::from_utf8(name).wstring().c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
        archive_write_data(writer, content.data(), content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowsRunnerArchive, ExtractsUnderWideFolderAndEntryNames) {
    test_support::TempDir dir;
    const fs::path user = dir.path() / paths::from_utf8("Zoë 東京") / "runtime";
    fs::create_directories(user / "downloads");
    const fs::path zip = user / "downloads" / paths::from_utf8("llama ü.zip");
    const std::string folder = "llama-b9888-bin-win-cpu-x64";
    write_zip(zip, {{folder + "/llama-cli.exe", "MZ runner"},
                    {folder + "/ggml.dll", "MZ library"},
                    {folder + "/Lizenz für 東京.txt", "licence text"}});
    ASSERT_TRUE(fs::is_regular_file(zip));

    const fs::path destination = user / "llama.installing-0a1b2c3d";
    const fs::path payload = extract_runner_archive(zip, destination);
    EXPECT_EQ(payload, fs::canonical(destination) / folder);
    EXPECT_EQ(read_file(payload / "llama-cli.exe"), "MZ runner");
    EXPECT_EQ(read_file(payload / paths::from_utf8("Lizenz für 東京.txt")), "licence text");
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(payload)) {
        names.push_back(paths::to_utf8(item.path().filename()));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"Lizenz für 東京.txt", "ggml.dll", "llama-cli.exe"}));
}

TEST(WindowsRunnerArchive, RefusesEntriesThatNameAPlaceOutsideTheFolder) {
    for (const std::string name :
         {"..\\escaped.txt", "sub\\..\\..\\escaped.txt", "C:\\escaped.txt", "C:escaped.txt",
          "\\\\server\\share\\escaped.txt", "\\escaped.txt"}) {
        SCOPED_TRACE(name);
        test_support::TempDir dir;
        const fs::path zip = dir.path() / "runner.zip";
        write_zip(zip, {{"llama-cli.exe", "MZ"}, {name, "outside"}});
        const fs::path destination = dir.path() / "inside" / "llama.installing-00000000";
        try {
            extract_runner_archive(zip, destination);
            ADD_FAILURE() << "extracted";
        } catch (const net::VerificationError& error) {
            EXPECT_STREQ(error.what(), "Runner archive contains an unsafe path.");
        }
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
        EXPECT_FALSE(fs::exists(dir.path() / "inside" / "escaped.txt"));
    }
}

}  // namespace
}  // namespace clipwise::generation
