/*
 * Builds spoken test recordings with known wording and measures how far a transcript strays from
 * that wording. A list of parts goes to synthesize_speech, which runs espeak-ng and sox as child
 * processes and joins the results into one WAV. The same list goes through spoken_text to give the
 * reference for word_error_rate, which compares normalized words, so case and most punctuation do
 * not count as errors.
 */
#include "test_support/speech_fixture.h"

#include <QString>
#include <algorithm>
#include <stdexcept>

#include "core/base/process_runner.h"

namespace clipwise::test_support {

namespace {

std::filesystem::path tool(const char* name) {
    // The folders are tried in this order and PATH is not consulted, so a tool installed elsewhere
    // counts as missing.
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const auto candidate = std::filesystem::path(dir) / name;
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    throw std::runtime_error(std::string(name) + " is not installed");
}

void run(const std::filesystem::path& program, std::vector<std::string> arguments) {
    process::ProcessOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    options.timeout = std::chrono::seconds(120);
    const auto result = process::run_process(options);
    if (!result.succeeded()) {
        throw std::runtime_error(program.filename().string() + " failed: " + result.start_error +
                                 result.stderr_text);
    }
}

}  // namespace

// An empty text marks a pause, with its length in seconds beside it; the 0 beside a spoken
// sentence is not read. The pauses here add up to 10 seconds.
const std::vector<SpeechPart>& two_window_talk() {
    static const std::vector<SpeechPart> parts = {
        {"The weather today is sunny and warm. We will walk to the park after lunch.", 0},
        {"", 2.0},
        {"My brother bought a new bicycle last week. It is red and very fast.", 0},
        {"", 3.0},
        {"Please remember to close the window before you leave the house tonight.", 0},
        {"", 2.0},
        {"The library opens at nine in the morning and closes at six in the evening.", 0},
        {"", 2.0},
        {"Our teacher told us a story about a small boat on a quiet lake.", 0},
        {"", 1.0},
    };
    return parts;
}

std::string spoken_text(const std::vector<SpeechPart>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!part.text.empty()) {
            text += part.text + " ";
        }
    }
    return text;
}

std::filesystem::path synthesize_speech(const std::filesystem::path& dir, const std::string& name,
                                        const std::vector<SpeechPart>& parts, int words_per_minute,
                                        const std::string& voice) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The index keeps the parts apart: name "talk" gives talk-part0.wav for the raw speech and
        // talk-part0-16k.wav for the converted piece. These files stay in dir afterwards.
        const auto raw = dir / (name + "-part" + std::to_string(i) + ".wav");
        const auto piece = dir / (name + "-part" + std::to_string(i) + "-16k.wav");
        if (parts[i].text.empty()) {
            // With -n sox reads no input file and supplies silence without end, so trim is what
            // sets the length.
            run(tool("sox"), {"-n", "-r", "16000", "-c", "1", "-b", "16", piece.string(), "trim",
                              "0", std::to_string(parts[i].seconds)});
        } else {
            run(tool("espeak-ng"), {"-v", voice, "-s", std::to_string(words_per_minute), "-w",
                                    raw.string(), parts[i].text});
            // sox joins only inputs of equal sample rate and channel count, so speech is brought
            // to the same format as the pauses.
            run(tool("sox"), {raw.string(), "-r", "16000", "-c", "1", "-b", "16", piece.string()});
        }
        pieces.push_back(piece.string());
    }
    const auto output = dir / (name + ".wav");
    // Several inputs are concatenated; a single one is copied.
    auto arguments = pieces;
    // sox takes the last name as its output. parts must not be empty, or no input is left.
    arguments.push_back(output.string());
    run(tool("sox"), arguments);
    return output;
}

// Splits at whitespace and hyphens only: "Well-known, don't" becomes "well", "known", "dont".
std::vector<std::string> normalized_words(std::string_view text) {
    const QString lowered =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
    std::vector<std::string> words;
    QString word;
    for (const QChar c : lowered) {
        if (c.isLetterOrNumber()) {
            word += c;
        } else if (c.isSpace() || c == u'-') {
            if (!word.isEmpty()) {
                words.push_back(word.toStdString());
                word.clear();
            }
        }
        // Other punctuation (apostrophes, full stops, commas) is dropped inside the word.
    }
    // The last word usually has no separator after it, so it is added here.
    if (!word.isEmpty()) {
        words.push_back(word.toStdString());
    }
    return words;
}

double word_error_rate(std::string_view reference, std::string_view hypothesis) {
    const auto ref = normalized_words(reference);
    const auto hyp = normalized_words(hypothesis);
    // An empty reference would mean dividing by zero, so any words heard against it count as a
    // rate of 1.
    if (ref.empty()) {
        return hyp.empty() ? 0.0 : 1.0;
    }
    // Word-level edit distance kept in two rows: previous[j] is the cost of turning the reference
    // words handled so far into the first j hypothesis words. Before any reference word that takes
    // j insertions.
    std::vector<std::size_t> previous(hyp.size() + 1);
    std::vector<std::size_t> current(hyp.size() + 1);
    for (std::size_t j = 0; j <= hyp.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1);
            current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
        }
        // The finished row moves into previous, which is why the result is read from there after
        // the loop.
        std::swap(previous, current);
    }
    // "a b c" against "a c" is one deletion, 1 / 3. Extra words can push the rate above 1: "yes"
    // against "no no no" gives 3.
    return static_cast<double>(previous[hyp.size()]) / static_cast<double>(ref.size());
}

}  // namespace clipwise::test_support
