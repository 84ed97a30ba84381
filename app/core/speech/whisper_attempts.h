#pragma once

// Decoding attempts for Whisper windows: temperature fallback, its checks and its seeded sampling.

#include <ctranslate2/models/whisper.h>
#include <ctranslate2/storage_view.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/speech/whisper_engine.h"
#include "core/speech/whisper_errors.h"
#include "core/speech/whisper_tokenizer.h"

namespace clipwise::speech {

// The decoder sees at most 448 tokens; half of them may be context from earlier windows.
inline constexpr std::size_t kMaxDecodeLength = 448;
inline constexpr std::size_t kMaxContextTokens = kMaxDecodeLength / 2 - 1;

// What one attempt gave for one window.
struct WindowResult {
    std::vector<std::size_t> tokens;
    float temperature = 0.0f;
    double avg_logprob = 0.0;
    double compression_ratio = 0.0;
    double no_speech_prob = 0.0;
};

// Runs a call into the runtime; its failures become WhisperDecodingError (ours pass unchanged).
template <typename Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const WhisperError&) {
        throw;
    } catch (const std::exception& error) {
        throw WhisperDecodingError(std::string("The speech model failed: ") + error.what());
    }
}

// A window the model thinks holds no speech: it yields no segments.
bool is_silent(const WhisperTranscribeOptions& options, const WindowResult& result);

// Decodes encoded windows at rising temperatures until each one's output passes the checks.
class WindowDecoder {
public:
    WindowDecoder(ctranslate2::models::Whisper& whisper, const WhisperTokenizer& tokenizer,
                  const WhisperTranscribeOptions& options)
        : whisper_(whisper), tokenizer_(tokenizer), options_(options) {}

    // Decodes `windows` (the slices of `encoded`, batch by batch) together, each with its
    // prompt: those whose output fails the checks are retried together at the next
    // temperature. `keys` name the windows for the sampling seed. Returns nullopt on a stop
    // request.
    std::optional<std::vector<WindowResult>> decode(
        const ctranslate2::StorageView& encoded,
        const std::vector<const ctranslate2::StorageView*>& windows,
        const std::vector<std::size_t>& keys, std::vector<std::vector<std::size_t>> prompts) const;

private:
    std::vector<WindowResult> attempt(const ctranslate2::StorageView& encoded,
                                      std::vector<std::vector<std::size_t>> prompts,
                                      const std::vector<std::size_t>& keys,
                                      std::size_t attempt_index) const;

    ctranslate2::models::Whisper& whisper_;
    const WhisperTokenizer& tokenizer_;
    const WhisperTranscribeOptions& options_;
};

}  // namespace clipwise::speech
