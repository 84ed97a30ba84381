#pragma once

// The token table of a Whisper model and the decoding of token ids back into text.
//
// Text tokens are byte-level BPE pieces: every byte of the UTF-8 text is written as one printable
// character, so a token's string maps back to bytes, and a run of tokens to UTF-8 text (a
// character may be split across tokens). The special tokens follow the text tokens:
// <|endoftext|>, <|startoftranscript|>, the language tokens, the task tokens, ...,
// <|notimestamps|>, then one token per 0.02 s from <|0.00|> to <|30.00|>.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace clipwise::speech {

class WhisperTokenizer {
public:
    // Reads the model folder's vocabulary.json, vocabulary.txt or tokenizer.json (first found).
    // Throws WhisperModelError when none is readable or special tokens are missing.
    static WhisperTokenizer from_model_dir(const std::filesystem::path& model_dir);

    explicit WhisperTokenizer(std::vector<std::string> tokens);

    std::size_t size() const { return tokens_.size(); }
    const std::string& token(std::size_t id) const { return tokens_.at(id); }
    std::optional<std::size_t> id_of(std::string_view token) const;

    std::size_t end_of_text() const { return eot_; }
    std::size_t start_of_transcript() const { return sot_; }
    std::size_t start_of_previous() const { return sot_prev_; }
    std::size_t transcribe() const { return transcribe_; }
    std::size_t no_timestamps() const { return no_timestamps_; }
    std::size_t timestamp_begin() const { return no_timestamps_ + 1; }
    bool is_timestamp(std::size_t id) const { return id >= timestamp_begin(); }
    // Models trained on many languages have language and task tokens in their start sequence.
    bool multilingual() const { return multilingual_; }

    // "en" for <|en|>; nullopt when the id is not a language token.
    std::optional<std::string> language_code(std::size_t id) const;
    std::optional<std::size_t> language_token(std::string_view code) const;

    // The text of the text tokens among `ids` (special and timestamp tokens are skipped);
    // invalid UTF-8 becomes U+FFFD.
    std::string decode(std::span<const std::size_t> ids) const;

private:
    std::size_t required(std::string_view token) const;

    std::vector<std::string> tokens_;
    std::unordered_map<std::string, std::size_t> ids_;
    std::size_t eot_ = 0;
    std::size_t sot_ = 0;
    std::size_t sot_prev_ = 0;
    std::size_t transcribe_ = 0;
    std::size_t translate_ = 0;
    std::size_t no_timestamps_ = 0;
    bool multilingual_ = false;
};

// The bytes a byte-level BPE token string stands for ("Ġthe" is " the").
std::string byte_level_to_bytes(std::string_view token);

// Whether `bytes` end with a whole UTF-8 character (a token may carry only part of one).
bool ends_whole_character(std::string_view bytes);

}  // namespace clipwise::speech
