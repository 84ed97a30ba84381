#include "core/diagnostics/data_controls.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/paths.h"
#include "core/base/settings.h"
#include "core/content/presets.h"
#include "core/content/projects.h"
#include "core/net/file_digest.h"
#include "core/speech/voice_library.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"

namespace clipwise::diagnostics {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces an existing file. Binary mode keeps the bytes exact,
// and the temporary stream is closed at the end of the statement, so the file is complete when
// this returns.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry as Python's zipfile reads it: name (decoded as the archive declares it),
// compression method and the SHA-256 of the content, in archive order. testzip() checks every
// entry's CRC.
const char* kZipfileReader = R"(
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("bad entry: " + bad)
    print(json.dumps([[i.filename, i.compress_type, hashlib.sha256(z.read(i)).hexdigest()]
                      for i in z.infolist()], ensure_ascii=False))
)";

// Equality covers all three fields, so comparing two lists checks names, compression, content and
// order at once.
struct Entry {
    std::string name;
    int method = 0;
    std::string sha256;
    bool operator==(const Entry&) const = default;
};

// GoogleTest finds this operator through the namespace of Entry and prints readable entries when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
    return out << entry.name << " (" << entry.method << ", " << entry.sha256 << ")";
}

// Uses EXPECT and ADD_FAILURE because the ASSERT macros need a function returning void. Output
// that cannot be parsed gives an empty list, so callers assert the size before they index into it.
std::vector<Entry> read_with_zipfile(const fs::path& archive) {
    const auto result = test_support::run_python(kZipfileReader, {archive.string()});
    EXPECT_TRUE(result.succeeded()) << result.start_error << result.stderr_text;
    std::vector<Entry> entries;
    const auto parsed = json::parse(result.stdout_text);
    if (!parsed || !parsed->is_array()) {
        ADD_FAILURE() << "zipfile printed: " << result.stdout_text;
        return entries;
    }
    for (const auto& item : *parsed) {
        // The fields come in the order in which the script prints them: name, method, digest.
        entries.push_back(
            {item[0].get<std::string>(), item[1].get<int>(), item[2].get<std::string>()});
    }
    return entries;
}

// unzip -t unpacks every entry in memory and compares checksums without writing files.
void expect_unzip_accepts(const fs::path& archive) {
    const auto result = test_support::run_tool("unzip", {"-t", archive.string()});
    EXPECT_TRUE(result.succeeded())
        << result.start_error << result.stdout_text << result.stderr_text;
    EXPECT_NE(result.stdout_text.find("No errors detected"), std::string::npos)
        << result.stdout_text;
}

std::string sha256_of_file(const fs::path& path) {
    return net::sha256_hex(json::read_text_file(path).value());
}

// The number the zip format gives to the deflate method, which zipfile reports as compress_type.
constexpr int kDeflate = 8;

// A user-data folder as a long-used installation has it: the exported kinds of data beside
// everything that must stay out of the archive.
class DataControls : public ::testing::Test {
protected:
    fs::path data() const { return user_data_.path(); }

    void fill_user_data() {
        settings::Map map = settings::load_settings();
        map["quality"] = "Fast";
        ASSERT_TRUE(settings::save_settings(map));
        ASSERT_TRUE(settings::save_state("legal_acceptance", json::Json{{"accepted", true}}));
        ASSERT_TRUE(settings::save_state("remote_config_cache", json::Json{{"latest", "1.2"}}));
        write(data() / "app_state.json", "{}");

        content::Project project;
        project.id = "a1b2c3d4e5f6";
        project.name = "Grüße aus München";
        project_file_ = content::save_project(project);
        content::autosave(project);
        content::save_preset("Weekly show", content::default_settings());
        write(data() / "projects" / "clip.json", "clip");
        write(data() / "projects" / "clip.json.part", "partial");
        speech::remember_voice(speech::voice_library_path(), {"Diane", "m1", {0.6F, 0.8F}, ""});
        write(data() / "projects" / "old" / "nested" / "deep.json", "deep");

        // Never exported.
        write(data() / "models" / "whisper" / "small" / "model.bin", "weights");
        write(data() / "models" / "downloads" / "x.onnx.part", "partial");
        write(data() / "runtime" / "llama" / "llama-cli", "runner");
        write(data() / "temp" / "talk_16k.wav", "audio");
        write(data() / "exports" / "talk.srt", "subtitles");
        write(data() / "logs" / "clipwise.log", "log line");
        write(outside_.path() / "secret.txt", "outside");
        fs::create_symlink(outside_.path() / "secret.txt", data() / "projects" / "link.json");
        fs::create_symlink(outside_.path(), data() / "presets" / "linked-folder");
    }

    // Settings, projects and presets saved through the application's own functions end up below
    // this folder, which lets the tests mix such calls with plain writes.
    test_support::ScopedUserData user_data_;
    test_support::TempDir outside_;
    // Set by fill_user_data, because save_project chooses the file name.
    fs::path project_file_;
};

TEST_F(DataControls, ExportHoldsTheUsersDataAndNothingElse) {
    fill_user_data();
    const auto archive = export_local_app_data(default_export_archive_path());
    EXPECT_EQ(archive, data() / "exports" / "Corvane_Clipwise_App_Data.zip");
    expect_unzip_accepts(archive);

    const auto sha = [&](const fs::path& relative) { return sha256_of_file(data() / relative); };
    const std::string project_name = "app_data/projects/" + project_file_.filename().string();
    const std::vector<Entry> rest{
        {"app_data/settings.json", kDeflate, sha("settings.json")},
        {"app_data/legal_acceptance.json", kDeflate, sha("legal_acceptance.json")},
        {"app_data/voice_library.json", kDeflate, sha("voice_library.json")},
        {"app_data/remote_config_cache.json", kDeflate, sha("remote_config_cache.json")},
        {"app_data/app_state.json", kDeflate, sha("app_state.json")},
        {"app_data/projects/.autosave.json", kDeflate, sha("projects/.autosave.json")},
        {project_name, kDeflate, sha(fs::path("projects") / project_file_.filename())},
        {"app_data/projects/clip.json", kDeflate, sha("projects/clip.json")},
        {"app_data/projects/old/nested/deep.json", kDeflate, sha("projects/old/nested/deep.json")},
        {"app_data/presets/Weekly show.json", kDeflate, sha("presets/Weekly show.json")},
    };
    const auto entries = read_with_zipfile(archive);
    ASSERT_EQ(entries.size(), rest.size() + 1);
    EXPECT_EQ(entries[0].name, "EXPORT_MANIFEST.json");
    EXPECT_EQ(entries[0].method, kDeflate);
    EXPECT_EQ(std::vector<Entry>(entries.begin() + 1, entries.end()), rest);
    EXPECT_EQ(project_name, "app_data/projects/a1b2c3d4e5f6_Grüße aus München.cvcwproj.json");

    // The manifest, read back by the standard tool.
    const auto manifest =
        test_support::run_tool("unzip", {"-p", archive.string(), "EXPORT_MANIFEST.json"});
    ASSERT_TRUE(manifest.succeeded());
    const auto parsed = json::parse(manifest.stdout_text);
    ASSERT_TRUE(parsed && parsed->is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed->items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"exported_at", "source", "excludes"}));
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$)")
                    .match(QString::fromStdString((*parsed)["exported_at"].get<std::string>()))
                    .hasMatch());
    EXPECT_EQ((*parsed)["source"], "Corvane Clipwise local app data");
    EXPECT_EQ((*parsed)["excludes"],
              json::Json::array(
                  {"models and model caches", "runtime binaries", "temporary media", "exports"}));
    EXPECT_EQ(manifest.stdout_text, json::dump(*parsed));
}

TEST_F(DataControls, ExportWithoutFoldersCreatesTheDestinationAndReplacesAnOldArchive) {
    // Saves settings but no project or preset, so the archive must come out valid with just the
    // manifest and one file.
    ASSERT_TRUE(settings::save_settings(settings::load_settings()));
    const auto destination = outside_.path() / "new" / "folder" / "backup.zip";
    // Puts a file that is no zip archive in the way, so the later checks pass only if it was
    // replaced as a whole.
    write(destination, "an older archive");
    EXPECT_EQ(export_local_app_data(destination), destination);
    expect_unzip_accepts(destination);
    const auto entries = read_with_zipfile(destination);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "EXPORT_MANIFEST.json");
    EXPECT_EQ(entries[1], (Entry{"app_data/settings.json", kDeflate,
                                 sha256_of_file(data() / "settings.json")}));
    // Nothing is left beside it.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()),
        1);

    // A destination that cannot be written is an error with its message; the old archive stays.
    const auto blocked = outside_.path() / "blocked.zip";
    // A folder with something in it cannot be replaced by a file, so the export fails here
    // whatever rights the test runs with.
    fs::create_directories(blocked / "not-empty");
    EXPECT_THROW(export_local_app_data(blocked), DataControlError);
    EXPECT_TRUE(fs::is_directory(blocked / "not-empty"));
    // The two entries are "new" and "blocked.zip"; the failed export leaves no partial file beside
    // them.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_.path()), fs::directory_iterator()), 2);
}

// File names are not trusted: whatever they hold, every entry stays below "app_data" when
// unpacked, by python's zipfile or by unzip, on any system.
TEST_F(DataControls, ExportedNamesNeverLeadOutOfTheArchive) {
    // On Linux these are ordinary file names, backslashes included, so all of them can be created
    // directly in the projects folder. Other systems read some of them as parent folders or drive
    // letters. "a:b.json" and "a_b.json" are there as a pair: once the colon is replaced, both
    // want the same entry name.
    const std::vector<std::string> hostile{
        "..\\..\\..\\evil.json", "C:evil.json",  "a:b.json", "a_b.json",
        "ctl\x01name.json",      "bad\xff.json", "trail. ",  "x|y?.json"};
    for (const auto& name : hostile) {
        write(data() / "projects" / name, "content of " + name);
    }
    // One folder deeper, to show that names are cleaned below the first level as well.
    write(data() / "projects" / "sub" / "..\\up.json", "up");
    // The destination inside an exported folder does not export itself.
    const auto archive = export_local_app_data(data() / "projects" / "backup.zip");
    expect_unzip_accepts(archive);

    const auto entries = read_with_zipfile(archive);
    ASSERT_EQ(entries.size(), 1 + 9u);  // manifest, 8 hostile files, sub/..\up.json
    std::set<std::string> names;
    for (const auto& entry : entries) {
        names.insert(entry.name);
        if (entry.name == "EXPORT_MANIFEST.json") {
            continue;
        }
        const QString name = QString::fromStdString(entry.name);
        EXPECT_TRUE(name.startsWith("app_data/projects/")) << entry.name;
        // The prefix check above covers the start of the name; this covers separators, drive
        // letters, parent folders and control characters anywhere in it.
        EXPECT_FALSE(name.contains('\\') || name.contains(':') || name.contains("/../") ||
                     name.contains(QRegularExpression("[\\x00-\\x1f]")))
            << entry.name;
        EXPECT_EQ(entry.name.find("backup"), std::string::npos) << entry.name;
    }
    // The set drops duplicates, so the sizes agree only when no two entries share a name.
    EXPECT_EQ(names.size(), entries.size()) << "names must be unique";
    EXPECT_TRUE(names.count("app_data/projects/a_b.json"));
    // The second of the two clashing names gets a number, so neither file is lost.
    EXPECT_TRUE(names.count("app_data/projects/a_b (2).json"));
    // The byte 0xff is not valid UTF-8 and is stored as the replacement character.
    EXPECT_TRUE(names.count("app_data/projects/bad\uFFFD.json"));
    EXPECT_TRUE(names.count("app_data/projects/sub/.._up.json"));

    // Unpacked with the standard tool, everything lands inside the target folder.
    test_support::TempDir unpack;
    const auto target = unpack.path() / "target";
    const auto result =
        test_support::run_tool("unzip", {"-o", archive.string(), "-d", target.string()});
    ASSERT_TRUE(result.succeeded()) << result.stdout_text << result.stderr_text;
    int files = 0;
    // Walks the parent of the target folder, so a file unpacked one level too high would be found.
    for (const auto& item : fs::recursive_directory_iterator(unpack.path())) {
        // The slash matters: without it a neighbour such as "target2" would count as inside.
        const bool inside = item.path() == target ||
                            item.path().string().rfind(target.string() + "/", 0) == 0;
        EXPECT_TRUE(inside) << item.path();
        files += item.is_regular_file() ? 1 : 0;
    }
    // The manifest and the nine project files.
    EXPECT_EQ(files, 10);
}

TEST_F(DataControls, ClearingNetworkStateRemovesOnlyThoseFiles) {
    ASSERT_TRUE(settings::save_settings(settings::load_settings()));
    write(data() / "remote_config_cache.json", "{}");
    write(data() / "app_state.json", "{}");
    // Returns the names it removed, so the second call below, with nothing left to remove, returns
    // an empty list.
    EXPECT_EQ(clear_network_access_caches(),
              (std::vector<std::string>{"remote_config_cache.json", "app_state.json"}));
    EXPECT_FALSE(fs::exists(data() / "remote_config_cache.json"));
    EXPECT_FALSE(fs::exists(data() / "app_state.json"));
    EXPECT_TRUE(fs::exists(data() / "settings.json"));
    EXPECT_TRUE(clear_network_access_caches().empty());

    // Only regular files count: a folder of that name stays.
    fs::create_directories(data() / "app_state.json");
    write(data() / "remote_config_cache.json", "{}");
    EXPECT_EQ(clear_network_access_caches(), std::vector<std::string>{"remote_config_cache.json"});
    EXPECT_TRUE(fs::is_directory(data() / "app_state.json"));
}

TEST_F(DataControls, ResetEmptiesTheDataFolderAndTheNextStartIsAFirstRun) {
    fill_user_data();
    logging::configure_logging(/*include_console=*/false);
    logging::get_logger("clipwise").info("before the reset");
    ASSERT_TRUE(fs::exists(data() / "logs" / "clipwise.log"));

    EXPECT_EQ(reset_application_data(),
              (std::vector<std::string>{
                  "app_state.json", "exports", "legal_acceptance.json", "logs", "models", "presets",
                  "projects", "remote_config_cache.json", "runtime", "settings.json", "temp",
                  "voice_library.json"}));
    // The log is closed: logging on writes no file into the emptied folder.
    logging::get_logger("clipwise").info("after the reset");
    EXPECT_TRUE(fs::is_empty(data()));
    EXPECT_TRUE(fs::exists(outside_.path() / "secret.txt"));

    const auto loaded = settings::load_settings();
    EXPECT_EQ(loaded, settings::default_settings(settings::current_locations()));
    EXPECT_TRUE(settings::load_state("legal_acceptance").empty());
    EXPECT_TRUE(content::list_projects().empty());
    EXPECT_FALSE(content::has_recovery());
}

TEST_F(DataControls, ResetLeavesALinkToElsewhereAndItsTarget) {
    write(data() / "settings.json", "{}");
    write(outside_.path() / "keep" / "file.txt", "kept");
    fs::create_symlink(outside_.path() / "keep", data() / "elsewhere");
    fs::create_symlink(outside_.path() / "keep" / "file.txt", data() / "file-link");
    // Links directly in the data folder are neither removed nor reported, whether they lead to a
    // folder or to a file.
    EXPECT_EQ(reset_application_data(), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(fs::is_symlink(data() / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(data() / "file-link"));
    EXPECT_EQ(json::read_text_file(outside_.path() / "keep" / "file.txt"), "kept");
}

TEST_F(DataControls, ClearingTempCountsTheEntriesAndFollowsNoLink) {
    // With nothing to clear the count is 0, and the temp folder exists afterwards.
    EXPECT_EQ(clear_temp_files(), 0);
    EXPECT_TRUE(fs::is_directory(data() / "temp"));
    write(data() / "temp" / "talk_16k.wav", "audio");
    write(data() / "temp" / "dQw4w9WgXcQ.m4a", "audio");
    write(data() / "temp" / "installer" / "deep" / "setup.exe", "installer");
    write(outside_.path() / "mine.txt", "not temp");
    fs::create_symlink(outside_.path(), data() / "temp" / "link");
    // Counts direct entries of temp: two audio files, the link, and the installer folder once,
    // however much it holds.
    EXPECT_EQ(clear_temp_files(), 4);
    EXPECT_TRUE(fs::is_empty(data() / "temp"));
    EXPECT_TRUE(fs::exists(outside_.path() / "mine.txt"));
}

TEST_F(DataControls, ClearingLogsCountsTheLogFiles) {
    write(data() / "logs" / "clipwise.log", "a");
    write(data() / "logs" / "clipwise.log.1", "b");
    write(data() / "logs" / "other.txt", "c");
    // The current log and the numbered one count; other.txt is no log by its name and stays.
    EXPECT_EQ(clear_application_logs(), 2);
    EXPECT_FALSE(fs::exists(data() / "logs" / "clipwise.log"));
    EXPECT_TRUE(fs::exists(data() / "logs" / "other.txt"));
    EXPECT_EQ(clear_application_logs(), 0);
}

}  // namespace
}  // namespace clipwise::diagnostics
