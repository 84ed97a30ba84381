#include "core/base/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/base/errors.h"
#include "test_support/temp_dir.h"

namespace clipwise::settings {
namespace {

void write_raw(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class SettingsTest : public ::testing::Test {
protected:
    test_support::ScopedUserData user_data;
    Store store{current_locations()};
    std::filesystem::path file() const { return store.locations().settings_file; }
};

TEST_F(SettingsTest, DefaultsInTableOrder) {
    EXPECT_EQ(file(), user_data.path() / "settings.json");
    const Map map = store.load();
    const std::string exports = (user_data.path() / "exports").string();
    EXPECT_EQ(json::dump(map, -1),
              R"({"language":"en","quality":"Balanced","transcription_language":"Auto Detect",)"
              R"("diarization":false,"speaker_mode":"off","max_speakers":2,)"
              R"("advanced_diarization_fallback":true,"device_mode":"auto","compute_type":"Auto",)"
              R"("batch_size":8,"cpu_threads":0,)"
              R"("local_ai_device_mode":"auto","local_ai_model_id":"qwen3-4b","models_folder":"",)"
              R"("pro_mode":false,"last_export_dir":")" +
                  exports + "\"}");
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsTest, BrokenFilesLeaveDefaults) {
    for (const std::string bytes : {"", "{\"quality\": \"Fast\"", "[\"quality\"]", "\"Fast\"",
                                    "\xEF\xBB\xBF{\"quality\": 1", "null"}) {
        write_raw(file(), bytes);
        EXPECT_EQ(store.load(), default_settings(store.locations())) << bytes;
    }
}

TEST_F(SettingsTest, StoredKeysOverlayDefaultsAndSurviveSaving) {
    write_raw(file(), "\xEF\xBB\xBF{\"quality\": \"Fast\", \"future_key\": [1, \"Grüße\"]}");
    Map map = store.load();
    EXPECT_EQ(map["quality"], "Fast");
    EXPECT_EQ(map["speaker_mode"], "off");
    ASSERT_TRUE(store.save(map));
    const auto written = *json::read_text_file(file());
    EXPECT_EQ(written.substr(0, 3), "{\n ");  // no byte-order mark, two-space form
    const Map back = json::read_object_file(file());
    EXPECT_EQ(back.size(), default_settings(store.locations()).size() + 1);
    EXPECT_EQ(back["future_key"], json::Json::parse(R"([1, "Grüße"])"));
    EXPECT_NE(written.find("Grüße"), std::string::npos);  // non-ASCII kept as is
}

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

TEST_F(SettingsTest, GetAndSet) {
    EXPECT_EQ(store.get("max_speakers", 7), 2);  // built-in default beats the caller's
    EXPECT_EQ(store.get("no_such_key", "fallback"), "fallback");
    ASSERT_TRUE(store.set("max_speakers", 4));
    ASSERT_TRUE(store.set("pro_mode", true));
    EXPECT_EQ(store.get("max_speakers"), 4);
    const Map map = json::read_object_file(file());
    EXPECT_EQ(map["pro_mode"], true);
    EXPECT_EQ(map["quality"], "Balanced");  // the whole merged map is written
}

TEST_F(SettingsTest, FailedWriteIsReportedByResultOnlyAndKeepsOldFile) {
    ASSERT_TRUE(store.set("quality", "Fast"));
    const Store blocked(Locations{file() / "settings.json", ""});  // below a regular file
    EXPECT_FALSE(blocked.save(store.load()));
    EXPECT_FALSE(blocked.set("quality", "High Quality"));
    EXPECT_EQ(store.get("quality"), "Fast");
}

TEST_F(SettingsTest, ExportFolderChoice) {
    const auto exports = user_data.path() / "exports";
    EXPECT_EQ(store.export_output_dir(), exports);
    EXPECT_TRUE(std::filesystem::is_directory(exports));

    test_support::TempDir custom;
    Map map = store.load();
    map["last_export_dir"] = "  " + (custom.path() / "a" / "b").string() + " ";
    EXPECT_EQ(store.export_output_dir(map), custom.path() / "a" / "b");
    EXPECT_TRUE(std::filesystem::is_directory(custom.path() / "a" / "b"));

    map["last_export_dir"] = " ";
    EXPECT_EQ(store.export_output_dir(map), exports);

    // A stored value equal to the start-up default follows the user-data folder when it moves.
    ASSERT_TRUE(store.set("last_export_dir", store.locations().default_export_dir));
    test_support::ScopedUserData moved;
    EXPECT_EQ(store.export_output_dir(), moved.path() / "exports");
}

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
    version_a["padding"] = std::string(256 * 1024, 'a');
    Map version_b = version_a;
    version_b["quality"] = "High Quality";
    version_b["padding"] = std::string(300 * 1024, 'b');
    ASSERT_TRUE(store.save(version_a));

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            const auto quality = store.get("quality");
            if (quality != "Fast" && quality != "High Quality") {
                ++torn;
            }
            ++reads;
        }
    });
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(store.save(i % 2 ? version_a : version_b));
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace clipwise::settings
