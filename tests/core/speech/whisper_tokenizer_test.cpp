/*
 * Checks how Whisper token ids become text, first for single byte-level token strings and then for
 * whole id sequences. The tables come from a real model folder, so the expected ids and markers
 * hold for that English-only vocabulary. Loading is checked from the folder as it stands, from a
 * lone tokenizer.json, and with input that must be refused.
 */
#include "core/speech/whisper_tokenizer.h"

#include <gtest/gtest.h>

#include "core/speech/whisper_errors.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech {
namespace {

const std::filesystem::path kModelDir = CLIPWISE_TEST_WHISPER_MODEL_DIR;

TEST(ByteLevelDecoding, MapsTokenCharactersBackToBytes) {
    struct Case {
        const char* token;
        std::string bytes;
    };
    for (const auto& [token, bytes] : {
             // Bytes without a printable form of their own are numbered in order from U+0100:
             // space is the 33rd, hence U+0120, and DEL follows at U+0121. Printable ones such as
             // 0xA1 stand for themselves.
             Case{"Ġthe", " the"},
             Case{"Ċ", "\n"},
             Case{"ĉ", "\t"},
             Case{"Ã©", "\xC3\xA9"},  // é written as its two UTF-8 bytes
             Case{"ġ", "\x7F"},       // DEL, outside the printable ranges
             Case{"ł", "\xA0"},       // no-break space
             Case{"Ń", "\xAD"},       // soft hyphen, the last remapped byte
             Case{"¡", "\xA1"},
         }) {
        EXPECT_EQ(byte_level_to_bytes(token), bytes) << token;
    }
}

TEST(WhisperTokenizer, ReadsTheRealModelVocabularyAndDecodesText) {
    const auto tokenizer = WhisperTokenizer::from_model_dir(kModelDir);
    EXPECT_EQ(tokenizer.end_of_text(), 50256u);
    EXPECT_EQ(tokenizer.start_of_transcript(), 50257u);
    EXPECT_EQ(tokenizer.token(tokenizer.timestamp_begin()), "<|0.00|>");
    EXPECT_EQ(tokenizer.token(tokenizer.size() - 1), "<|30.00|>");
    EXPECT_FALSE(tokenizer.multilingual());  // tiny.en
    // Language tokens are in the table even though this model is not multilingual, so the lookup
    // can be dereferenced.
    EXPECT_EQ(tokenizer.language_code(*tokenizer.id_of("<|de|>")), "de");
    EXPECT_FALSE(tokenizer.language_code(tokenizer.transcribe()).has_value());
    EXPECT_FALSE(tokenizer.language_token("xx").has_value());

    // " café" split so that é's two bytes land in different tokens; specials and timestamps
    // between them are skipped.
    const auto id = [&](const char* token) { return *tokenizer.id_of(token); };
    const std::vector<std::size_t> ids{tokenizer.timestamp_begin(),     id("Ġcaf"), id("Ã"),
                                       tokenizer.end_of_text(),         id("©"),    id("!"),
                                       tokenizer.timestamp_begin() + 50};
    // Bytes C3 and A9 must be joined across the skipped token before UTF-8 is checked; checking
    // token by token would spoil both halves.
    EXPECT_EQ(tokenizer.decode(ids), " caf\xC3\xA9!");
    // A lone lead byte is not valid UTF-8 and becomes U+FFFD.
    EXPECT_EQ(tokenizer.decode(std::vector<std::size_t>{id("Ã")}), "\xEF\xBF\xBD");
}

TEST(WhisperTokenizer, TokenizerJsonGivesTheSameTableAsTheVocabularyFile) {
    test_support::TempDir dir;
    std::filesystem::copy_file(kModelDir / "tokenizer.json", dir.path() / "tokenizer.json");
    const auto from_json = WhisperTokenizer::from_model_dir(dir.path());
    const auto from_text = WhisperTokenizer::from_model_dir(kModelDir);
    // Equal sizes come first because the loop uses one table's ids to index the other.
    ASSERT_EQ(from_json.size(), from_text.size());
    for (std::size_t id = 0; id < from_text.size(); ++id) {
        ASSERT_EQ(from_json.token(id), from_text.token(id)) << id;
    }
}

TEST(WhisperTokenizer, RefusesFoldersWithoutAUsableVocabulary) {
    test_support::TempDir dir;
    EXPECT_THROW(WhisperTokenizer::from_model_dir(dir.path()), WhisperModelError);
    // An end marker, here id 2, is not enough without the other special tokens.
    EXPECT_THROW(WhisperTokenizer(std::vector<std::string>{"a", "b", "<|endoftext|>"}),
                 WhisperModelError);
}

}  // namespace
}  // namespace clipwise::speech
