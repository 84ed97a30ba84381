// The Whisper engine on CTranslate2: model loading and the stream that decodes a run's windows.

#include <ctranslate2/devices.h>
#include <ctranslate2/models/whisper.h>
#include <ctranslate2/ops/concat.h>
#include <ctranslate2/ops/gemm.h>
#include <ctranslate2/ops/slide.h>
#include <ctranslate2/storage_view.h>
#include <ctranslate2/types.h>
#include <ctranslate2/utils.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <thread>

#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/speech/log_mel.h"
#include "core/speech/wav_audio.h"
#include "core/speech/wav_reader.h"
#include "core/speech/whisper_attempts.h"
#include "core/speech/whisper_decoding.h"
#include "core/speech/whisper_engine.h"
#include "core/speech/whisper_segments.h"
#include "core/speech/whisper_tokenizer.h"
#include "core/speech/whisper_window_plan.h"
#include "core/speech/word_alignment.h"

namespace clipwise::speech {

namespace {

namespace ct2 = ctranslate2;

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

class CTranslate2SegmentStream final : public WhisperSegmentStream {
public:
    CTranslate2SegmentStream(std::shared_ptr<LoadedModel> model, AudioSource source,
                             WhisperTranscribeOptions options)
        : model_(std::move(model)),
          options_(std::move(options)),
          source_(std::move(source)),
          decoder_(*model_->whisper, *model_->tokenizer, options_),
          segments_(options_.word_timestamps) {
        alignment_failed_ = !model_->can_align;
        info_.duration = static_cast<double>(source_.size()) / kWhisperSampleRate;
        const bool batched = options_.batch_size > 1;

        if (options_.vad_filter && model_->vad && batched) {
            plan_.emplace(source_, *model_->vad, options_.vad);
            info_.vad_applied = true;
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
        while (segments_.empty() && !stopped_ && more_to_decode()) {
            if (cancel_requested(options_.cancel)) {
                stopped_ = true;
                break;
            }
            if (plan_) {
                decode_batch();
            } else {
                decode_window();
            }
        }
        if (segments_.empty()) {
            return std::nullopt;
        }
        return segments_.take();
    }

private:
    bool more_to_decode() const { return plan_ ? plan_->more() : seek_ < content_frames_; }

    // The encoder's output for `windows` windows of features, encoded two at a time: its
    // attention holds a square of the window's frames per head (about 54 MB a window for tiny),
    // so a batch encoded at once holds that for every window together. On the 10-minute talk at
    // a batch of 4, pairs took the peak from 531 to 460 MiB at the same CPU time; one window at a
    // time saved a little more memory but cost 5% more CPU. The batch is decoded together, where
    // batching pays.
    static constexpr std::size_t kEncodedTogether = 2;
    ct2::StorageView encode(const std::vector<float>& features, std::size_t windows) {
        const std::size_t window_values =
            static_cast<std::size_t>(model_->mel_bins) * kWhisperWindowFrames;
        std::vector<ct2::StorageView> parts;
        for (std::size_t i = 0; i < windows; i += kEncodedTogether) {
            const std::size_t count = std::min(kEncodedTogether, windows - i);
            const auto first = features.begin() + static_cast<std::ptrdiff_t>(i * window_values);
            const ct2::StorageView input(
                {static_cast<ct2::dim_t>(count), static_cast<ct2::dim_t>(model_->mel_bins),
                 static_cast<ct2::dim_t>(kWhisperWindowFrames)},
                std::vector<float>(first,
                                   first + static_cast<std::ptrdiff_t>(count * window_values)));
            parts.push_back(guarded([&] { return model_->whisper->encode(input, false).get(); }));
        }
        if (parts.size() == 1) {
            return std::move(parts.front());
        }
        std::vector<const ct2::StorageView*> views;
        for (const auto& part : parts) {
            views.push_back(&part);
        }
        ct2::StorageView encoded;
        guarded([&] { ct2::ops::Concat(0)(views, encoded); });
        return encoded;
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
        choose_language(plan_->ready() > 0, [this] {
            batch_ = plan_->prepare(1, model_->mel_bins);
            return encode(batch_.features, 1);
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

    // Decodes one window at rising temperatures until the output passes the checks; returns
    // nullopt on a stop request.
    std::optional<WindowResult> decode_with_fallback(const ct2::StorageView& encoded,
                                                     std::size_t key) {
        auto results = decoder_.decode(encoded, {&encoded}, {key}, {prompt(true)});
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
        auto split = split_window_tokens(result->tokens, tokenizer.timestamp_begin(), time_offset,
                                         segment_frames);
        keep_characters_whole(split.pieces, tokenizer);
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
        const bool done = plan_->run_ahead(wanted, options_.cancel);
        info_.duration_after_vad = plan_->speech_seconds();
        return done;
    }

    // Decodes the next windows together: the first one alone (so the first segment comes as
    // soon as possible), then up to `batch_size` at a time.
    void decode_batch() {
        const std::size_t wanted =
            plan_->at_start() ? 1 : static_cast<std::size_t>(std::max(1, options_.batch_size));
        if (!run_detection_ahead(wanted)) {
            stopped_ = true;
            return;
        }
        const std::size_t count = std::min(wanted, plan_->ready());
        if (count == 0) {
            return;
        }
        const bool first_encoded = cached_encoding_ && plan_->at_start();
        if (!first_encoded) {
            batch_ = plan_->prepare(count, model_->mel_bins);
        }
        // The detector reads on for the next batch while the engine's threads take this one:
        // in series it left them idle for about a tenth of a long recording's run. The plan is
        // touched by nothing else until the detection has been waited for, which `take` below
        // and the future's end on every way out of here do.
        auto detection_ahead = std::async(std::launch::async, [this, count] {
            return plan_->run_ahead(
                count + static_cast<std::size_t>(std::max(1, options_.batch_size)),
                options_.cancel);
        });
        ct2::StorageView encoded;
        if (first_encoded) {
            encoded = std::move(cached_encoding_->second);
        } else {
            encoded = encode(batch_.features, count);
        }
        cached_encoding_.reset();
        std::vector<ct2::StorageView> slices(count);
        for (std::size_t i = 0; i < count; ++i) {
            guarded([&] { ct2::ops::Slide(0, static_cast<ct2::dim_t>(i), 1)(encoded, slices[i]); });
        }
        std::vector<std::size_t> window_frames;  // frames of each window that hold audio
        for (const auto& samples : batch_.samples) {
            window_frames.push_back(
                std::min<std::size_t>(samples.size() / kWhisperHopLength, kWhisperWindowFrames));
        }
        if (alignment_failed_ || !decode_windows_by_words(encoded, slices, window_frames)) {
            decode_windows_by_timestamps(encoded, slices, window_frames);
        }
        if (!detection_ahead.get()) {
            stopped_ = true;
        }
        info_.duration_after_vad = plan_->speech_seconds();
        if (!stopped_) {
            plan_->take(count);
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
            keys.push_back(batch_.timelines[i].chunks().front().start);
            prompts.push_back(prompt(false));
            prompts.back().push_back(model_->tokenizer->no_timestamps());
        }
        auto results = decoder_.decode(encoded, views, keys, std::move(prompts));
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
            segments_.add((*results)[i], sentence_parts(window_words[i]), &batch_.timelines[i]);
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
    // repeated speech it often stops after a few repeats), or skip a stretch inside it (a
    // repeat of a sentence said over and over), and that speech would be lost: the window holds
    // only speech and its paddings. Where the words of a window end more than `kRestSeconds`
    // before the window does, the rest is encoded and decoded again as a window of its own, and
    // its words are added, until they reach the end or a round adds none; a silence of more than
    // `kRestSeconds` between two words is decoded again once, the same way. `words` are in each
    // window's clock.
    void decode_rests(std::vector<std::vector<Word>>& words,
                      const std::vector<std::size_t>& window_frames) {
        constexpr double kRestSeconds = 2.0;
        constexpr int kMostRounds = 8;  // each round must add words; this bounds a stubborn loop
        const std::size_t window_values =
            static_cast<std::size_t>(model_->mel_bins) * kWhisperWindowFrames;
        const auto sample_at = [](double seconds) {
            return static_cast<std::size_t>(
                std::llround(std::max(seconds, 0.0) * kWhisperSampleRate));
        };
        struct Rest {
            std::size_t window = 0;
            std::size_t first_sample = 0;
            std::size_t end_sample = 0;
            bool tail = true;  // runs to the window's end
        };
        std::vector<bool> finished(words.size(), false);
        for (int round = 0; round < kMostRounds && !stopped_; ++round) {
            std::vector<Rest> rests;
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (finished[i] || words[i].empty()) {
                    continue;
                }
                if (round == 0) {
                    for (std::size_t k = 1; k < words[i].size(); ++k) {
                        if (words[i][k].start - words[i][k - 1].end > kRestSeconds) {
                            rests.push_back({i, sample_at(words[i][k - 1].end),
                                             sample_at(words[i][k].start), false});
                        }
                    }
                }
                const double covered = words[i].back().end;
                const double length = static_cast<double>(window_frames[i]) * kFrameSeconds;
                if (length - covered > kRestSeconds) {
                    rests.push_back({i, sample_at(covered), batch_.samples[i].size(), true});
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
                const auto& samples = batch_.samples[rests[k].window];
                const std::size_t first = std::min(rests[k].first_sample, samples.size());
                const std::size_t end = std::clamp(rests[k].end_sample, first, samples.size());
                const auto rest = std::span<const float>(samples).subspan(first, end - first);
                window_features(rest, model_->mel_bins, features.data() + k * window_values);
                rest_frames.push_back(
                    std::min<std::size_t>(rest.size() / kWhisperHopLength, kWhisperWindowFrames));
                keys.push_back(batch_.timelines[rests[k].window].chunks().front().start +
                               rests[k].first_sample);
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
            auto results = decoder_.decode(encoded, views, keys, std::move(prompts));
            if (!results) {
                stopped_ = true;
                return;
            }
            const auto to_align = plain_windows_to_align(*results, slices, rest_frames);
            const auto aligned = aligned_words(to_align);
            if (!aligned) {
                return;  // what the first decoding gave stands
            }
            std::vector<bool> grown(words.size(), false);
            for (std::size_t k = 0; k < rests.size(); ++k) {
                const std::size_t i = rests[k].window;
                if (to_align[k].pieces.empty() || (*aligned)[k].front().empty()) {
                    finished[i] = finished[i] || rests[k].tail;
                    continue;
                }
                const double offset =
                    static_cast<double>(rests[k].first_sample) / kWhisperSampleRate;
                for (Word word : (*aligned)[k].front()) {
                    word.start += offset;
                    word.end += offset;
                    words[i].push_back(std::move(word));
                }
                grown[i] = true;
            }
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (grown[i]) {
                    std::stable_sort(
                        words[i].begin(), words[i].end(),
                        [](const Word& a, const Word& b) { return a.start < b.start; });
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
                keys.push_back(batch_.timelines[part.window].chunks().front().start +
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
            auto results = decoder_.decode(batch, views, keys, std::move(prompts));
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
                keep_characters_whole(split.pieces, *model_->tokenizer);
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
                emit_segments(part.result, part.pieces, nullptr, &batch_.timelines[i], false);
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
        segments_.add(result, std::move(parts), timeline);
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

    std::shared_ptr<LoadedModel> model_;
    WhisperTranscribeOptions options_;
    AudioSource source_;
    WindowDecoder decoder_;
    SegmentQueue segments_;
    WhisperRunInfo info_;
    bool alignment_failed_ = false;
    std::optional<std::pair<std::size_t, ct2::StorageView>> cached_encoding_;
    bool stopped_ = false;

    // One window after another: the speech joined, its features, the decoder's context.
    std::optional<SpeechTimeline> timeline_;
    LogMelSpectrogram features_;
    std::size_t content_frames_ = 0;
    std::size_t seek_ = 0;
    std::vector<std::size_t> history_;
    std::size_t prompt_reset_since_ = 0;

    // In batches: the windows planned so far and the batch being decoded.
    std::optional<WindowPlan> plan_;
    WindowBatch batch_;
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

// Loads the replicas on a thread of their own that runs `threads` OpenMP threads and then ends.
// Loading quantizes the weights in parallel regions; on the calling thread they would start an
// OpenMP team of one thread per processor that lives as long as that thread. The decoding team
// then comes on top, and once the runtime counts more threads than processors it stops spinning
// at its barriers and sleeps in the kernel at each of the many small regions a window takes:
// the 53-second sonnet took 3.0 s wall and 2 s of system time on 15 cores, against 1.2 s when
// the load's team had the engine's size. The team goes with the thread.
std::vector<std::shared_ptr<const ct2::models::Model>> load_on_own_thread(
    const ct2::models::ModelLoader& loader, int threads) {
    std::vector<std::shared_ptr<const ct2::models::Model>> replicas;
    std::exception_ptr failure;
    std::thread loading([&] {
        try {
            ct2::set_num_threads(static_cast<std::size_t>(threads));
            replicas = loader.load();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    loading.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return replicas;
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
        model->cpu_threads =
            options.cpu_threads > 0 ? options.cpu_threads : automatic_cpu_threads();
        auto replicas = load_on_own_thread(loader, model->cpu_threads);
        effective_type = ct2::compute_type_to_str(replicas.front()->effective_compute_type());
        ct2::ReplicaPoolConfig pool;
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
