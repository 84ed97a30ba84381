// The answer grammar read back as text: which keys the root object holds and in which order,
// how many items each list takes, and the bounds on strings; then the grammars handed to the
// real llama.cpp runner, which refuses a grammar it cannot parse.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "core/generation/answer_grammar.h"
#include "core/generation/runner_runtime.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;
using content::ContentSettings;

// The right-hand side of one rule, "" when the grammar has no such rule.
std::string rule(const std::string& grammar, const std::string& name) {
    const std::string head = name + " ::= ";
    std::size_t at = grammar.rfind("\n" + head);
    if (grammar.starts_with(head)) {
        at = 0;
    } else if (at == std::string::npos) {
        return "";
    } else {
        ++at;
    }
    const std::size_t start = at + head.size();
    return grammar.substr(start, grammar.find('\n', start) - start);
}

// The quoted keys of the root object in order.
std::vector<std::string> root_keys(const std::string& grammar) {
    const std::string root = rule(grammar, "root");
    std::vector<std::string> keys;
    const std::regex key(R"re("\\"([a-z_]+)\\"")re");
    for (auto it = std::sregex_iterator(root.begin(), root.end(), key);
         it != std::sregex_iterator(); ++it) {
        keys.push_back((*it)[1]);
    }
    return keys;
}

ContentSettings settings_with(std::vector<std::string> platforms,
                              std::vector<std::string> output_types, int titles, int chapters,
                              int hashtags, bool thumbnail) {
    ContentSettings settings;
    settings.platforms = std::move(platforms);
    settings.output_types = std::move(output_types);
    settings.num_titles = titles;
    settings.num_chapters = chapters;
    settings.num_hashtag_sets = hashtags;
    settings.thumbnail_enabled = thumbnail;
    return settings;
}

struct GrammarCase {
    const char* name;
    ContentSettings settings;
    std::vector<std::string> keys;  // in answer order
    // Expected right-hand sides of value rules (only the ones listed are checked).
    std::vector<std::pair<std::string, std::string>> values;
};

std::vector<GrammarCase> grammar_cases() {
    return {
        {"defaults",
         ContentSettings{},
         {"youtube_titles", "youtube_description", "shorts_hooks", "hashtags", "chapters", "ctas",
          "shorts_ideas"},
         {{"youtube-titles-value", R"("[" ws title ("," ws title){2,2} ws "]")"},
          {"shorts-hooks-value", R"("[" ws hook ("," ws hook){2,2} ws "]")"},
          {"hashtags-value", R"("[" ws hashtag ("," ws hashtag){9,9} ws "]")"},
          {"chapters-value", R"("[" ws first-chapter ("," ws chapter){9} ws "]")"},
          {"ctas-value", R"("[" ws cta ("," ws cta){0,2} ws "]")"},
          {"shorts-ideas-value", R"("[" ws idea ("," ws idea){2,4} ws "]")"},
          {"youtube-description-value", R"("\"" char{1,900} "\"")"}}},
        {"social platforms with a thumbnail, counts left at zero",
         settings_with({"TikTok", "Instagram"}, {}, 0, 0, 0, true),
         {"shorts_hooks", "tiktok_captions", "instagram_captions", "hashtags", "ctas",
          "thumbnail_prompt"},
         {{"tiktok-captions-value", R"("[" ws caption ("," ws caption){4,4} ws "]")"},
          {"instagram-captions-value", R"("[" ws caption ("," ws caption){4,4} ws "]")"},
          {"hashtags-value", R"("[" ws hashtag ("," ws hashtag){9,9} ws "]")"},
          {"thumbnail-prompt-value", R"("\"" char{1,1000} "\"")"}}},
        {"one of each",
         settings_with({"YouTube"}, {"YouTube Chapters"}, 1, 1, 1, false),
         {"youtube_titles", "youtube_description", "hashtags", "chapters", "ctas"},
         {{"youtube-titles-value", R"("[" ws title ws "]")"},
          {"hashtags-value", R"("[" ws hashtag ws "]")"},
          {"chapters-value", R"("[" ws first-chapter ws "]")"}}},
    };
}

TEST(AnswerGrammar, AsksForExactlyTheExpectedKeysAndCounts) {
    for (const GrammarCase& c : grammar_cases()) {
        SCOPED_TRACE(c.name);
        const std::string grammar = answer_grammar(c.settings);
        EXPECT_EQ(root_keys(grammar), c.keys);
        for (const auto& [name, value] : c.values) {
            EXPECT_EQ(rule(grammar, name), value) << name;
        }
        // No value rule for a key the settings do not call for.
        EXPECT_EQ(rule(grammar, "chapters-value").empty(),
                  std::find(c.keys.begin(), c.keys.end(), "chapters") == c.keys.end());
    }
}

TEST(AnswerGrammar, BoundsEveryStringAndFixesTimes) {
    const std::string grammar = answer_grammar(settings_with(
        {"YouTube", "TikTok"}, {"YouTube Chapters", "Short Clip Candidates"}, 3, 5, 10, true));
    // Every repetition of string characters has an upper bound, and there is no open-ended
    // repetition anywhere.
    EXPECT_EQ(grammar.find("char*"), std::string::npos);
    EXPECT_EQ(grammar.find("char+"), std::string::npos);
    EXPECT_EQ(grammar.find(")*"), std::string::npos);
    EXPECT_EQ(grammar.find("]*"), std::string::npos);
    EXPECT_EQ(grammar.find("]+"), std::string::npos);
    EXPECT_EQ(rule(grammar, "title"), R"("\"" char{1,100} "\"")");
    EXPECT_EQ(rule(grammar, "label"), R"("\"" char{1,60} "\"")");
    EXPECT_EQ(rule(grammar, "hashtag"), R"("\"#" [^"\\#\x7F\x00-\x20]{1,40} "\"")");
    EXPECT_EQ(rule(grammar, "time"), R"("\"" [0-9] [0-9] ":" [0-5] [0-9] ":" [0-5] [0-9] "\"")");
    EXPECT_NE(rule(grammar, "first-chapter").find(R"("\"00:00:00\"")"), std::string::npos);
    EXPECT_NE(rule(grammar, "idea").find(R"("\"why_it_works\"")"), std::string::npos);
    EXPECT_TRUE(grammar.ends_with("\n"));
}

// The runner placed by the build, fed the tiny generated model: what it does with a grammar.
class GrammarOnTheRealRunner : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(fs::path(CLIPWISE_TEST_RUNNER_DIR) / "llama-cli"))
            << "no llama.cpp runner was placed; run scripts/setup";
        ASSERT_TRUE(fs::is_regular_file(CLIPWISE_TEST_TINY_GGUF)) << "run scripts/setup";
        // The grammar's temporary file goes here, where the test can see it come and go.
        const char* previous = std::getenv("TMPDIR");
        previous_tmpdir_ = previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("TMPDIR", temp_.path().c_str(), 1);
    }
    void TearDown() override {
        if (previous_tmpdir_) {
            setenv("TMPDIR", previous_tmpdir_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    static RunnerConfig short_config() {
        RunnerConfig config = RunnerConfig::cpu_baseline();
        config.ctx_size = 1024;
        config.max_tokens = 12;
        config.temperature = 0.0;
        config.seed = 1;
        return config;
    }
    bool temp_is_empty() const { return fs::is_empty(temp_.path()); }

    test_support::ScopedUserData user_data_;
    test_support::TempDir temp_;
    std::optional<std::string> previous_tmpdir_;
};

TEST_F(GrammarOnTheRealRunner, AcceptsEveryGrammarAndRemovesItsFile) {
    for (const GrammarCase& c : grammar_cases()) {
        SCOPED_TRACE(c.name);
        std::string answer;
        ASSERT_NO_THROW(answer = run_completion(
                            "Say hello.", CLIPWISE_TEST_TINY_GGUF, short_config(), std::nullopt, {},
                            60.0, RunnerEnvironment::current(), answer_grammar(c.settings)));
        // Without the grammar this model answers {"status":"ready"}; with it, the answer must
        // open the way the grammar says.
        EXPECT_TRUE(answer.starts_with("{")) << answer;
        EXPECT_EQ(answer.find("status"), std::string::npos) << answer;
        EXPECT_TRUE(temp_is_empty());
    }
}

TEST_F(GrammarOnTheRealRunner, RefusesABrokenGrammarLoudly) {
    EXPECT_THROW(run_completion("Say hello.", CLIPWISE_TEST_TINY_GGUF, short_config(), std::nullopt,
                                {}, 60.0, RunnerEnvironment::current(), "root ::= [a-z"),
                 GenerationError);
    EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace clipwise::generation
