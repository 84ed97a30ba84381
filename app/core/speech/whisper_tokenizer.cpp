#include "core/speech/whisper_tokenizer.h"

#include <QString>
#include <array>
#include <cstdint>

#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "core/speech/whisper_errors.h"

namespace clipwise::speech {

namespace {

// Whisper's multilingual vocabularies have 51865 entries or more; English-only ones one less
// (no <|translate|> role for them).
constexpr std::size_t kMultilingualVocabularySize = 51865;
// 30.00 s in steps of 0.02 s makes 1500 steps, plus one token for 0.00.
constexpr int kTimestampTokens = 1501;  // <|0.00|> .. <|30.00|>

// Byte-level BPE writes each byte as one code point: printable Latin-1 bytes as themselves, the
// others (controls, space, NBSP, soft hyphen) as 256, 257, ... in byte order.
std::array<int, 512> make_code_point_to_byte() {
    std::array<int, 512> table{};
    // Code points that stand for no byte stay at -1, for example 32, because a space is never
    // written as itself.
    table.fill(-1);
    int next = 256;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) ||
                               (byte >= 174 && byte <= 255);
        // The 33 bytes from 0 to 32 are the first to be moved, so space (32) lands on 256 + 32 =
        // 288, which is "Ġ". In all 68 bytes are moved, up to code point 323, so 512 entries are
        // enough.
        table[static_cast<std::size_t>(printable ? byte : next++)] = byte;
    }
    return table;
}

// Decodes one UTF-8 sequence starting at `i`; returns -1 on malformed input.
int next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = 1;
    int value = lead;
    if (lead >= 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else if (lead >= 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0x80) {
        // A continuation byte without a lead: step over this one byte so that the caller's loop
        // still advances.
        ++i;
        return -1;
    }
    // A sequence cut off by the end of the text uses up the rest, which ends the caller's loop.
    if (i + static_cast<std::size_t>(length) > text.size()) {
        i = text.size();
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        // Each continuation byte adds six bits: "Ġ" is C4 A0, so 4 becomes 4 * 64 + 32 = 288.
        value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    return value;
}

std::vector<std::string> read_json_vocabulary(const std::filesystem::path& path) {
    const auto text = json::read_text_file(path);
    const auto parsed = text ? json::parse_for_lookup(*text) : std::nullopt;
    std::vector<std::string> tokens;
    if (!parsed || !parsed->is_array()) {
        return tokens;
    }
    for (const auto& item : *parsed) {
        // An entry that is not a string still takes its place as an empty token; leaving it out
        // would shift the ids of all later tokens.
        tokens.push_back(item.is_string() ? item.get<std::string>() : std::string());
    }
    return tokens;
}

std::vector<std::string> read_text_vocabulary(const std::filesystem::path& path) {
    const auto text = json::read_text_file(path);
    std::vector<std::string> tokens;
    if (!text) {
        return tokens;
    }
    // The view points into `text`, which has to outlive the loop. The line number is the token id,
    // so blank lines are kept as empty tokens.
    std::string_view rest = json::strip_bom(*text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        tokens.emplace_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        // After a final line break nothing is left, so it adds no extra token.
        rest.remove_prefix(end + 1);
    }
    return tokens;
}

// tokenizer.json holds the BPE vocabulary and the special tokens, but not the timestamp tokens:
// those are appended after <|notimestamps|> as the runtime's own vocabulary has them.
std::vector<std::string> read_tokenizer_json(const std::filesystem::path& path) {
    const auto text = json::read_text_file(path);
    const auto parsed = text ? json::parse_for_lookup(*text) : std::nullopt;
    std::vector<std::string> tokens;
    if (!parsed || !parsed->is_object()) {
        return tokens;
    }
    // Stores a token at its id, growing the table as needed; ids that nobody fills remain empty
    // strings. Entries with a negative or non-integer id or a non-string token are ignored.
    auto place = [&tokens](const json::LookupJson& id, const json::LookupJson& token) {
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || !token.is_string()) {
            return;
        }
        const auto index = static_cast<std::size_t>(id.get<std::int64_t>());
        if (index >= tokens.size()) {
            tokens.resize(index + 1);
        }
        tokens[index] = token.get<std::string>();
    };
    const auto model = parsed->find("model");
    if (model != parsed->end() && model->is_object()) {
        const auto vocab = model->find("vocab");
        if (vocab != model->end() && vocab->is_object()) {
            for (auto it = vocab->begin(); it != vocab->end(); ++it) {
                place(it.value(), json::LookupJson(it.key()));
            }
        }
    }
    // Added tokens are placed after the vocabulary, so they win where both name the same id.
    const auto added = parsed->find("added_tokens");
    if (added != parsed->end() && added->is_array()) {
        for (const auto& entry : *added) {
            if (entry.is_object() && entry.contains("id") && entry.contains("content")) {
                place(entry["id"], entry["content"]);
            }
        }
    }
    // Only a table that ends exactly here gets the timestamps; one that already lists them ends in
    // another token and is left as it is.
    if (!tokens.empty() && tokens.back() == "<|notimestamps|>") {
        for (int i = 0; i < kTimestampTokens; ++i) {
            tokens.push_back(QString::asprintf("<|%.2f|>", i * 0.02).toStdString());
        }
    }
    return tokens;
}

}  // namespace

std::string byte_level_to_bytes(std::string_view token) {
    // Built on the first call and shared by all later ones.
    static const auto table = make_code_point_to_byte();
    std::string bytes;
    bytes.reserve(token.size());
    for (std::size_t i = 0; i < token.size();) {
        const int cp = next_code_point(token, i);
        // Malformed sequences and code points that stand for no byte are dropped without an error.
        if (cp >= 0 && cp < static_cast<int>(table.size()) &&
            table[static_cast<std::size_t>(cp)] >= 0) {
            bytes.push_back(static_cast<char>(table[static_cast<std::size_t>(cp)]));
        }
    }
    return bytes;
}

bool ends_whole_character(std::string_view bytes) {
    if (bytes.empty()) {
        return true;
    }
    std::size_t lead = bytes.size() - 1;
    while (lead > 0 && bytes.size() - lead < 4 &&
           (static_cast<unsigned char>(bytes[lead]) & 0xC0) == 0x80) {
        --lead;
    }
    const auto byte = static_cast<unsigned char>(bytes[lead]);
    const std::size_t needed = byte < 0x80    ? 1
                               : byte >= 0xF0 ? 4
                               : byte >= 0xE0 ? 3
                               : byte >= 0xC0 ? 2
                                              : 1;
    return bytes.size() - lead >= needed;
}

// The first file that exists decides. If it yields no tokens the call throws, without trying the
// next file.
WhisperTokenizer WhisperTokenizer::from_model_dir(const std::filesystem::path& model_dir) {
    std::vector<std::string> tokens;
    if (std::filesystem::is_regular_file(model_dir / "vocabulary.json")) {
        tokens = read_json_vocabulary(model_dir / "vocabulary.json");
    } else if (std::filesystem::is_regular_file(model_dir / "vocabulary.txt")) {
        tokens = read_text_vocabulary(model_dir / "vocabulary.txt");
    } else if (std::filesystem::is_regular_file(model_dir / "tokenizer.json")) {
        tokens = read_tokenizer_json(model_dir / "tokenizer.json");
    }
    if (tokens.empty()) {
        throw WhisperModelError("The Whisper model folder " +
                                platform::to_qstring(model_dir).toStdString() +
                                " has no readable vocabulary (vocabulary.json, vocabulary.txt or "
                                "tokenizer.json).");
    }
    return WhisperTokenizer(std::move(tokens));
}

WhisperTokenizer::WhisperTokenizer(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {
    ids_.reserve(tokens_.size());
    for (std::size_t id = 0; id < tokens_.size(); ++id) {
        // emplace keeps the first id of a repeated string, which matters for the empty strings
        // that fill gaps.
        ids_.emplace(tokens_[id], id);
    }
    // These lookups need the finished index. If one of them throws, no tokenizer comes into being,
    // so the special ids of an existing one are valid.
    eot_ = required("<|endoftext|>");
    sot_ = required("<|startoftranscript|>");
    sot_prev_ = required("<|startofprev|>");
    transcribe_ = required("<|transcribe|>");
    translate_ = required("<|translate|>");
    no_timestamps_ = required("<|notimestamps|>");
    multilingual_ = tokens_.size() >= kMultilingualVocabularySize;
}

// Used by the constructor for tokens the model can't do without; id_of is the lookup that may fail
// quietly.
std::size_t WhisperTokenizer::required(std::string_view token) const {
    const auto id = id_of(token);
    if (!id) {
        throw WhisperModelError("The Whisper model's vocabulary lacks the special token " +
                                std::string(token) + ".");
    }
    return *id;
}

std::optional<std::size_t> WhisperTokenizer::id_of(std::string_view token) const {
    // The map is keyed by std::string, so the view is copied for the lookup.
    const auto it = ids_.find(std::string(token));
    if (it == ids_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> WhisperTokenizer::language_code(std::size_t id) const {
    // Language tokens sit between <|startoftranscript|> and <|translate|>.
    if (id <= sot_ || id >= translate_ || id >= tokens_.size()) {
        return std::nullopt;
    }
    const std::string& token = tokens_[id];
    // Four characters are delimiters, so five is the shortest token with a code inside; "<|en|>"
    // has six and gives the two characters from position 2.
    if (token.size() < 5 || !token.starts_with("<|") || !token.ends_with("|>")) {
        return std::nullopt;
    }
    return token.substr(2, token.size() - 4);
}

std::optional<std::size_t> WhisperTokenizer::language_token(std::string_view code) const {
    const auto id = id_of("<|" + std::string(code) + "|>");
    // The id is checked by the reverse lookup, as other special tokens have the same form:
    // "translate" finds a token, but its id is not below translate_, so the result is nullopt.
    if (!id || !language_code(*id)) {
        return std::nullopt;
    }
    return id;
}

std::string WhisperTokenizer::decode(std::span<const std::size_t> ids) const {
    // The bytes of all tokens are joined before the conversion. Converting token by token would
    // turn a character split over two tokens into replacement characters.
    std::string bytes;
    for (const auto id : ids) {
        if (id < eot_ && id < tokens_.size()) {
            bytes += byte_level_to_bytes(tokens_[id]);
        }
    }
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

}  // namespace clipwise::speech
