// The Whisper engine on CTranslate2's models::Whisper.

#include <ctranslate2/devices.h>
#include <ctranslate2/models/whisper.h>
#include <ctranslate2/ops/gemm.h>
#include <ctranslate2/storage_view.h>
#include <ctranslate2/types.h>

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <tuple>

#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/speech/log_mel.h"
#include "core/speech/wav_audio.h"
#include "core/speech/whisper_decoding.h"
#include "core/speech/whisper_engine.h"
#include "core/speech/whisper_tokenizer.h"
#include "core/speech/word_alignment.h"

namespace clipwise::speech {

namespace {

namespace ct2 = ctranslate2;

// The decoder sees at most 448 tokens; half of them may be context from earlier windows.
constexpr std::size_t kMaxDecodeLength = 448;
constexpr std::size_t kMaxContextTokens = kMaxDecodeLength / 2 - 1;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string shown(const std::filesystem::path& path) {
    return platform::to_qstring(path).toStdString();
}

// What the loaded model shares with its runs.
struct LoadedModel {
    std::unique_ptr<ct2::models::Whisper> whisper;
    std::unique_ptr<WhisperTokenizer> tokenizer;
    std::shared_ptr<VoiceActivityModel> vad;
    int mel_bins = 80;
    bool multilingual = false;
};

struct WindowResult {
    std::vector<std::size_t> tokens;
    float temperature = 0.0f;
    double avg_logprob = 0.0;
    double compression_ratio = 0.0;
    double no_speech_prob = 0.0;
};

class CTranslate2SegmentStream final : public WhisperSegmentStream {
public:
    CTranslate2SegmentStream(std::shared_ptr<LoadedModel> model, std::vector<float> samples,
                             WhisperTranscribeOptions options)
        : model_(std::move(model)), options_(std::move(options)) {
        const auto& tokenizer = *model_->tokenizer;
        info_.duration = static_cast<double>(samples.size()) / kWhisperSampleRate;

        if (options_.vad_filter && model_->vad) {
            auto speech = model_->vad->detect_speech(samples, options_.vad, options_.cancel);
            if (!speech) {
                stopped_ = true;
                info_.language = model_->multilingual ? "" : "en";
                return;
            }
            timeline_.emplace(pad_speech_chunks(std::move(*speech), samples.size(), options_.vad));
            samples = timeline_->gather(samples);
            info_.vad_applied = true;
        }
        info_.duration_after_vad = static_cast<double>(samples.size()) / kWhisperSampleRate;

        // Thirty seconds of silence after the audio, so that the last window is complete.
        features_ = log_mel_spectrogram(samples, model_->mel_bins, kWhisperWindowSamples);
        content_frames_ = samples.size() / kWhisperHopLength;

        if (!model_->multilingual) {
            info_.language = "en";
        } else if (options_.language && !options_.language->empty()) {
            info_.language = lower(*options_.language);
            if (!tokenizer.language_token(info_.language)) {
                throw WhisperError("The Whisper model does not know the language code \"" +
                                   info_.language + "\".");
            }
        } else if (content_frames_ > 0) {
            detect_language();
        } else {
            info_.language = "en";
            info_.language_probability = 0.0;
        }
    }

    const WhisperRunInfo& info() const override { return info_; }
    bool stopped() const override { return stopped_; }

    std::optional<WhisperSegment> next() override {
        while (pending_.empty() && !stopped_ && seek_ < content_frames_) {
            if (cancel_requested(options_.cancel)) {
                stopped_ = true;
                break;
            }
            decode_window();
        }
        if (pending_.empty()) {
            return std::nullopt;
        }
        WhisperSegment segment = std::move(pending_.front());
        pending_.pop_front();
        return segment;
    }

private:
    ct2::StorageView encode_window(std::size_t first_frame) {
        window_ = feature_window(features_, first_frame, kWhisperWindowFrames);
        ct2::StorageView features({1, static_cast<ct2::dim_t>(model_->mel_bins),
                                   static_cast<ct2::dim_t>(kWhisperWindowFrames)},
                                  window_.data());
        return guarded([&] { return model_->whisper->encode(features, false).get(); });
    }

    template <typename Fn>
    static auto guarded(Fn&& fn) -> decltype(fn()) {
        try {
            return fn();
        } catch (const WhisperError&) {
            throw;
        } catch (const std::exception& error) {
            throw WhisperDecodingError(std::string("The speech model failed: ") + error.what());
        }
    }

    void detect_language() {
        const auto encoded = encode_window(0);
        auto answers = guarded([&] { return model_->whisper->detect_language(encoded)[0].get(); });
        if (answers.empty()) {
            info_.language = "en";
            return;
        }
        const auto& [token, probability] = answers.front();
        info_.language = token.size() > 4 ? token.substr(2, token.size() - 4) : token;
        info_.language_probability = probability;
        cached_encoding_.emplace(0, encoded);
    }

    std::vector<std::size_t> prompt() const {
        const auto& tokenizer = *model_->tokenizer;
        std::vector<std::size_t> prompt;
        if (options_.condition_on_previous_text && history_.size() > prompt_reset_since_) {
            const std::size_t available = history_.size() - prompt_reset_since_;
            const std::size_t take = std::min(available, kMaxContextTokens);
            prompt.push_back(tokenizer.start_of_previous());
            prompt.insert(prompt.end(), history_.end() - static_cast<std::ptrdiff_t>(take),
                          history_.end());
        }
        prompt.push_back(tokenizer.start_of_transcript());
        if (model_->multilingual) {
            prompt.push_back(*tokenizer.language_token(info_.language));
            prompt.push_back(tokenizer.transcribe());
        }
        return prompt;
    }

    bool needs_fallback(const WindowResult& result) const {
        if (options_.compression_ratio_threshold &&
            result.compression_ratio > *options_.compression_ratio_threshold) {
            return true;
        }
        if (options_.log_prob_threshold && result.avg_logprob < *options_.log_prob_threshold) {
            // A silent window is not retried: it will be skipped.
            const bool silent = options_.no_speech_threshold &&
                                result.no_speech_prob > *options_.no_speech_threshold;
            return !silent;
        }
        return false;
    }

    // Decodes one window at rising temperatures until the output passes the checks; returns
    // nullopt on a stop request.
    std::optional<WindowResult> decode_with_fallback(const ct2::StorageView& encoded) {
        const auto& tokenizer = *model_->tokenizer;
        const auto prompt_ids = prompt();
        std::vector<WindowResult> attempts;
        std::vector<float> temperatures = options_.temperatures;
        if (temperatures.empty()) {
            temperatures.push_back(0.0f);
        }
        for (std::size_t attempt = 0; attempt < temperatures.size(); ++attempt) {
            if (attempt > 0 && cancel_requested(options_.cancel)) {
                return std::nullopt;
            }
            const float temperature = temperatures[attempt];
            ct2::models::WhisperOptions decode;
            if (temperature > 0.0f) {
                decode.beam_size = 1;
                decode.num_hypotheses = static_cast<std::size_t>(std::max(1, options_.best_of));
                decode.sampling_topk = 0;
                decode.sampling_temperature = temperature;
            } else {
                decode.beam_size = static_cast<std::size_t>(std::max(1, options_.beam_size));
                decode.num_hypotheses = 1;
            }
            decode.patience = options_.patience;
            decode.length_penalty = options_.length_penalty;
            decode.repetition_penalty = options_.repetition_penalty;
            decode.no_repeat_ngram_size = static_cast<std::size_t>(options_.no_repeat_ngram_size);
            decode.max_length = kMaxDecodeLength;
            decode.return_scores = true;
            decode.return_no_speech_prob = true;
            decode.suppress_blank = options_.suppress_blank;
            decode.max_initial_timestamp_index =
                static_cast<std::size_t>(std::max(0, options_.max_initial_timestamp_index));

            auto generated = guarded(
                [&] { return model_->whisper->generate(encoded, {prompt_ids}, decode)[0].get(); });
            if (generated.sequences_ids.empty()) {
                continue;
            }
            // Hypotheses come sorted by score, the best first.
            WindowResult result;
            result.tokens = std::move(generated.sequences_ids.front());
            result.temperature = temperature;
            result.no_speech_prob = generated.no_speech_prob;
            const double length = static_cast<double>(result.tokens.size());
            const double score = generated.scores.empty() ? 0.0 : generated.scores.front();
            // The runtime divides the summed log-probability by length^penalty; the average
            // counts the end-of-text token too.
            const double summed = score * std::pow(std::max(length, 1.0), options_.length_penalty);
            result.avg_logprob = summed / (length + 1.0);
            result.compression_ratio = compression_ratio(tokenizer.decode(result.tokens));

            if (!needs_fallback(result)) {
                return result;
            }
            attempts.push_back(std::move(result));
        }
        // Every attempt failed a check: take the most likely one that does not loop, else the
        // last one.
        if (attempts.empty()) {
            return WindowResult{};
        }
        const WindowResult* best = nullptr;
        for (const auto& attempt : attempts) {
            const bool loops = options_.compression_ratio_threshold &&
                               attempt.compression_ratio > *options_.compression_ratio_threshold;
            if (!loops && (!best || attempt.avg_logprob > best->avg_logprob)) {
                best = &attempt;
            }
        }
        return best ? *best : attempts.back();
    }

    void decode_window() {
        const auto& tokenizer = *model_->tokenizer;
        const std::size_t segment_frames =
            std::min<std::size_t>(kWhisperWindowFrames, content_frames_ - seek_);
        const double time_offset = static_cast<double>(seek_) * kFrameSeconds;

        ct2::StorageView encoded;
        if (cached_encoding_ && cached_encoding_->first == seek_) {
            encoded = std::move(cached_encoding_->second);
        } else {
            encoded = encode_window(seek_);
        }
        cached_encoding_.reset();

        const auto result = decode_with_fallback(encoded);
        if (!result) {
            stopped_ = true;
            return;
        }

        if (options_.no_speech_threshold &&
            result->no_speech_prob > *options_.no_speech_threshold &&
            !(options_.log_prob_threshold && result->avg_logprob > *options_.log_prob_threshold)) {
            seek_ += segment_frames;
            return;
        }

        const auto split = split_window_tokens(result->tokens, tokenizer.timestamp_begin(),
                                               time_offset, segment_frames);
        const auto words = window_words(encoded, split.pieces, time_offset, segment_frames);
        for (std::size_t index = 0; index < split.pieces.size(); ++index) {
            const auto& piece = split.pieces[index];
            std::string text = tokenizer.decode(piece.tokens);
            if (QString::fromStdString(text).trimmed().isEmpty() || piece.end <= piece.start) {
                continue;
            }
            WhisperSegment segment;
            segment.id = next_id_++;
            if (timeline_) {
                std::tie(segment.start, segment.end) =
                    timeline_->original_span(piece.start, piece.end);
            } else {
                segment.start = piece.start;
                segment.end = piece.end;
            }
            segment.text = std::move(text);
            segment.temperature = result->temperature;
            segment.avg_logprob = result->avg_logprob;
            segment.compression_ratio = result->compression_ratio;
            segment.no_speech_prob = result->no_speech_prob;
            if (words) {
                segment.words = in_original_time((*words)[index], segment);
            }
            history_.insert(history_.end(), piece.tokens.begin(), piece.tokens.end());
            pending_.push_back(std::move(segment));
        }
        if (!options_.condition_on_previous_text ||
            result->temperature > options_.prompt_reset_on_temperature) {
            prompt_reset_since_ = history_.size();
        }
        seek_ += split.advance_frames;
    }

    // Word timings of the window's pieces, or nullopt when they are off or the model cannot
    // give them (logged once; the transcript is still right without them).
    std::optional<std::vector<std::vector<Word>>> window_words(
        const ct2::StorageView& encoded, const std::vector<TimedTokens>& pieces, double time_offset,
        std::size_t content_frames) {
        if (!options_.word_timestamps || alignment_failed_) {
            return std::nullopt;
        }
        std::vector<std::size_t> start = prompt();
        start.erase(start.begin(), std::find(start.begin(), start.end(),
                                             model_->tokenizer->start_of_transcript()));
        static const std::vector<std::string> unspaced = {"zh", "ja", "th", "lo", "my", "yue"};
        const bool per_token =
            std::find(unspaced.begin(), unspaced.end(), info_.language) != unspaced.end();
        try {
            return align_window_words(*model_->whisper, encoded, *model_->tokenizer, start, pieces,
                                      time_offset, content_frames, per_token);
        } catch (const std::exception& error) {
            alignment_failed_ = true;
            logging::get_logger("app.core.speech")
                .warning(std::string("Word timings are not available: ") + error.what());
            return std::nullopt;
        }
    }

    // Words in the decoded audio's clock moved to the original audio's, inside their segment.
    std::vector<Word> in_original_time(std::vector<Word> words,
                                       const WhisperSegment& segment) const {
        if (timeline_) {
            for (Word& word : words) {
                // A word over the border of two speech chunks stays in one of them rather than
                // spanning the silence cut out between them.
                std::tie(word.start, word.end) = timeline_->original_span(word.start, word.end);
            }
        }
        settle_words(words, segment.start, segment.end, std::numeric_limits<double>::infinity());
        return words;
    }

    std::shared_ptr<LoadedModel> model_;
    WhisperTranscribeOptions options_;
    WhisperRunInfo info_;
    bool alignment_failed_ = false;
    std::optional<SpeechTimeline> timeline_;
    LogMelSpectrogram features_;
    std::vector<float> window_;
    std::optional<std::pair<std::size_t, ct2::StorageView>> cached_encoding_;
    std::size_t content_frames_ = 0;
    std::size_t seek_ = 0;
    std::vector<std::size_t> history_;
    std::size_t prompt_reset_since_ = 0;
    std::deque<WhisperSegment> pending_;
    int next_id_ = 0;
    bool stopped_ = false;
};

class CTranslate2WhisperEngine final : public WhisperEngine {
public:
    CTranslate2WhisperEngine(std::shared_ptr<LoadedModel> model, std::string device,
                             std::string compute_type)
        : model_(std::move(model)),
          device_(std::move(device)),
          compute_type_(std::move(compute_type)) {}

    std::unique_ptr<WhisperSegmentStream> transcribe(
        const std::filesystem::path& audio, const WhisperTranscribeOptions& options) override {
        return transcribe(read_wav_mono(audio, kWhisperSampleRate), options);
    }

    std::unique_ptr<WhisperSegmentStream> transcribe(
        std::vector<float> samples, const WhisperTranscribeOptions& options) override {
        return std::make_unique<CTranslate2SegmentStream>(model_, std::move(samples), options);
    }

    std::string device() const override { return device_; }
    std::string compute_type() const override { return compute_type_; }
    bool multilingual() const override { return model_->multilingual; }
    bool voice_activity_available() const override { return model_->vad != nullptr; }

private:
    std::shared_ptr<LoadedModel> model_;
    std::string device_;
    std::string compute_type_;
};

// preprocessor_config.json, when present, names the number of mel bins the model was trained on.
std::optional<int> preprocessor_mel_bins(const std::filesystem::path& model_dir) {
    const auto path = model_dir / "preprocessor_config.json";
    if (!std::filesystem::is_regular_file(path)) {
        return std::nullopt;
    }
    const auto value = json::get_integer(json::read_object_file(path), "feature_size", 0);
    return value > 0 ? std::optional<int>(static_cast<int>(value)) : std::nullopt;
}

// CTranslate2 turns to MKL on its own only on Intel processors; elsewhere it looks for a GEMM
// backend this build does not carry and fails on the first matrix product. MKL runs on any
// x86-64 processor, so it is asked for unless the user has set the choice. The variable is read
// once, on CTranslate2's first GEMM, which is why every entry point calls this first.
void prefer_mkl_backend() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!qEnvironmentVariableIsSet("CT2_USE_MKL")) {
            qputenv("CT2_USE_MKL", "1");
        }
    });
}

}  // namespace

std::unique_ptr<WhisperEngine> load_whisper_engine(const WhisperLoadOptions& options) {
    prefer_mkl_backend();
    const auto& dir = options.model_dir;
    for (const char* required : {"model.bin", "config.json"}) {
        if (!std::filesystem::is_regular_file(dir / required)) {
            throw WhisperModelError("The Whisper model folder " + shown(dir) + " has no " +
                                    required + ".");
        }
    }
    auto model = std::make_shared<LoadedModel>();
    model->tokenizer = std::make_unique<WhisperTokenizer>(WhisperTokenizer::from_model_dir(dir));

    const std::string device_name = lower(options.device);
    ct2::Device device = ct2::Device::CPU;
    std::string effective_type;
    try {
        device = ct2::str_to_device(device_name);
        ct2::models::ModelLoader loader(shown(dir));
        loader.device = device;
        loader.device_indices = {options.device_index};
        loader.compute_type = ct2::str_to_compute_type(lower(options.compute_type));
        auto replicas = loader.load();
        effective_type = ct2::compute_type_to_str(replicas.front()->effective_compute_type());
        ct2::ReplicaPoolConfig pool;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        pool.num_threads_per_replica =
            options.cpu_threads > 0 ? static_cast<std::size_t>(options.cpu_threads) : cores;
        model->whisper = std::make_unique<ct2::models::Whisper>(replicas, pool);
    } catch (const std::exception& error) {
        throw WhisperModelError("Could not load the Whisper model from " + shown(dir) + ": " +
                                error.what());
    }
    model->mel_bins = static_cast<int>(model->whisper->n_mels());
    model->multilingual = model->whisper->is_multilingual();
    if (const auto declared = preprocessor_mel_bins(dir);
        declared && *declared != model->mel_bins) {
        throw WhisperModelError("The Whisper model in " + shown(dir) + " declares " +
                                std::to_string(*declared) + " mel bins but takes " +
                                std::to_string(model->mel_bins) + ".");
    }
    if (!options.vad_weights.empty()) {
        // Without the filter the transcript is still right, only slower on long silences and
        // more prone to invented words in them, so a filter that cannot run is logged, not fatal.
        try {
            model->vad = load_voice_activity_model(options.vad_weights);
        } catch (const VoiceActivityError& error) {
            logging::get_logger("app.core.speech")
                .warning(std::string(error.what()) + " All audio is transcribed.");
        }
    }
    return std::make_unique<CTranslate2WhisperEngine>(std::move(model), device_name,
                                                      effective_type);
}

int whisper_cuda_device_count() {
    try {
        return ct2::get_device_count(ct2::Device::CUDA);
    } catch (const std::exception&) {
        return 0;
    }
}

bool whisper_runtime_works() {
    prefer_mkl_backend();
    try {
        // [1 2; 3 4] x [5 6; 7 8] = [19 22; 43 50]
        const ct2::StorageView a({2, 2}, std::vector<float>{1, 2, 3, 4});
        const ct2::StorageView b({2, 2}, std::vector<float>{5, 6, 7, 8});
        ct2::StorageView c({2, 2}, 0.0f);
        ct2::ops::Gemm(1.0f, 0.0f)(a, b, c);
        const std::vector<float> product = c.to_vector<float>();
        const std::vector<float> expected{19, 22, 43, 50};
        return product == expected;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace clipwise::speech
