/*
 * Runs presets through saving, loading, listing and deleting as real files in a user data folder
 * scoped to the test. save_preset, load_preset and delete_preset all take the preset's name and
 * turn it into a file name in the same way, while list_presets goes back from the files to names.
 * A listed name can therefore differ from the one that was saved.
 */
#include "core/content/presets.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/json_io.h"
#include "test_support/temp_dir.h"

namespace clipwise::content {
namespace {

namespace fs = std::filesystem;

class Presets : public ::testing::Test {
protected:
    test_support::ScopedUserData user_data;
    // This only builds the path. The folder exists once a preset has been saved or a test has
    // created it.
    fs::path folder() const { return user_data.path() / "presets"; }
};

TEST_F(Presets, SaveLoadAndOverwrite) {
    ContentSettings settings;
    settings.platforms = {"TikTok", "Instagram"};
    settings.num_chapters = 24;
    settings.extra_instructions = "Kurz — bitte";
    const fs::path path = save_preset("Weekly show", settings);
    EXPECT_EQ(path, folder() / "Weekly show.json");
    EXPECT_EQ(*json::read_text_file(path), json::dump(settings.to_dict()));  // no final break
    EXPECT_EQ(load_preset("Weekly show").to_dict(), settings.to_dict());

    // A second save under the same name replaces the file, so the path stays the same and the list
    // keeps one entry.
    settings.style = "Serious";
    EXPECT_EQ(save_preset("Weekly show", settings), path);
    EXPECT_EQ(load_preset("Weekly show").style, "Serious");
    EXPECT_EQ(list_presets(), std::vector<std::string>{"Weekly show"});
    EXPECT_EQ(default_settings().to_dict(), ContentSettings{}.to_dict());
}

TEST_F(Presets, NamesAreMadeSafe) {
    // Slashes and colons each become an underscore, and outer spaces and closing dots are dropped:
    // "  Trim me. " gives "Trim me". A name with nothing left becomes "untitled".
    const std::pair<std::string, std::string> cases[] = {
        {"a/b:c", "a_b_c.json"},         {"", "untitled.json"},
        {"...", "untitled.json"},        {"../../escape", ".._.._escape.json"},
        {"  Trim me. ", "Trim me.json"},
    };
    for (const auto& [name, file] : cases) {
        EXPECT_EQ(save_preset(name, ContentSettings{}), folder() / file) << name;
        EXPECT_NO_THROW(load_preset(name)) << name;
    }
    EXPECT_FALSE(fs::exists(user_data.path() / "escape.json"));
    // Five names leave four files, because "" and "..." share untitled.json.
    EXPECT_EQ(list_presets(),
              (std::vector<std::string>{".._.._escape", "Trim me", "a_b_c", "untitled"}));
    EXPECT_TRUE(delete_preset("a/b:c"));
    EXPECT_FALSE(delete_preset("a/b:c"));
}

TEST_F(Presets, ListingInCodePointOrder) {
    // The last two names tell code point order from UTF-16 order: U+FFFD comes before the emoji
    // U+1F600, whose surrogates would sort first.
    for (const char* name : {"zeta", "Zeta", "alpha", "Ärger", "Beta", "😀 fun", "\uFFFD"}) {
        save_preset(name, ContentSettings{});
    }
    std::ofstream(folder() / "notes.txt") << "x";
    fs::create_directory(folder() / "dir.json");
    EXPECT_EQ(list_presets(), (std::vector<std::string>{"Beta", "Zeta", "alpha", "zeta", "Ärger",
                                                        "\uFFFD", "😀 fun"}));
}

TEST_F(Presets, HandWrittenAndBrokenFiles) {
    // No preset has been saved yet, and an ofstream does not create missing folders.
    fs::create_directories(folder());
    std::ofstream(folder() / "hand.json") << R"({"num_chapters": 5, "style": "Serious", "x": 1})";
    const auto loaded = load_preset("hand");
    // The stored 5 is not taken over, while the style is, and the unknown key "x" does not stop
    // the load.
    EXPECT_EQ(loaded.num_chapters, 10);
    EXPECT_EQ(loaded.style, "Serious");

    std::ofstream(folder() / "broken.json") << "{\"style\": ";
    std::ofstream(folder() / "list.json") << "[]";
    EXPECT_THROW(load_preset("broken"), PresetError);
    EXPECT_THROW(load_preset("list"), PresetError);
    try {
        load_preset("missing");
        ADD_FAILURE() << "loaded a missing preset";
    } catch (const PresetError& error) {
        EXPECT_STREQ(error.what(), "The preset presets/missing.json does not exist.");
    }
    // Every .json file is listed, whatever it holds.
    EXPECT_EQ(list_presets(), (std::vector<std::string>{"broken", "hand", "list"}));
}

}  // namespace
}  // namespace clipwise::content
