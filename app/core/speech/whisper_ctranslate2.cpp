// The Whisper engine on CTranslate2's models::Whisper.

#include <ctranslate2/devices.h>
#include <ctranslate2/models/whisper.h>
#include <ctranslate2/ops/concat.h>
#include <ctranslate2/ops/gemm.h>
#include <ctranslate2/ops/slide.h>
#include <ctranslate2/random.h>
#include <ctranslate2/storage_view.h>
#include <ctranslate2/types.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <thread>
#include <tuple>

#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/speech/log_mel.h"
#include "core/speech/wav_audio.h"
#include "core/speech/wav_reader.h"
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

// What the loaded model shares with its runs.
struct LoadedModel {
    std::unique_ptr<ct2::models::Whisper> whisper;
    std::unique_ptr<WhisperTokenizer> tokenizer;
    std::shared_ptr<VoiceActivityModel> vad;
    int mel_bins = 80;
    bool multilingual = false;
    bool can_align = true;  // its alignment heads lie inside its decoder
    int cpu_threads = 1;    // the threads it computes with
};

struct WindowResult {
    std::vector<std::size_t> tokens;
    float temperature = 0.0f;
    double avg_logprob = 0.0;
    double compression_ratio = 0.0;
    double no_speech_prob = 0.0;
};

// Each window holds at most this much speech when windows are decoded in batches: the model's
// whole window.
constexpr std::size_t kBatchWindowSamples = 30 * kWhisperSampleRate;
// A segment may cover stretches of speech with up to this much silence cut out between them
// (seconds), as two sentences of one segment do; across a longer cut it stays on one side, so
// that it does not cover a silence nobody speaks in.
constexpr double kSegmentJoinableCut = 1.0;
// A pause this long can end a window of a batch; of the pauses in a window's last third, the
// longest does.
constexpr int kBatchPauseMs = 160;
constexpr std::size_t kBatchWindowMinFill = kBatchWindowSamples * 2 / 3;

std::vector<float> attempt_temperatures(const WhisperTranscribeOptions& options) {
    return options.temperatures.empty() ? std::vector<float>{0.0f} : options.temperatures;
}

ct2::models::WhisperOptions decoding_options(const WhisperTranscribeOptions& options,
                                             float temperature) {
    ct2::models::WhisperOptions decode;
    if (temperature > 0.0f) {
        decode.beam_size = 1;
        decode.num_hypotheses = static_cast<std::size_t>(std::max(1, options.best_of));
        decode.sampling_topk = 0;
        decode.sampling_temperature = temperature;
    } else {
        decode.beam_size = static_cast<std::size_t>(std::max(1, options.beam_size));
        decode.num_hypotheses = 1;
    }
    decode.patience = options.patience;
    decode.length_penalty = options.length_penalty;
    decode.repetition_penalty = options.repetition_penalty;
    decode.no_repeat_ngram_size = static_cast<std::size_t>(options.no_repeat_ngram_size);
    decode.max_length = kMaxDecodeLength;
    decode.return_scores = true;
    decode.return_no_speech_prob = true;
    decode.suppress_blank = options.suppress_blank;
    decode.max_initial_timestamp_index =
        static_cast<std::size_t>(std::max(0, options.max_initial_timestamp_index));
    return decode;
}

// The seed of one attempt at one window (named by where its audio starts): the same window gets
// the same draws on every run, whatever was decoded before it.
std::uint32_t sampling_seed(std::size_t window_key, std::size_t attempt) {
    std::uint64_t x = (static_cast<std::uint64_t>(window_key) << 8) ^ attempt;
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::uint32_t>(x ^ (x >> 31));
}

bool needs_fallback(const WhisperTranscribeOptions& options, const WindowResult& result) {
    if (options.compression_ratio_threshold &&
        result.compression_ratio > *options.compression_ratio_threshold) {
        return true;
    }
    if (options.log_prob_threshold && result.avg_logprob < *options.log_prob_threshold) {
        // A silent window is not retried: it will be skipped.
        const bool silent =
            options.no_speech_threshold && result.no_speech_prob > *options.no_speech_threshold;
        return !silent;
    }
    return false;
}

// A window the model thinks holds no speech: it yields no segments.
bool is_silent(const WhisperTranscribeOptions& options, const WindowResult& result) {
    return options.no_speech_threshold && result.no_speech_prob > *options.no_speech_threshold &&
           !(options.log_prob_threshold && result.avg_logprob > *options.log_prob_threshold);
}

// When every attempt failed a check: the most likely one that does not loop, else the last one.
WindowResult best_attempt(std::vector<WindowResult> attempts,
                          const WhisperTranscribeOptions& options) {
    if (attempts.empty()) {
        return WindowResult{};
    }
    const WindowResult* best = nullptr;
    for (const auto& attempt : attempts) {
        const bool loops = options.compression_ratio_threshold &&
                           attempt.compression_ratio > *options.compression_ratio_threshold;
        if (!loops && (!best || attempt.avg_logprob > best->avg_logprob)) {
            best = &attempt;
        }
    }
    return best ? *best : std::move(attempts.back());
}

// A run's audio: samples in memory, or a 16 kHz 16-bit mono WAV file read where needed, so that
// a long recording is never held whole.
class AudioSource {
public:
    explicit AudioSource(std::vector<float> samples) : samples_(std::move(samples)) {
        size_ = samples_.size();
    }
    AudioSource(const std::filesystem::path& path, const WavInfo& info)
        : file_(path, std::ios::binary),
          data_offset_(info.data_offset),
          size_(info.data_bytes / 2) {
        if (!file_) {
            throw WhisperAudioError("Could not open the audio file " +
                                    platform::path_for_message(path) + ".");
        }
    }

    std::size_t size() const { return size_; }

    // Samples [first, first + count), fewer at the end of the audio.
    std::vector<float> read(std::size_t first, std::size_t count) {
        first = std::min(first, size_);
        count = std::min(count, size_ - first);
        if (!file_.is_open()) {
            return {samples_.begin() + static_cast<std::ptrdiff_t>(first),
                    samples_.begin() + static_cast<std::ptrdiff_t>(first + count)};
        }
        std::vector<std::int16_t> raw(count);
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(data_offset_ + 2 * first));
        if (!file_.read(reinterpret_cast<char*>(raw.data()),
                        static_cast<std::streamsize>(2 * count))) {
            throw WhisperAudioError("The audio file could not be read to its end.");
        }
        std::vector<float> samples(count);
        for (std::size_t i = 0; i < count; ++i) {
            samples[i] = static_cast<float>(raw[i]) / 32768.0f;
        }
        return samples;
    }

    // All samples, handed over (the source is empty afterwards).
    std::vector<float> take_all() {
        if (file_.is_open()) {
            return read(0, size_);
        }
        size_ = 0;
        return std::move(samples_);
    }

private:
    std::vector<float> samples_;
    std::ifstream file_;
    std::uint64_t data_offset_ = 0;
    std::size_t size_ = 0;
};

class CTranslate2SegmentStream final : public WhisperSegmentStream {
public:
    CTranslate2SegmentStream(std::shared_ptr<LoadedModel> model, AudioSource source,
                             WhisperTranscribeOptions options)
        : model_(std::move(model)), options_(std::move(options)), source_(std::move(source)) {
        alignment_failed_ = !model_->can_align;
        info_.duration = static_cast<double>(source_.size()) / kWhisperSampleRate;
        const bool batched = options_.batch_size > 1;
        vad_ = options_.vad;

        if (options_.vad_filter && model_->vad && batched) {
            // Windows are made of whole stretches of speech, so they can be decoded independently
            // of one another. The filter runs only as far ahead as the next batch needs. Short
            // pauses end a stretch here, so that a window ends between sentences: a stretch cut
            // at the window's length would split a sentence, often a word.
            vad_.min_silence_duration_ms = std::min(vad_.min_silence_duration_ms, kBatchPauseMs);
            const double pad_s = 2.0 * std::max(vad_.speech_pad_ms, 0) / 1000.0;
            vad_.max_speech_duration_s =
                std::min(vad_.max_speech_duration_s,
                         static_cast<double>(kBatchWindowSamples) / kWhisperSampleRate - pad_s);
            detection_ = model_->vad->start_detection(vad_);
            info_.vad_applied = true;
            windows_.emplace();
            if (!run_detection_ahead(1)) {
                stopped_ = true;
                info_.language = model_->multilingual ? "" : "en";
                return;
            }
            choose_language_from_first_window();
            return;
        }

        auto samples = source_.take_all();
        if (options_.vad_filter && model_->vad) {
            auto speech = model_->vad->detect_speech(samples, vad_, options_.cancel);
            if (!speech) {
                stopped_ = true;
                info_.language = model_->multilingual ? "" : "en";
                return;
            }
            timeline_.emplace(pad_speech_chunks(std::move(*speech), samples.size(), vad_));
            samples = timeline_->gather(samples);
            info_.vad_applied = true;
        }
        // Decoded one window after another: without the filter there is no pause known to end
        // a window at, and the text of each window is context for the next.
        info_.duration_after_vad = static_cast<double>(samples.size()) / kWhisperSampleRate;

        // Thirty seconds of silence after the audio, so that the last window is complete.
        features_ = log_mel_spectrogram(samples, model_->mel_bins, kWhisperWindowSamples);
        content_frames_ = samples.size() / kWhisperHopLength;
        choose_language(content_frames_ > 0, [this] { return encode_window(0); });
    }

    const WhisperRunInfo& info() const override { return info_; }
    bool stopped() const override { return stopped_; }

    std::optional<WhisperSegment> next() override {
        while (pending_.empty() && !stopped_ && more_to_decode()) {
            if (cancel_requested(options_.cancel)) {
                stopped_ = true;
                break;
            }
            if (windows_) {
                decode_batch();
            } else {
                decode_window();
            }
        }
        if (pending_.empty()) {
            return std::nullopt;
        }
        WhisperSegment segment = std::move(pending_.front());
        pending_.pop_front();
        return segment;
    }

private:
    // A segment's span and text in the decoded audio's clock, with its words when timed.
    struct SegmentPart {
        double start = 0.0;
        double end = 0.0;
        std::string text;
        std::optional<std::vector<Word>> words;
    };

    bool more_to_decode() const {
        return windows_ ? !detection_done_ || next_window_ < windows_->size()
                        : seek_ < content_frames_;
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

    ct2::StorageView encode(const std::vector<float>& features, std::size_t windows) {
        const ct2::StorageView input(
            {static_cast<ct2::dim_t>(windows), static_cast<ct2::dim_t>(model_->mel_bins),
             static_cast<ct2::dim_t>(kWhisperWindowFrames)},
            features);
        return guarded([&] { return model_->whisper->encode(input, false).get(); });
    }

    ct2::StorageView encode_window(std::size_t first_frame) {
        return encode(feature_window(features_, first_frame, kWhisperWindowFrames), 1);
    }

    // The language: given, the only one of an English model, or detected from the first window.
    void choose_language(bool has_audio, const std::function<ct2::StorageView()>& first_window) {
        if (!model_->multilingual) {
            info_.language = "en";
        } else if (options_.language && !options_.language->empty()) {
            info_.language = text::to_lower(*options_.language);
            if (!model_->tokenizer->language_token(info_.language)) {
                throw WhisperError("The Whisper model does not know the language code \"" +
                                   info_.language + "\".");
            }
        } else if (has_audio) {
            auto encoded = first_window();
            detect_language(encoded);
            cached_encoding_.emplace(0, std::move(encoded));
        } else {
            info_.language = "en";
            info_.language_probability = 0.0;
        }
    }

    void choose_language_from_first_window() {
        choose_language(next_window_ < windows_->size(), [this] {
            prepare_batch(1);
            return encode(batch_features_, 1);
        });
    }

    void detect_language(const ct2::StorageView& encoded) {
        auto answers = guarded([&] { return model_->whisper->detect_language(encoded)[0].get(); });
        if (answers.empty()) {
            info_.language = "en";
            return;
        }
        const auto& [token, probability] = answers.front();
        info_.language = token.size() > 4 ? token.substr(2, token.size() - 4) : token;
        info_.language_probability = probability;
    }

    std::vector<std::size_t> prompt(bool with_history) const {
        const auto& tokenizer = *model_->tokenizer;
        std::vector<std::size_t> prompt;
        if (with_history && options_.condition_on_previous_text &&
            history_.size() > prompt_reset_since_) {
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

    // One attempt at a batch of encoded windows, each with its prompt; `keys` name the windows
    // for the sampling seed.
    std::vector<WindowResult> attempt(const ct2::StorageView& encoded,
                                      std::vector<std::vector<std::size_t>> prompts,
                                      const std::vector<std::size_t>& keys,
                                      std::size_t attempt_index) {
        const float temperature = attempt_temperatures(options_)[attempt_index];
        const auto decode = decoding_options(options_, temperature);
        std::vector<ct2::models::WhisperGenerationResult> generated;
        if (temperature > 0.0f) {
            // Sampling draws from the model worker's own generator, reseeded on that thread just
            // before the run.
            const std::uint32_t seed = sampling_seed(keys.front(), attempt_index);
            generated = guarded([&] {
                return model_->whisper
                    ->post<std::vector<ct2::models::WhisperGenerationResult>>(
                        [&](ct2::models::WhisperReplica& replica) {
                            ct2::get_random_generator().seed(seed);
                            return replica.generate(encoded, prompts, decode);
                        })
                    .get();
            });
        } else {
            generated = guarded([&] {
                std::vector<ct2::models::WhisperGenerationResult> results;
                for (auto& future :
                     model_->whisper->generate(encoded, std::move(prompts), decode)) {
                    results.push_back(future.get());
                }
                return results;
            });
        }
        std::vector<WindowResult> results;
        for (auto& one : generated) {
            WindowResult result;
            result.temperature = temperature;
            result.no_speech_prob = one.no_speech_prob;
            if (!one.sequences_ids.empty()) {
                // Hypotheses come sorted by score, the best first.
                result.tokens = std::move(one.sequences_ids.front());
                const double length = static_cast<double>(result.tokens.size());
                const double score = one.scores.empty() ? 0.0 : one.scores.front();
                // The runtime divides the summed log-probability by length^penalty; the average
                // counts the end-of-text token too.
                const double summed =
                    score * std::pow(std::max(length, 1.0), options_.length_penalty);
                result.avg_logprob = summed / (length + 1.0);
                result.compression_ratio =
                    compression_ratio(model_->tokenizer->decode(result.tokens));
            }
            results.push_back(std::move(result));
        }
        return results;
    }

    // Decodes one window at rising temperatures until the output passes the checks; returns
    // nullopt on a stop request.
    std::optional<WindowResult> decode_with_fallback(const ct2::StorageView& encoded,
                                                     std::size_t key) {
        auto results = decode_together(encoded, {&encoded}, {key}, {prompt(true)});
        if (!results) {
            return std::nullopt;
        }
        return std::move(results->front());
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

        const auto result = decode_with_fallback(encoded, seek_);
        if (!result) {
            stopped_ = true;
            return;
        }
        if (is_silent(options_, *result)) {
            seek_ += segment_frames;
            return;
        }
        const auto split = split_window_tokens(result->tokens, tokenizer.timestamp_begin(),
                                               time_offset, segment_frames);
        const auto words =
            windows_words({WindowToAlign{&encoded, split.pieces, time_offset, segment_frames}});
        emit_segments(*result, split.pieces, words ? &words->front() : nullptr,
                      timeline_ ? &*timeline_ : nullptr, true);
        if (!options_.condition_on_previous_text ||
            result->temperature > options_.prompt_reset_on_temperature) {
            prompt_reset_since_ = history_.size();
        }
        seek_ += split.advance_frames;
    }

    // Runs the speech detector until `wanted` windows past the ones decoded are settled, or the
    // audio ends. False on a stop request.
    bool run_detection_ahead(std::size_t wanted) {
        constexpr std::size_t kBlock = 30 * kWhisperSampleRate;
        while (!detection_done_ && windows_->size() < next_window_ + wanted) {
            if (cancel_requested(options_.cancel)) {
                return false;
            }
            const auto block = source_.read(detected_until_, kBlock);
            auto found = guarded([&] { return detection_->feed(block); });
            detected_until_ += block.size();
            if (block.size() < kBlock || detected_until_ >= source_.size()) {
                const auto rest = guarded([&] { return detection_->finish(); });
                found.insert(found.end(), rest.begin(), rest.end());
                detection_done_ = true;
            }
            speech_.insert(speech_.end(), found.begin(), found.end());
            plan_windows();
        }
        return true;
    }

    // The windows that can no longer change. A stretch's padding depends on the stretch after
    // it, and a window stays open while the next stretch might still join it; so until the
    // audio ends, the last stretch found and the window it might join are left for later.
    void plan_windows() {
        std::vector<SpeechChunk> padded =
            pad_speech_chunks(speech_, detection_done_ ? source_.size() : detected_until_, vad_);
        // Padding keeps one chunk per stretch found unless it had to join some.
        const bool one_to_one = padded.size() == speech_.size();
        if (!detection_done_ && !padded.empty()) {
            padded.pop_back();
        }
        // The pause after each stretch, as found: padding hides how long the short ones were.
        std::vector<std::size_t> pauses;
        if (one_to_one) {
            for (std::size_t i = 0; i < padded.size(); ++i) {
                pauses.push_back(i + 1 < speech_.size() && speech_[i + 1].start > speech_[i].end
                                     ? speech_[i + 1].start - speech_[i].end
                                     : 0);
            }
        }
        auto windows =
            group_speech_windows(padded, kBatchWindowSamples, pauses, kBatchWindowMinFill);
        if (!detection_done_ && !windows.empty()) {
            windows.pop_back();
        }
        std::size_t speech_samples = 0;
        for (const auto& window : windows) {
            for (const auto& chunk : window) {
                speech_samples += chunk.end - chunk.start;
            }
        }
        info_.duration_after_vad = static_cast<double>(speech_samples) / kWhisperSampleRate;
        windows_ = std::move(windows);
    }

    // The features of the first 30 seconds of `samples`, padded with silence, written at `out`.
    void window_features(std::span<const float> samples, float* out) const {
        const auto rest = samples.first(std::min(samples.size(), kBatchWindowSamples));
        // Silence up to the end of the window and one transform beyond it: the frames of the
        // window come out as they would with the whole 30 seconds of padding.
        constexpr std::size_t kPadded = kWhisperWindowSamples + kWhisperFftSize;
        const std::size_t padding = rest.size() < kPadded ? kPadded - rest.size() : 0;
        const auto features = log_mel_spectrogram(rest, model_->mel_bins, padding);
        const auto window = feature_window(features, 0, kWhisperWindowFrames);
        std::copy(window.begin(), window.end(), out);
    }

    // The features of the next `count` windows, side by side, and the speech they hold.
    void prepare_batch(std::size_t count) {
        const std::size_t window_values =
            static_cast<std::size_t>(model_->mel_bins) * kWhisperWindowFrames;
        batch_features_.assign(count * window_values, 0.0f);
        batch_timelines_.clear();
        batch_samples_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            SpeechTimeline timeline((*windows_)[next_window_ + i]);
            std::vector<float> samples;
            for (const SpeechChunk& chunk : timeline.chunks()) {
                const auto part = source_.read(chunk.start, chunk.end - chunk.start);
                samples.insert(samples.end(), part.begin(), part.end());
            }
            batch_samples_.push_back(std::move(samples));
            window_features(batch_samples_.back(), batch_features_.data() + i * window_values);
            batch_timelines_.push_back(std::move(timeline));
        }
    }

    // Decodes encoded windows together at rising temperatures, each with its prompt: those whose
    // output fails the checks are retried together at the next one. `keys` name the
    // windows for the sampling seed. Returns nullopt on a stop request.
    std::optional<std::vector<WindowResult>> decode_together(
        const ct2::StorageView& encoded, const std::vector<const ct2::StorageView*>& windows,
        const std::vector<std::size_t>& keys, std::vector<std::vector<std::size_t>> prompts) {
        const std::size_t count = windows.size();
        std::vector<WindowResult> results(count);
        std::vector<std::vector<WindowResult>> failed(count);
        std::vector<std::size_t> open(count);
        std::iota(open.begin(), open.end(), std::size_t{0});
        const std::size_t attempts = attempt_temperatures(options_).size();
        for (std::size_t index = 0; index < attempts && !open.empty(); ++index) {
            if (index > 0 && cancel_requested(options_.cancel)) {
                return std::nullopt;
            }
            ct2::StorageView batch;
            std::vector<std::size_t> open_keys;
            std::vector<const ct2::StorageView*> parts;
            for (std::size_t i : open) {
                open_keys.push_back(keys[i]);
                parts.push_back(windows[i]);
            }
            if (open.size() == count) {
                batch = encoded;
            } else {
                guarded([&] { ct2::ops::Concat(0)(parts, batch); });
            }
            std::vector<std::vector<std::size_t>> open_prompts;
            for (std::size_t i : open) {
                open_prompts.push_back(prompts[i]);
            }
            auto outputs = attempt(batch, std::move(open_prompts), open_keys, index);
            std::vector<std::size_t> still_open;
            for (std::size_t k = 0; k < open.size(); ++k) {
                const std::size_t i = open[k];
                if (needs_fallback(options_, outputs[k])) {
                    failed[i].push_back(std::move(outputs[k]));
                    still_open.push_back(i);
                } else {
                    results[i] = std::move(outputs[k]);
                }
            }
            open = std::move(still_open);
        }
        for (std::size_t i : open) {
            results[i] = best_attempt(std::move(failed[i]), options_);
        }
        return results;
    }

    // Decodes the next windows together: the first one alone (so the first segment comes as
    // soon as possible), then up to `batch_size` at a time.
    void decode_batch() {
        const std::size_t wanted =
            next_window_ == 0 ? 1 : static_cast<std::size_t>(std::max(1, options_.batch_size));
        if (!run_detection_ahead(wanted)) {
            stopped_ = true;
            return;
        }
        const std::size_t count = std::min(wanted, windows_->size() - next_window_);
        if (count == 0) {
            return;
        }
        ct2::StorageView encoded;
        if (cached_encoding_ && next_window_ == 0) {
            encoded = std::move(cached_encoding_->second);
        } else {
            prepare_batch(count);
            encoded = encode(batch_features_, count);
        }
        cached_encoding_.reset();
        std::vector<ct2::StorageView> slices(count);
        for (std::size_t i = 0; i < count; ++i) {
            guarded([&] { ct2::ops::Slide(0, static_cast<ct2::dim_t>(i), 1)(encoded, slices[i]); });
        }
        std::vector<std::size_t> window_frames;  // frames of each window that hold audio
        for (const auto& samples : batch_samples_) {
            window_frames.push_back(
                std::min<std::size_t>(samples.size() / kWhisperHopLength, kWhisperWindowFrames));
        }
        if (alignment_failed_ || !decode_windows_by_words(encoded, slices, window_frames)) {
            decode_windows_by_timestamps(encoded, slices, window_frames);
        }
        if (!stopped_) {
            next_window_ += count;
        }
    }

    // Decodes the windows' text without timestamps and times its words by aligning the text to
    // the audio; the words, split into sentences, make the segments, which carry them when word
    // timings are asked for. (Timing the words costs less than Whisper's timestamps would: they
    // take tokens, and where Whisper ends a window's text early, a second decoding of the rest.)
    // False, with nothing handed out, when the model cannot align.
    bool decode_windows_by_words(const ct2::StorageView& encoded,
                                 const std::vector<ct2::StorageView>& slices,
                                 const std::vector<std::size_t>& window_frames) {
        const std::size_t count = slices.size();
        std::vector<const ct2::StorageView*> views;
        std::vector<std::size_t> keys;
        std::vector<std::vector<std::size_t>> prompts;
        for (std::size_t i = 0; i < count; ++i) {
            views.push_back(&slices[i]);
            keys.push_back(batch_timelines_[i].chunks().front().start);
            prompts.push_back(prompt(false));
            prompts.back().push_back(model_->tokenizer->no_timestamps());
        }
        auto results = decode_together(encoded, views, keys, std::move(prompts));
        if (!results) {
            stopped_ = true;
            return true;
        }
        const auto to_align = plain_windows_to_align(*results, slices, window_frames);
        const auto words = aligned_words(to_align);
        if (!words) {
            return false;
        }
        std::vector<std::vector<Word>> window_words(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!to_align[i].pieces.empty()) {
                window_words[i] = (*words)[i].front();
            }
        }
        decode_rests(window_words, window_frames);
        for (std::size_t i = 0; i < count; ++i) {
            if (window_words[i].empty()) {
                continue;
            }
            const std::vector<Word>& all = window_words[i];
            std::vector<SegmentPart> parts;
            for (const auto& [first, last] : sentence_runs(all, kMaxSentenceSeconds)) {
                SegmentPart part{
                    all[first].start,
                    all[last - 1].end,
                    {},
                    std::vector<Word>(all.begin() + static_cast<std::ptrdiff_t>(first),
                                      all.begin() + static_cast<std::ptrdiff_t>(last))};
                for (const Word& word : *part.words) {
                    part.text += word.word;
                }
                parts.push_back(std::move(part));
            }
            emit_parts((*results)[i], std::move(parts), &batch_timelines_[i]);
        }
        return true;
    }

    // Windows decoded as plain text, each one piece over its audio to be timed word by word;
    // a window the model thinks silent has none.
    std::vector<WindowToAlign> plain_windows_to_align(
        const std::vector<WindowResult>& results, const std::vector<ct2::StorageView>& slices,
        const std::vector<std::size_t>& frames) const {
        std::vector<WindowToAlign> to_align;
        for (std::size_t i = 0; i < results.size(); ++i) {
            WindowToAlign window{&slices[i], {}, 0.0, frames[i]};
            if (!is_silent(options_, results[i])) {
                const double seconds = static_cast<double>(frames[i]) * kFrameSeconds;
                window.pieces.push_back({0.0, seconds, results[i].tokens});
            }
            to_align.push_back(std::move(window));
        }
        return to_align;
    }

    // Without timestamps Whisper may end a window's text long before its audio ends (on
    // repeated speech it often stops after a few repeats), and that speech would be lost: the
    // window holds only speech and its paddings. Where the words of a window end more than
    // `kRestSeconds` before the window does, the rest is encoded and decoded again as a window
    // of its own, and its words are added, until they reach the end or a round adds none.
    // `words` are in each window's clock.
    void decode_rests(std::vector<std::vector<Word>>& words,
                      const std::vector<std::size_t>& window_frames) {
        constexpr double kRestSeconds = 2.0;
        constexpr int kMostRounds = 8;  // each round must add words; this bounds a stubborn loop
        const std::size_t window_values =
            static_cast<std::size_t>(model_->mel_bins) * kWhisperWindowFrames;
        std::vector<bool> finished(words.size(), false);
        for (int round = 0; round < kMostRounds && !stopped_; ++round) {
            std::vector<std::size_t> rests;
            std::vector<std::size_t> first_samples;
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (finished[i] || words[i].empty()) {
                    continue;
                }
                const double covered = words[i].back().end;
                const double length = static_cast<double>(window_frames[i]) * kFrameSeconds;
                if (length - covered > kRestSeconds) {
                    rests.push_back(i);
                    first_samples.push_back(static_cast<std::size_t>(
                        std::llround(std::max(covered, 0.0) * kWhisperSampleRate)));
                }
            }
            if (rests.empty()) {
                return;
            }
            std::vector<float> features(rests.size() * window_values, 0.0f);
            std::vector<std::size_t> rest_frames;
            std::vector<std::size_t> keys;
            std::vector<std::vector<std::size_t>> prompts;
            for (std::size_t k = 0; k < rests.size(); ++k) {
                const auto& samples = batch_samples_[rests[k]];
                const auto rest = std::span<const float>(samples).subspan(
                    std::min(first_samples[k], samples.size()));
                window_features(rest, features.data() + k * window_values);
                rest_frames.push_back(
                    std::min<std::size_t>(rest.size() / kWhisperHopLength, kWhisperWindowFrames));
                keys.push_back(batch_timelines_[rests[k]].chunks().front().start +
                               first_samples[k]);
                prompts.push_back(prompt(false));
                prompts.back().push_back(model_->tokenizer->no_timestamps());
            }
            const ct2::StorageView encoded = encode(features, rests.size());
            std::vector<ct2::StorageView> slices(rests.size());
            std::vector<const ct2::StorageView*> views;
            for (std::size_t k = 0; k < rests.size(); ++k) {
                guarded(
                    [&] { ct2::ops::Slide(0, static_cast<ct2::dim_t>(k), 1)(encoded, slices[k]); });
                views.push_back(&slices[k]);
            }
            auto results = decode_together(encoded, views, keys, std::move(prompts));
            if (!results) {
                stopped_ = true;
                return;
            }
            const auto to_align = plain_windows_to_align(*results, slices, rest_frames);
            const auto aligned = aligned_words(to_align);
            if (!aligned) {
                return;  // what the first decoding gave stands
            }
            for (std::size_t k = 0; k < rests.size(); ++k) {
                const std::size_t i = rests[k];
                if (to_align[k].pieces.empty() || (*aligned)[k].front().empty()) {
                    finished[i] = true;
                    continue;
                }
                const double offset = static_cast<double>(first_samples[k]) / kWhisperSampleRate;
                for (Word word : (*aligned)[k].front()) {
                    word.start += offset;
                    word.end += offset;
                    words[i].push_back(std::move(word));
                }
            }
        }
    }

    // Decodes the windows with Whisper's timestamps, which then make the segments (for a model
    // that cannot align). Whisper may end a window's text before its audio ends; the rest of
    // such a window is decoded again from its last timestamp (given to the decoder as the start
    // of its answer, on the same encoder output), as decoding one window after another would,
    // before the batch is handed out.
    void decode_windows_by_timestamps(const ct2::StorageView& encoded,
                                      const std::vector<ct2::StorageView>& slices,
                                      const std::vector<std::size_t>& window_frames) {
        const std::size_t count = slices.size();
        // Each window's parts in order: what one decoding gave, split into timed pieces (in the
        // window's clock).
        struct Part {
            std::size_t window = 0;  // in the batch
            std::size_t first_frame = 0;
        };
        struct Decoded {
            WindowResult result;
            std::vector<TimedTokens> pieces;
        };
        std::vector<std::vector<Decoded>> decoded(count);
        std::vector<Part> parts;
        for (std::size_t i = 0; i < count; ++i) {
            parts.push_back({i, 0});
        }
        const std::size_t timestamp_begin = model_->tokenizer->timestamp_begin();
        bool first_round = true;
        while (!parts.empty()) {
            if (!first_round && cancel_requested(options_.cancel)) {
                stopped_ = true;
                return;
            }
            std::vector<const ct2::StorageView*> views;
            std::vector<std::size_t> keys;
            std::vector<std::vector<std::size_t>> prompts;
            for (const Part& part : parts) {
                views.push_back(&slices[part.window]);
                keys.push_back(batch_timelines_[part.window].chunks().front().start +
                               part.first_frame * kWhisperHopLength);
                prompts.push_back(prompt(false));
                if (part.first_frame > 0) {
                    // Each timestamp step is two feature frames.
                    prompts.back().push_back(timestamp_begin + part.first_frame / 2);
                }
            }
            ct2::StorageView batch;
            if (first_round) {
                batch = encoded;
            } else {
                guarded([&] { ct2::ops::Concat(0)(views, batch); });
            }
            auto results = decode_together(batch, views, keys, std::move(prompts));
            if (!results) {
                stopped_ = true;
                return;
            }
            std::vector<Part> rests;
            for (std::size_t k = 0; k < parts.size(); ++k) {
                const Part& part = parts[k];
                const std::size_t frames = window_frames[part.window];
                if (part.first_frame >= frames || is_silent(options_, (*results)[k])) {
                    continue;
                }
                auto split =
                    split_window_tokens((*results)[k].tokens, timestamp_begin, 0.0, frames);
                if (part.first_frame > 0) {
                    // The answer starts at the rest's timestamp; so does a piece that has no
                    // closing pair (which would otherwise start with the window).
                    const double rest_start = static_cast<double>(part.first_frame) * kFrameSeconds;
                    for (TimedTokens& piece : split.pieces) {
                        piece.start = std::max(piece.start, rest_start);
                        piece.end = std::max(piece.end, piece.start);
                    }
                }
                if (split.advance_frames > part.first_frame && split.advance_frames < frames) {
                    rests.push_back({part.window, split.advance_frames});
                }
                decoded[part.window].push_back({std::move((*results)[k]), std::move(split.pieces)});
            }
            parts = std::move(rests);
            first_round = false;
        }

        // Only a model that cannot align comes here, so the segments have no words.
        for (std::size_t i = 0; i < count; ++i) {
            for (const Decoded& part : decoded[i]) {
                emit_segments(part.result, part.pieces, nullptr, &batch_timelines_[i], false);
            }
        }
    }

    // Turns the timed pieces of a decoded window into segments, with their words when timed;
    // the tokens of each piece become context for the next window when `as_context`.
    void emit_segments(const WindowResult& result, const std::vector<TimedTokens>& pieces,
                       const std::vector<std::vector<Word>>* words, const SpeechTimeline* timeline,
                       bool as_context) {
        std::vector<SegmentPart> parts;
        for (std::size_t index = 0; index < pieces.size(); ++index) {
            const auto& piece = pieces[index];
            SegmentPart part{piece.start, piece.end, model_->tokenizer->decode(piece.tokens),
                             words ? std::optional((*words)[index]) : std::nullopt};
            if (!showable(part)) {
                continue;
            }
            if (as_context) {
                history_.insert(history_.end(), piece.tokens.begin(), piece.tokens.end());
            }
            parts.push_back(std::move(part));
        }
        emit_parts(result, std::move(parts), timeline);
    }

    static bool showable(const SegmentPart& part) {
        return !QString::fromStdString(part.text).trimmed().isEmpty() && part.end > part.start;
    }

    // Hands out segments in the original audio's clock (parts are in the decoded audio's), with
    // their words when asked for.
    void emit_parts(const WindowResult& result, std::vector<SegmentPart> drafts,
                    const SpeechTimeline* timeline) {
        for (SegmentPart& draft : drafts) {
            if (!showable(draft)) {
                continue;
            }
            std::vector<SegmentPart> parts;
            if (draft.words && timeline) {
                parts = split_at_cuts(draft, *timeline);
            }
            if (parts.size() < 2) {
                parts.clear();
                parts.push_back(std::move(draft));
            }
            for (SegmentPart& part : parts) {
                WhisperSegment segment;
                segment.id = next_id_++;
                if (timeline) {
                    std::tie(segment.start, segment.end) =
                        timeline->original_span(part.start, part.end, kSegmentJoinableCut);
                } else {
                    segment.start = part.start;
                    segment.end = part.end;
                }
                segment.text = std::move(part.text);
                segment.temperature = result.temperature;
                segment.avg_logprob = result.avg_logprob;
                segment.compression_ratio = result.compression_ratio;
                segment.no_speech_prob = result.no_speech_prob;
                if (part.words && options_.word_timestamps) {
                    segment.words = in_original_time(std::move(*part.words), segment, timeline);
                }
                pending_.push_back(std::move(segment));
            }
        }
    }

    // Whisper may carry one segment over a silence the filter cut out; its words then lie on
    // both sides, and the segment becomes one part per side, split where they do.
    static std::vector<SegmentPart> split_at_cuts(const SegmentPart& whole,
                                                  const SpeechTimeline& timeline) {
        std::vector<SegmentPart> parts;
        const std::vector<Word>& words = *whole.words;
        if (words.size() < 2) {
            return parts;
        }
        parts.push_back({whole.start, whole.end, words.front().word, std::vector{words.front()}});
        for (std::size_t k = 1; k < words.size(); ++k) {
            const double before =
                timeline.original_span(words[k - 1].start, words[k - 1].end).second;
            const double after = timeline.original_span(words[k].start, words[k].end).first;
            const double cut = (after - before) - (words[k].start - words[k - 1].end);
            if (cut > kSegmentJoinableCut) {
                parts.back().end = std::max(parts.back().start, words[k - 1].end);
                parts.push_back(
                    {std::min(words[k].start, whole.end), whole.end, {}, std::vector<Word>{}});
            }
            parts.back().text += words[k].word;
            parts.back().words->push_back(words[k]);
        }
        return parts;
    }

    // Word timings of the windows' pieces, per window and piece, or nullopt when they are off or
    // the model cannot give them.
    std::optional<std::vector<std::vector<std::vector<Word>>>> windows_words(
        const std::vector<WindowToAlign>& windows) {
        if (!options_.word_timestamps) {
            return std::nullopt;
        }
        return aligned_words(windows);
    }

    // Word timings of the windows' pieces, per window and piece, or nullopt when the model
    // cannot give them (logged once; the transcript is still right without them).
    std::optional<std::vector<std::vector<std::vector<Word>>>> aligned_words(
        const std::vector<WindowToAlign>& windows) {
        if (alignment_failed_) {
            return std::nullopt;
        }
        static const std::vector<std::string> unspaced = {"zh", "ja", "th", "lo", "my", "yue"};
        const bool per_token =
            std::find(unspaced.begin(), unspaced.end(), info_.language) != unspaced.end();
        try {
            return align_windows_words(*model_->whisper, windows, *model_->tokenizer, prompt(false),
                                       per_token);
        } catch (const std::exception& error) {
            alignment_failed_ = true;
            logging::get_logger("app.core.speech")
                .warning(std::string("Word timings are not available: ") + error.what());
            return std::nullopt;
        }
    }

    // Words in the decoded audio's clock moved to the original audio's, inside their segment.
    static std::vector<Word> in_original_time(std::vector<Word> words,
                                              const WhisperSegment& segment,
                                              const SpeechTimeline* timeline) {
        if (timeline) {
            for (Word& word : words) {
                // A word over the border of two speech chunks stays in one of them rather than
                // spanning the silence cut out between them.
                std::tie(word.start, word.end) = timeline->original_span(word.start, word.end);
            }
        }
        settle_words(words, segment.start, segment.end, std::numeric_limits<double>::infinity());
        return words;
    }

    std::shared_ptr<LoadedModel> model_;
    WhisperTranscribeOptions options_;
    AudioSource source_;
    VadOptions vad_;
    WhisperRunInfo info_;
    bool alignment_failed_ = false;
    std::optional<std::pair<std::size_t, ct2::StorageView>> cached_encoding_;
    std::deque<WhisperSegment> pending_;
    int next_id_ = 0;
    bool stopped_ = false;

    // One window after another: the speech joined, its features, the decoder's context.
    std::optional<SpeechTimeline> timeline_;
    LogMelSpectrogram features_;
    std::size_t content_frames_ = 0;
    std::size_t seek_ = 0;
    std::vector<std::size_t> history_;
    std::size_t prompt_reset_since_ = 0;

    // In batches: the speech found so far, the settled windows, and the batch being decoded.
    std::unique_ptr<SpeechDetection> detection_;
    std::vector<SpeechChunk> speech_;
    std::size_t detected_until_ = 0;
    bool detection_done_ = false;
    std::optional<std::vector<std::vector<SpeechChunk>>> windows_;
    std::size_t next_window_ = 0;
    std::vector<float> batch_features_;
    std::vector<SpeechTimeline> batch_timelines_;
    std::vector<std::vector<float>> batch_samples_;  // each window's speech, joined
};

class CTranslate2WhisperEngine final : public WhisperEngine {
public:
    CTranslate2WhisperEngine(std::shared_ptr<LoadedModel> model, std::string device,
                             std::string compute_type)
        : model_(std::move(model)),
          device_(std::move(device)),
          compute_type_(std::move(compute_type)) {}

    std::unique_ptr<WhisperSegmentStream> transcribe(
        const std::filesystem::path& audio, const WhisperTranscribeOptions& asked) override {
        const WhisperTranscribeOptions options = resolved(asked);
        // Batches of windows read their audio from the file as they come, when it is plain
        // 16 kHz mono; everything else is read whole first.
        if (options.batch_size > 1 && options.vad_filter && model_->vad) {
            std::optional<WavInfo> info;
            try {
                info = inspect_wav(audio);
            } catch (const WavFormatError&) {
                // read_wav_mono below says what is wrong with the file.
            }
            if (info && info->is_pcm16_mono() && info->sample_rate == kWhisperSampleRate) {
                return std::make_unique<CTranslate2SegmentStream>(model_, AudioSource(audio, *info),
                                                                  options);
            }
        }
        return transcribe(read_wav_mono(audio, kWhisperSampleRate), options);
    }

    std::unique_ptr<WhisperSegmentStream> transcribe(
        std::vector<float> samples, const WhisperTranscribeOptions& options) override {
        return std::make_unique<CTranslate2SegmentStream>(model_, AudioSource(std::move(samples)),
                                                          resolved(options));
    }

    std::string device() const override { return device_; }

    std::string compute_type() const override { return compute_type_; }
    bool multilingual() const override { return model_->multilingual; }
    bool voice_activity_available() const override { return model_->vad != nullptr; }
    bool word_timings_available() const override { return model_->can_align; }

private:
    // The options with the automatic choices made.
    WhisperTranscribeOptions resolved(WhisperTranscribeOptions options) const {
        if (options.batch_size <= 0) {
            options.batch_size = automatic_batch_size(model_->cpu_threads);
        }
        return options;
    }

    std::shared_ptr<LoadedModel> model_;
    std::string device_;
    std::string compute_type_;
};

// Whether every alignment head the folder's config.json names (a [layer, head] pair) lies inside
// the model's decoder. The runtime indexes the decoder's attention by them unchecked, and a head
// outside it breaks the runtime for the rest of the run. No list: the runtime says so itself.
bool alignment_heads_fit(const ct2::models::Model& model, const std::filesystem::path& model_dir) {
    const auto heads =
        json::get_array(json::read_object_file(model_dir / "config.json"), "alignment_heads");
    std::int64_t layers = 0;
    while (model.layer_exists("decoder/layer_" + std::to_string(layers))) {
        ++layers;
    }
    const std::int64_t per_layer =
        model.get_attribute_with_default<std::int32_t>("decoder/num_heads", 8);
    for (const auto& pair : heads) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
            !pair[1].is_number_integer()) {
            return false;
        }
        const auto layer = pair[0].get<std::int64_t>();
        const auto head = pair[1].get<std::int64_t>();
        if (layer < 0 || layer >= layers || head < 0 || head >= per_layer) {
            return false;
        }
    }
    return true;
}

// preprocessor_config.json, when present, names the number of mel bins the model was trained on.
std::optional<int> preprocessor_mel_bins(const std::filesystem::path& model_dir) {
    const auto path = model_dir / "preprocessor_config.json";
    if (!std::filesystem::is_regular_file(path)) {
        return std::nullopt;
    }
    const auto value = json::get_integer(json::read_object_file(path), "feature_size", 0);
    return value > 0 ? std::optional<int>(static_cast<int>(value)) : std::nullopt;
}

}  // namespace

std::unique_ptr<WhisperEngine> load_whisper_engine(const WhisperLoadOptions& options) {
    const auto& dir = options.model_dir;
    for (const char* required : {"model.bin", "config.json"}) {
        if (!std::filesystem::is_regular_file(dir / required)) {
            throw WhisperModelError("The Whisper model folder " + platform::path_for_message(dir) +
                                    " has no " + required + ".");
        }
    }
    auto model = std::make_shared<LoadedModel>();
    model->tokenizer = std::make_unique<WhisperTokenizer>(WhisperTokenizer::from_model_dir(dir));

    const std::string device_name = text::to_lower(options.device);
    ct2::Device device = ct2::Device::CPU;
    std::string effective_type;
    try {
        device = ct2::str_to_device(device_name);
        ct2::models::ModelLoader loader(platform::path_for_message(dir));
        loader.device = device;
        loader.device_indices = {options.device_index};
        loader.compute_type = ct2::str_to_compute_type(text::to_lower(options.compute_type));
        auto replicas = loader.load();
        effective_type = ct2::compute_type_to_str(replicas.front()->effective_compute_type());
        ct2::ReplicaPoolConfig pool;
        model->cpu_threads =
            options.cpu_threads > 0 ? options.cpu_threads : automatic_cpu_threads();
        pool.num_threads_per_replica = static_cast<std::size_t>(model->cpu_threads);
        model->can_align = alignment_heads_fit(*replicas.front(), dir);
        model->whisper = std::make_unique<ct2::models::Whisper>(replicas, pool);
    } catch (const std::exception& error) {
        throw WhisperModelError("Could not load the Whisper model from " +
                                platform::path_for_message(dir) + ": " + error.what());
    }
    model->mel_bins = static_cast<int>(model->whisper->n_mels());
    model->multilingual = model->whisper->is_multilingual();
    if (const auto declared = preprocessor_mel_bins(dir);
        declared && *declared != model->mel_bins) {
        throw WhisperModelError("The Whisper model in " + platform::path_for_message(dir) +
                                " declares " + std::to_string(*declared) + " mel bins but takes " +
                                std::to_string(model->mel_bins) + ".");
    }
    if (!model->can_align) {
        logging::get_logger("app.core.speech")
            .warning("The Whisper model in " + platform::path_for_message(dir) +
                     " names alignment heads it does not have; it gives no word timings.");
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

int automatic_cpu_threads() {
    constexpr unsigned kMostUseful = 4;
    return static_cast<int>(std::min(platform::usable_processor_count(), kMostUseful));
}

int automatic_batch_size(int cpu_threads) {
    return std::max(2, cpu_threads);
}

int whisper_cuda_device_count() {
    try {
        return ct2::get_device_count(ct2::Device::CUDA);
    } catch (const std::exception&) {
        return 0;
    }
}

bool whisper_runtime_works() {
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
