// Characters whose UTF-8 bytes are split across tokens (curly quotes, accented letters, CJK,
// emoji), through the real vocabularies of the tiny.en and base models: words and timed pieces
// keep every character whole, so no text shows U+FFFD.

#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <string>
#include <vector>

#include "core/speech/whisper_decoding.h"
#include "core/speech/whisper_tokenizer.h"
#include "core/speech/word_alignment.h"

namespace clipwise::speech {
namespace {

bool valid_utf8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8() ==
               QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())) &&
           bytes.find("\xEF\xBF\xBD") == std::string::npos;
}

// The token ids of `pieces` (byte strings), each piece one token of the vocabulary when it has
// one, else one token per byte (a byte-level vocabulary holds every single byte).
class TokenFinder {
public:
    explicit TokenFinder(const WhisperTokenizer& tokenizer) {
        for (std::size_t id = 0; id < tokenizer.end_of_text(); ++id) {
            ids_.emplace(byte_level_to_bytes(tokenizer.token(id)), id);
        }
    }
    std::vector<std::size_t> operator()(const std::vector<std::string>& pieces) const {
        std::vector<std::size_t> ids;
        for (const std::string& piece : pieces) {
            if (const auto it = ids_.find(piece); it != ids_.end()) {
                ids.push_back(it->second);
                continue;
            }
            for (const char byte : piece) {
                ids.push_back(ids_.at(std::string(1, byte)));
            }
        }
        return ids;
    }

private:
    std::map<std::string, std::size_t> ids_;
};

struct SplitCase {
    const char* name;
    std::vector<std::string> pieces;  // how the tokens cut the text's bytes
    std::vector<std::string> words;   // the words expected (blank-separated script)
};

// Cuts inside characters: the tokenizer's own split of an apostrophe (two tokens), a lead byte
// alone, a character's bytes one by one, a cut right before the blank of the next word.
const std::vector<SplitCase>& split_cases() {
    static const std::vector<SplitCase> cases = {
        {"apostrophe as the model writes it",
         {" I", "\xE2\x80", "\x99", "m", " here"},
         {" I\xE2\x80\x99m", " here"}},
        {"curly quotes around a word",
         {" \xE2\x80", "\x9C", "yes", "\xE2\x80", "\x9D", " she"},
         {" \xE2\x80\x9Cyes\xE2\x80\x9D", " she"}},
        {"accented letter cut after its lead byte",
         {" caf", "\xC3", "\xA9", " au", " lait"},
         {" caf\xC3\xA9", " au", " lait"}},
        {"accented letter ending the text cut", {" na", "\xC3", "\xAF", "ve"}, {" na\xC3\xAFve"}},
        {"CJK characters byte by byte",
         {" ", "\xE6", "\x9D", "\xB1", "\xE4", "\xBA", "\xAC", " ok"},
         {" \xE6\x9D\xB1\xE4\xBA\xAC", " ok"}},
        {"emoji of four bytes in three tokens",
         {" \xF0\x9F", "\x98", "\x80", " fine"},
         {" \xF0\x9F\x98\x80", " fine"}},
    };
    return cases;
}

class SplitCharacters : public ::testing::TestWithParam<const char*> {
protected:
    SplitCharacters()
        : tokenizer_(WhisperTokenizer::from_model_dir(GetParam())), find_(tokenizer_) {}
    WhisperTokenizer tokenizer_;
    TokenFinder find_;
};

TEST_P(SplitCharacters, WordsNeverCutACharacter) {
    for (const SplitCase& c : split_cases()) {
        const auto ids = find_(c.pieces);
        std::size_t tokens = 0;
        std::vector<std::string> words;
        for (const auto& [word, count] : group_word_tokens(tokenizer_, ids, false)) {
            words.push_back(word);
            tokens += count;
        }
        EXPECT_EQ(words, c.words) << c.name;
        EXPECT_EQ(tokens, ids.size()) << c.name;  // every token in exactly one word

        // Scripts without blanks: each token is a word, but one character is never two words.
        for (const auto& [word, count] : group_word_tokens(tokenizer_, ids, true)) {
            EXPECT_TRUE(valid_utf8(word)) << c.name << ": " << word;
        }
    }
}

TEST_P(SplitCharacters, TimestampsInsideACharacterLeaveEachPieceWhole) {
    const std::size_t ts = tokenizer_.timestamp_begin();
    for (const SplitCase& c : split_cases()) {
        const auto ids = find_(c.pieces);
        std::string whole;
        for (const std::string& piece : c.pieces) {
            whole += piece;
        }
        // A timestamp pair after every token that leaves a character open.
        std::vector<std::size_t> tokens{ts};
        std::string so_far;
        std::size_t step = 1;
        for (std::size_t k = 0; k < ids.size(); ++k) {
            tokens.push_back(ids[k]);
            so_far += byte_level_to_bytes(tokenizer_.token(ids[k]));
            if (!ends_whole_character(so_far) && k + 1 < ids.size()) {
                tokens.push_back(ts + step);
                tokens.push_back(ts + step);
                ++step;
            }
        }
        tokens.push_back(ts + step);

        auto split = split_window_tokens(tokens, ts, 0.0, 3000);
        ASSERT_GT(split.pieces.size(), 1u) << c.name;  // the case does cut a character
        const auto times_before = split.pieces;
        keep_characters_whole(split.pieces, tokenizer_);

        std::string joined;
        for (std::size_t p = 0; p < split.pieces.size(); ++p) {
            const std::string text = tokenizer_.decode(split.pieces[p].tokens);
            EXPECT_TRUE(valid_utf8(text)) << c.name << " piece " << p << ": " << text;
            EXPECT_EQ(split.pieces[p].start, times_before[p].start) << c.name;
            EXPECT_EQ(split.pieces[p].end, times_before[p].end) << c.name;
            joined += text;
        }
        EXPECT_EQ(joined, whole) << c.name;
    }
}

TEST_P(SplitCharacters, ABrokenCharacterTheModelWroteStaysWhereItIs) {
    // A lead byte the next piece does not finish: nothing is moved, the break shows.
    const std::size_t ts = tokenizer_.timestamp_begin();
    const auto ids = find_({" I", "\xE2\x80", "m"});
    std::vector<std::size_t> tokens{ts, ids[0], ids[1], ts + 5, ts + 5, ids[2], ts + 9};
    auto split = split_window_tokens(tokens, ts, 0.0, 3000);
    const auto before = split.pieces;
    keep_characters_whole(split.pieces, tokenizer_);
    ASSERT_EQ(split.pieces.size(), before.size());
    for (std::size_t p = 0; p < before.size(); ++p) {
        EXPECT_EQ(split.pieces[p].tokens, before[p].tokens);
    }
}

INSTANTIATE_TEST_SUITE_P(TinyAndBase, SplitCharacters,
                         ::testing::Values(CLIPWISE_TEST_WHISPER_MODEL_DIR,
                                           CLIPWISE_TEST_WHISPER_BASE_MODEL_DIR));

}  // namespace
}  // namespace clipwise::speech
