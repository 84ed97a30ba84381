/*
 * Exercises the settings store against real files in a user-data folder that belongs to the
 * running test. Most tests either write raw bytes to the settings file and check what load() or
 * get() makes of them, or save through the store and read the file back with the json helpers.
 * Loading lays stored keys over the built-in defaults, so a file that cannot be used shows up as
 * exactly the defaults. The fixture's store takes its locations once, when it is built, while the
 * default export folder is looked up again at the call.
 */
#include "core/base/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/base/errors.h"
#include "test_support/temp_dir.h"

namespace clipwise::settings {
namespace {

// Binary mode puts the bytes on disk unchanged, byte-order marks included. The stream is a
// temporary, so the file is closed, and its content complete, when the statement ends. Existing
// content is replaced.
void write_raw(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The order of the members matters: user_data must be built first, because the initialiser of
// store calls current_locations(), which has to find the test's own folder. GoogleTest builds a
// new fixture for each test, so each one starts without a settings file.
class SettingsTest : public ::testing::Test {
protected:
    test_support::ScopedUserData user_data;
    Store store{current_locations()};
    std::filesystem::path file() const { return store.locations().settings_file; }
};

// The map is compared as compact text (indent -1) rather than as a map, so that the order of the
// keys is checked too. The export path is pasted in unescaped, which works as long as it holds no
// character that JSON must escape.
TEST_F(SettingsTest, DefaultsInTableOrder) {
    EXPECT_EQ(file(), user_data.path() / "settings.json");
    const Map map = store.load();
    const std::string exports = (user_data.path() / "exports").string();
    EXPECT_EQ(json::dump(map, -1),
              R"({"language":"en","quality":"Balanced","transcription_language":"Auto Detect",)"
              R"("diarization":false,"speaker_mode":"off","max_speakers":2,)"
              R"("advanced_diarization_fallback":true,"device_mode":"auto","compute_type":"Auto",)"
              R"("batch_size":0,"cpu_threads":0,)"
              R"("local_ai_device_mode":"auto","local_ai_model_id":"qwen3-4b","models_folder":"",)"
              R"("pro_mode":false,"last_export_dir":")" +
                  exports + "\"}");
    // Loading only reads: the defaults must not be written to disk as a side effect.
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsTest, BrokenFilesLeaveDefaults) {
    // Two kinds of broken file are mixed here: text that is not JSON (empty or cut off, once
    // behind a byte-order mark) and valid JSON whose top level is not an object (array, string,
    // null).
    for (const std::string bytes : {"", "{\"quality\": \"Fast\"", "[\"quality\"]", "\"Fast\"",
                                    "\xEF\xBB\xBF{\"quality\": 1", "null"}) {
        write_raw(file(), bytes);
        EXPECT_EQ(store.load(), default_settings(store.locations())) << bytes;
    }
}

// A settings file nested far deeper than any reader follows used to crash every start in the
// first copy of its value; now it reads as no settings, like any other broken file.
TEST_F(SettingsTest, DeeplyNestedFileLeavesDefaults) {
    // 513 arrays inside the outer object make 514 levels, just over the limit of 512 that the
    // set-aside message names; 55000 lies far above it.
    for (const std::size_t depth : {std::size_t{513}, std::size_t{55000}}) {
        write_raw(file(),
                  "{\"quality\": " + std::string(depth, '[') + std::string(depth, ']') + "}");
        EXPECT_EQ(store.load(), default_settings(store.locations())) << depth;
        EXPECT_EQ(store.get("quality"), "Balanced") << depth;
    }
}

// At a windowed start a file that does not read is moved aside before anything can save the
// defaults over it, and the user is told why, where it went, and that the defaults apply.
TEST_F(SettingsTest, UnreadableFileIsKeptAsideWithAMessage) {
    const std::string deep =
        "{\"quality\": " + std::string(55000, '[') + std::string(55000, ']') + "}";
    // The reason is the text expected between the brackets of the message; it also labels the
    // trace when a case fails.
    struct Case {
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {deep, "it is nested more than 512 levels deep"},
        {"{\"quality\": \"Fast\"", "it is not valid JSON"},
        {"", "it is not valid JSON"},
        {"[\"quality\"]", "it does not hold a JSON object"},
    };
    const auto folder = user_data.path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        write_raw(file(), c.bytes);
        const auto message = set_aside_unreadable_settings(store.locations());
        // This has to be an ASSERT, since the next line dereferences the message.
        ASSERT_TRUE(message);
        EXPECT_EQ(*message, "The settings file " + file().string() + " could not be read (" +
                                c.reason +
                                "), so Clipwise starts with the default settings. The file was "
                                "kept as settings.broken.json in the same folder.");
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_EQ(json::read_text_file(folder / "settings.broken.json").value_or("<none>"),
                  c.bytes);
        EXPECT_EQ(store.load(), default_settings(store.locations()));
        // Each case must free the name again. Otherwise the next file would be kept as
        // settings.broken-2.json and the exact message above would not match.
        std::filesystem::remove(folder / "settings.broken.json");
    }

    // An earlier copy is kept too: the next one takes the next free name.
    write_raw(folder / "settings.broken.json", "first");
    // With the plain name and number 2 taken, the third file has to get number 3. There is no
    // number 1: the unnumbered name counts as the first.
    write_raw(folder / "settings.broken-2.json", "second");
    write_raw(file(), "third");
    const auto message = set_aside_unreadable_settings(store.locations());
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("kept as settings.broken-3.json"), std::string::npos) << *message;
    EXPECT_EQ(json::read_text_file(folder / "settings.broken.json").value_or("<none>"), "first");
    EXPECT_EQ(json::read_text_file(folder / "settings.broken-3.json").value_or("<none>"), "third");

    // A missing file and a file that reads are left alone.
    EXPECT_FALSE(set_aside_unreadable_settings(store.locations()));
    write_raw(file(), "{\"quality\": \"Fast\"}");
    EXPECT_FALSE(set_aside_unreadable_settings(store.locations()));
    // Loading the stored value shows that the readable file is still in its place.
    EXPECT_EQ(store.load()["quality"], "Fast");
}

// Covers a whole cycle of load and save: the byte-order mark is accepted on reading but not
// written back, and a key unknown to the defaults passes through unharmed, so saving does not lose
// it.
TEST_F(SettingsTest, StoredKeysOverlayDefaultsAndSurviveSaving) {
    write_raw(file(), "\xEF\xBB\xBF{\"quality\": \"Fast\", \"future_key\": [1, \"Grüße\"]}");
    Map map = store.load();
    EXPECT_EQ(map["quality"], "Fast");
    EXPECT_EQ(map["speaker_mode"], "off");
    ASSERT_TRUE(store.save(map));
    const auto written = *json::read_text_file(file());
    EXPECT_EQ(written.substr(0, 3), "{\n ");  // no byte-order mark, two-space form
    const Map back = json::read_object_file(file());
    // "quality" replaces a default and adds no entry; only "future_key" is extra, so the 16
    // defaults become 17 keys.
    EXPECT_EQ(back.size(), default_settings(store.locations()).size() + 1);
    EXPECT_EQ(back["future_key"], json::Json::parse(R"([1, "Grüße"])"));
    EXPECT_NE(written.find("Grüße"), std::string::npos);  // non-ASCII kept as is
}

// The code must match exactly: "zh" is accepted but "ZH" is not. A value of the wrong type, such
// as 3, falls back in the same way instead of failing the load.
TEST_F(SettingsTest, UnsupportedInterfaceLanguageFallsBackToEnglish) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"language": "fr"})", "en"}, {R"({"language": "de"})", "de"},
        {R"({"language": "ZH"})", "en"}, {R"({"language": 3})", "en"},
        {R"({"language": "zh"})", "zh"}, {R"({"language": "ru"})", "ru"},
    };
    for (const auto& [stored, expected] : cases) {
        write_raw(file(), stored);
        EXPECT_EQ(store.load()["language"], expected) << stored;
    }
}

// The caller's fallback counts only for a key that is neither stored nor built in. So 7 is ignored
// for "max_speakers", whose default is 2, while "no_such_key" gives the fallback.
TEST_F(SettingsTest, GetAndSet) {
    EXPECT_EQ(store.get("max_speakers", 7), 2);  // built-in default beats the caller's
    EXPECT_EQ(store.get("no_such_key", "fallback"), "fallback");
    ASSERT_TRUE(store.set("max_speakers", 4));
    ASSERT_TRUE(store.set("pro_mode", true));
    // The second set() must not undo the first: each call changes one key and keeps what is
    // already stored.
    EXPECT_EQ(store.get("max_speakers"), 4);
    const Map map = json::read_object_file(file());
    EXPECT_EQ(map["pro_mode"], true);
    EXPECT_EQ(map["quality"], "Balanced");  // the whole merged map is written
}

TEST_F(SettingsTest, FailedWriteIsReportedByResultOnlyAndKeepsOldFile) {
    // This first write must succeed, because the blocked store below relies on file() being a
    // regular file. No folder can be made at that path, so each write through that store has to
    // fail.
    ASSERT_TRUE(store.set("quality", "Fast"));
    const Store blocked(Locations{file() / "settings.json", ""});  // below a regular file
    EXPECT_FALSE(blocked.save(store.load()));
    EXPECT_FALSE(blocked.set("quality", "High Quality"));
    EXPECT_EQ(store.get("quality"), "Fast");
}

// Asking for the export folder also creates it, along with missing parents, so a caller can write
// there at once.
TEST_F(SettingsTest, ExportFolderChoice) {
    const auto exports = user_data.path() / "exports";
    EXPECT_EQ(store.export_output_dir(), exports);
    EXPECT_TRUE(std::filesystem::is_directory(exports));

    test_support::TempDir custom;
    Map map = store.load();
    // The blanks around the path are trimmed before use, and neither "a" nor "b" exists yet.
    map["last_export_dir"] = "  " + (custom.path() / "a" / "b").string() + " ";
    EXPECT_EQ(store.export_output_dir(map), custom.path() / "a" / "b");
    EXPECT_TRUE(std::filesystem::is_directory(custom.path() / "a" / "b"));

    // A value of blanks only counts as not set and leads to the default folder.
    map["last_export_dir"] = " ";
    EXPECT_EQ(store.export_output_dir(map), exports);

    // A stored value equal to the start-up default follows the user-data folder when it moves.
    ASSERT_TRUE(store.set("last_export_dir", store.locations().default_export_dir));
    // From here on the current user-data folder is a new one, while store still reads the old
    // settings file. The path stored there equals the old default, so it is taken as "no choice
    // made" and the new default is returned.
    test_support::ScopedUserData moved;
    EXPECT_EQ(store.export_output_dir(), moved.path() / "exports");
}

// A regular file stands where a parent folder is needed. Unlike a failed save, which returns
// false, this throws, since there is no folder to return.
TEST_F(SettingsTest, ExportFolderThatCannotBeCreatedIsAnError) {
    write_raw(user_data.path() / "blocker", "x");
    Map map = store.load();
    map["last_export_dir"] = (user_data.path() / "blocker" / "exports").string();
    EXPECT_THROW(store.export_output_dir(map), Error);
}

TEST_F(SettingsTest, FreeFunctionsFollowTheUserDataFolder) {
    ASSERT_TRUE(set_setting("quality", "Fast"));
    EXPECT_EQ(json::read_object_file(user_data.path() / "settings.json")["quality"], "Fast");
    EXPECT_EQ(get_setting("quality"), "Fast");
    EXPECT_EQ(load_settings()["quality"], "Fast");
}

// A missing state file reads as an empty object and is not created by the reading. The saved form
// is exact: two-space indent and no line break at the end.
TEST_F(SettingsTest, StateFiles) {
    EXPECT_EQ(load_state("legal_acceptance"), Map::object());
    EXPECT_FALSE(std::filesystem::exists(user_data.path() / "legal_acceptance.json"));

    Map state = Map::object();
    state["accepted"] = true;
    state["version"] = "2026-07";
    ASSERT_TRUE(save_state("legal_acceptance", state));
    EXPECT_EQ(*json::read_text_file(user_data.path() / "legal_acceptance.json"),
              "{\n  \"accepted\": true,\n  \"version\": \"2026-07\"\n}");
    EXPECT_EQ(load_state("legal_acceptance"), state);

    // Valid JSON that is no object, cut-off JSON and an empty file all read like a missing file.
    for (const std::string bytes : {"[1]", "{broken", ""}) {
        write_raw(user_data.path() / "remote_config_cache.json", bytes);
        EXPECT_EQ(load_state("remote_config_cache"), Map::object()) << bytes;
    }
}

// A reader on another thread must never see a half-written settings file: every load has to
// find one of the two complete versions the writer alternates between.
TEST_F(SettingsTest, ConcurrentReaderNeverSeesHalfWrittenFile) {
    Map version_a = store.load();
    version_a["quality"] = "Fast";
    // Large contents of different lengths make each write take longer, which gives the reader a
    // better chance to catch an incomplete file if one were ever visible.
    version_a["padding"] = std::string(256 * 1024, 'a');
    Map version_b = version_a;
    version_b["quality"] = "High Quality";
    version_b["padding"] = std::string(300 * 1024, 'b');
    // The reader must find a complete version from its first read; without a file it would get
    // "Balanced" and count that as torn.
    ASSERT_TRUE(store.save(version_a));

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            const auto quality = store.get("quality");
            // A half-written file would not parse and would read as the defaults, so its quality
            // would be "Balanced". Neither version uses that value, which is what makes a torn
            // read show.
            if (quality != "Fast" && quality != "High Quality") {
                ++torn;
            }
            ++reads;
        }
    });
    for (int i = 0; i < 60; ++i) {
        // Turn 0 writes version_b over the version_a saved above, so each save changes the
        // content.
        ASSERT_TRUE(store.save(i % 2 ? version_a : version_b));
    }
    stop = true;
    reader.join();
    // Without at least one read, a torn count of 0 would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace clipwise::settings
