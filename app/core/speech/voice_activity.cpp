#include "core/speech/voice_activity.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/net/file_digest.h"
#include "core/speech/onnx_runtime_api.h"
#include "core/speech/sherpa_onnx_api.h"
#include "core/speech/speech_gate.h"

namespace clipwise::speech {

namespace {

constexpr int kSampleRate = 16000;
constexpr const char* kSileroWeightsSha256 = CLIPWISE_SILERO_VAD_SHA256;

// Silero scores 512 samples at a time, seeing 64 more; its memory between windows is two
// layers of 128 values per audio stream.
constexpr std::size_t kScoredSamples = kGateWindow + kGateLookahead;
constexpr std::size_t kStateValues = 128;
constexpr std::size_t kStateLayers = 2;

// The detector is called once per window, and a call costs more than the window's arithmetic;
// so the audio is scored in blocks of `kRows` consecutive parts of `kPartWindows` windows, one
// row of the model's batch each. A part's memory is settled first on the `kSettleWindows`
// windows before it; the first part of a block carries on from the last part of the block
// before, as one stream would. Fixed positions in the pass: the same audio gives the same
// scores however it is fed.
constexpr std::size_t kRows = 16;
constexpr std::size_t kPartWindows = 256;   // 8.2 s
constexpr std::size_t kSettleWindows = 64;  // 2 s
constexpr std::size_t kBlockWindows = kRows * kPartWindows;

// The runtime, loaded and checked once per process; the error is kept too, so that a broken
// runtime is not probed again for every run.
std::shared_ptr<const onnx::Runtime> checked_runtime() {
    static std::mutex mutex;
    static std::shared_ptr<const onnx::Runtime> runtime;
    static std::string failure;
    const std::lock_guard lock(mutex);
    if (!runtime && failure.empty()) {
        try {
            runtime = onnx::Runtime::load(sherpa::runtime_dir());
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (!runtime) {
        throw VoiceActivityError("The voice-activity filter cannot run: " + failure);
    }
    return runtime;
}

// Copies one stream's memory between batch layouts: `from` holds `from_rows` streams and `to`
// holds `to_rows`, both laid out [layer][row][value].
void copy_stream_state(const float* from, std::size_t from_rows, std::size_t from_row, float* to,
                       std::size_t to_rows, std::size_t to_row) {
    for (std::size_t layer = 0; layer < kStateLayers; ++layer) {
        const float* source = from + (layer * from_rows + from_row) * kStateValues;
        std::copy(source, source + kStateValues, to + (layer * to_rows + to_row) * kStateValues);
    }
}

// Windows whose samples (with the look-ahead) lie within `samples`.
std::size_t complete_windows(std::size_t samples) {
    return samples < kScoredSamples ? 0 : (samples - kScoredSamples) / kGateWindow + 1;
}

// One pass of the Silero detector over audio fed in order.
class SileroDetection final : public SpeechDetection {
public:
    SileroDetection(std::shared_ptr<const onnx::Session> session, const VadOptions& options)
        : session_(std::move(session)), gate_(options) {}

    std::vector<SpeechChunk> feed(std::span<const float> samples) override {
        audio_.insert(audio_.end(), samples.begin(), samples.end());
        fed_ += samples.size();
        std::vector<SpeechChunk> chunks;
        while (complete_windows(fed_) >= next_window_ + kBlockWindows) {
            score_block(kBlockWindows, chunks);
        }
        return chunks;
    }

    std::vector<SpeechChunk> finish() override {
        std::vector<SpeechChunk> chunks;
        const std::size_t total = complete_windows(fed_);
        while (next_window_ < total) {
            score_block(std::min(kBlockWindows, total - next_window_), chunks);
        }
        if (auto open = gate_.finish()) {
            chunks.push_back(*open);
        }
        return chunks;
    }

private:
    // Scores the next `count` windows and passes the scores through the gate in order.
    void score_block(std::size_t count, std::vector<SpeechChunk>& chunks) {
        const std::size_t rows = (count + kPartWindows - 1) / kPartWindows;
        // Row r scores its part after settling on the `settle[r]` windows before it; every
        // row's part starts at step `lead`.
        std::vector<std::size_t> settle(rows, 0);
        for (std::size_t r = 1; r < rows; ++r) {
            settle[r] = std::min(kSettleWindows, next_window_ + r * kPartWindows);
        }
        const std::size_t lead = *std::max_element(settle.begin(), settle.end());
        std::vector<float> input(rows * kScoredSamples);
        std::vector<float> state(kStateLayers * rows * kStateValues, 0.0f);
        std::vector<float> next_state(state.size());
        std::vector<float> scores(rows);
        std::vector<float> found(count);
        copy_stream_state(carried_.data(), 1, 0, state.data(), rows, 0);
        std::array<std::int64_t, 1> rate{kSampleRate};
        const auto batch = static_cast<std::int64_t>(rows);
        const std::pair<const char*, onnx::FloatTensor> floats[] = {
            {"input", {input, {batch, kScoredSamples}}},
            {"state", {state, {kStateLayers, batch, kStateValues}}}};
        const std::pair<const char*, onnx::Int64Tensor> ints[] = {{"sr", {rate, {}}}};
        const std::pair<const char*, onnx::FloatTensor> outputs[] = {
            {"output", {scores, {batch, 1}}},
            {"stateN", {next_state, {kStateLayers, batch, kStateValues}}}};
        // The window each row scores at the current step, if any. Row r begins at step
        // `lead - settle[r]` on the first of its settling windows, so that at step `lead` every
        // row reaches the first window of its part. Rows idle at different steps (the first row
        // waits while the others settle; a short last part ends early), so a step where no row
        // scores does not mean that every part is done.
        std::vector<std::optional<std::size_t>> window(rows);
        for (std::size_t step = 0; step < lead + kPartWindows; ++step) {
            std::fill(window.begin(), window.end(), std::nullopt);
            bool any = false;
            for (std::size_t r = 0; r < rows; ++r) {
                const std::size_t part_first = next_window_ + r * kPartWindows;
                const std::size_t part_end =
                    std::min(part_first + kPartWindows, next_window_ + count);
                if (step + settle[r] < lead) {
                    continue;
                }
                const std::size_t w = part_first + step - lead;
                if (w >= part_end) {
                    continue;
                }
                window[r] = w;
                any = true;
                const float* from = audio_.data() + (w * kGateWindow - audio_base_);
                std::copy(from, from + kScoredSamples, input.begin() + r * kScoredSamples);
            }
            if (!any) {
                continue;
            }
            try {
                session_->run(floats, ints, outputs);
            } catch (const onnx::OnnxError& error) {
                throw VoiceActivityError(std::string("The voice-activity filter failed: ") +
                                         error.what());
            }
            for (std::size_t r = 0; r < rows; ++r) {
                if (!window[r]) {
                    continue;  // an idle row keeps its memory
                }
                copy_stream_state(next_state.data(), rows, r, state.data(), rows, r);
                if (*window[r] >= next_window_ + r * kPartWindows) {
                    found[*window[r] - next_window_] = scores[r];
                }
            }
        }
        // The last row ends where the next block begins: its memory carries on.
        copy_stream_state(state.data(), rows, rows - 1, carried_.data(), 1, 0);
        for (const float score : found) {
            if (auto ended = gate_.push(score)) {
                chunks.push_back(*ended);
            }
        }
        next_window_ += count;
        // Keep what the next block's parts settle on.
        const std::size_t keep_from =
            (next_window_ > kSettleWindows ? next_window_ - kSettleWindows : 0) * kGateWindow;
        if (keep_from > audio_base_) {
            audio_.erase(audio_.begin(),
                         audio_.begin() + static_cast<std::ptrdiff_t>(keep_from - audio_base_));
            audio_base_ = keep_from;
        }
    }

    std::shared_ptr<const onnx::Session> session_;
    SpeechGate gate_;
    std::vector<float> audio_;    // the samples from `audio_base_` on
    std::size_t audio_base_ = 0;  // in samples from the start of the pass
    std::size_t fed_ = 0;
    std::size_t next_window_ = 0;  // the first window not scored yet
    std::array<float, kStateLayers * kStateValues> carried_{};
};

class SileroVoiceActivityModel final : public VoiceActivityModel {
public:
    explicit SileroVoiceActivityModel(std::shared_ptr<const onnx::Session> session)
        : session_(std::move(session)) {}

    std::unique_ptr<SpeechDetection> start_detection(const VadOptions& options) override {
        return std::make_unique<SileroDetection>(session_, options);
    }

private:
    std::shared_ptr<const onnx::Session> session_;
};

}  // namespace

std::optional<std::vector<SpeechChunk>> VoiceActivityModel::detect_speech(
    std::span<const float> audio, const VadOptions& options, const CancelFn& cancel) {
    const auto detection = start_detection(options);
    std::vector<SpeechChunk> chunks;
    for (std::size_t offset = 0; offset < audio.size(); offset += kSampleRate) {
        if (cancel_requested(cancel)) {
            return std::nullopt;
        }
        const auto found = detection->feed(
            audio.subspan(offset, std::min<std::size_t>(kSampleRate, audio.size() - offset)));
        chunks.insert(chunks.end(), found.begin(), found.end());
    }
    const auto rest = detection->finish();
    chunks.insert(chunks.end(), rest.begin(), rest.end());
    return chunks;
}

std::filesystem::path default_voice_activity_weights() {
    return paths::built_resource_root() / "silero_vad.onnx";
}

std::unique_ptr<VoiceActivityModel> load_voice_activity_model(
    const std::filesystem::path& weights) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(weights, ec)) {
        throw VoiceActivityError("The voice-activity model " + platform::path_for_message(weights) +
                                 " is missing.");
    }
    // Read once: the bytes checked are the bytes the runtime gets.
    QFile file(platform::to_qstring(weights));
    if (!file.open(QIODevice::ReadOnly)) {
        throw VoiceActivityError("The voice-activity model " + platform::path_for_message(weights) +
                                 " cannot be read: " + file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw VoiceActivityError("The voice-activity model " + platform::path_for_message(weights) +
                                 " cannot be read: " + file.errorString().toStdString());
    }
    if (net::sha256_hex(std::string_view(
            bytes.constData(), static_cast<std::size_t>(bytes.size()))) != kSileroWeightsSha256) {
        throw VoiceActivityError("The voice-activity model " + platform::path_for_message(weights) +
                                 " is not the Silero VAD file this build was made with.");
    }
    const auto runtime = checked_runtime();
    try {
        std::shared_ptr<const onnx::Session> session = runtime->open_session(
            std::span<const char>(bytes.constData(), static_cast<std::size_t>(bytes.size())), 1);
        return std::make_unique<SileroVoiceActivityModel>(std::move(session));
    } catch (const onnx::OnnxError& error) {
        throw VoiceActivityError("The voice-activity model " + platform::path_for_message(weights) +
                                 " was refused by the ONNX Runtime: " + error.what());
    }
}

std::vector<SpeechChunk> pad_speech_chunks(std::vector<SpeechChunk> chunks,
                                           std::size_t total_samples, const VadOptions& options,
                                           int sample_rate) {
    const auto pad = static_cast<std::size_t>(static_cast<double>(sample_rate) / 1000.0 *
                                              std::max(options.speech_pad_ms, 0));
    // Stretches that touch or overlap become one.
    std::sort(chunks.begin(), chunks.end(),
              [](const SpeechChunk& a, const SpeechChunk& b) { return a.start < b.start; });
    std::vector<SpeechChunk> merged;
    for (const auto& chunk : chunks) {
        if (chunk.end <= chunk.start) {
            continue;
        }
        if (!merged.empty() && chunk.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, chunk.end);
        } else {
            merged.push_back(chunk);
        }
    }
    chunks = std::move(merged);
    // Padding: each chunk grows by `pad` on both sides; where two chunks would overlap, the pause
    // between them is split in the middle.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto& chunk = chunks[i];
        if (i == 0) {
            chunk.start = chunk.start > pad ? chunk.start - pad : 0;
        }
        if (i + 1 < chunks.size()) {
            auto& following = chunks[i + 1];
            const std::size_t silence = following.start - chunk.end;
            if (silence < 2 * pad) {
                // Both halves, so that an odd pause loses no sample.
                chunk.end += silence / 2;
                following.start -= silence - silence / 2;
            } else {
                chunk.end = std::min(total_samples, chunk.end + pad);
                following.start = following.start > pad ? following.start - pad : 0;
            }
        } else {
            chunk.end = std::min(total_samples, chunk.end + pad);
        }
    }
    return chunks;
}

std::vector<std::vector<SpeechChunk>> group_speech_windows(const std::vector<SpeechChunk>& chunks,
                                                           std::size_t max_samples,
                                                           std::span<const std::size_t> pauses,
                                                           std::size_t min_fill) {
    max_samples = std::max<std::size_t>(max_samples, 1);
    const auto pause_after = [&](std::size_t index) {
        return index < pauses.size() ? pauses[index] : std::size_t{0};
    };
    const auto length_of = [](const SpeechChunk& chunk) { return chunk.end - chunk.start; };
    std::vector<std::vector<SpeechChunk>> windows;
    std::vector<SpeechChunk> open;  // the window being filled
    std::vector<std::size_t> open_ids;
    std::size_t filled = 0;
    for (std::size_t id = 0; id < chunks.size(); ++id) {
        const SpeechChunk& chunk = chunks[id];
        if (chunk.end <= chunk.start) {
            continue;
        }
        const std::size_t length = length_of(chunk);
        if (length > max_samples) {
            if (!open.empty()) {
                windows.push_back(std::move(open));
            }
            for (std::size_t start = chunk.start; start < chunk.end; start += max_samples) {
                windows.push_back({{start, std::min(chunk.end, start + max_samples)}});
            }
            // Nothing joins a cut stretch.
            open.clear();
            open_ids.clear();
            filled = 0;
            continue;
        }
        if (!open.empty() && filled + length > max_samples) {
            // The window ends before this stretch, or at an earlier, longer pause that leaves
            // it full enough and lets what follows the pause go with this stretch.
            std::size_t end = open.size();
            std::size_t longest = pause_after(open_ids.back());
            std::size_t kept = 0;
            for (std::size_t k = 1; k < open.size(); ++k) {
                kept += length_of(open[k - 1]);
                if (kept >= min_fill && filled - kept + length <= max_samples &&
                    pause_after(open_ids[k - 1]) > longest) {
                    longest = pause_after(open_ids[k - 1]);
                    end = k;
                }
            }
            windows.emplace_back(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(end));
            open.erase(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(end));
            open_ids.erase(open_ids.begin(), open_ids.begin() + static_cast<std::ptrdiff_t>(end));
            filled = 0;
            for (const SpeechChunk& kept_chunk : open) {
                filled += length_of(kept_chunk);
            }
        }
        open.push_back(chunk);
        open_ids.push_back(id);
        filled += length;
    }
    if (!open.empty()) {
        windows.push_back(std::move(open));
    }
    return windows;
}

SpeechTimeline::SpeechTimeline(std::vector<SpeechChunk> chunks, int sample_rate)
    : chunks_(std::move(chunks)), sample_rate_(sample_rate) {
    std::size_t joined = 0;
    for (const auto& chunk : chunks_) {
        joined_starts_.push_back(joined);
        joined += chunk.end - chunk.start;
    }
}

std::vector<float> SpeechTimeline::gather(std::span<const float> audio) const {
    std::vector<float> joined;
    for (const auto& chunk : chunks_) {
        const auto end = std::min(chunk.end, audio.size());
        if (chunk.start < end) {
            joined.insert(joined.end(), audio.begin() + static_cast<std::ptrdiff_t>(chunk.start),
                          audio.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return joined;
}

std::pair<double, double> SpeechTimeline::original_span(double start, double end,
                                                        double joinable_cut) const {
    if (chunks_.size() < 2) {
        return {original_time(start, false), original_time(end, true)};
    }
    const double first = std::max(0.0, start * sample_rate_);
    const double last = std::max(first, end * sample_rate_);
    const double cut_allowed = std::max(0.0, joinable_cut) * sample_rate_;
    const auto joined_end = [this](std::size_t i) {
        return static_cast<double>(joined_starts_[i]) +
               static_cast<double>(chunks_[i].end - chunks_[i].start);
    };
    // Runs of chunks [from, to]; the one holding most of the span wins.
    std::size_t best_from = 0;
    std::size_t best_to = 0;
    double best_overlap = -1.0;
    for (std::size_t from = 0; from < chunks_.size();) {
        std::size_t to = from;
        while (to + 1 < chunks_.size() &&
               static_cast<double>(chunks_[to + 1].start - chunks_[to].end) <= cut_allowed) {
            ++to;
        }
        const double overlap = std::min(last, joined_end(to)) -
                               std::max(first, static_cast<double>(joined_starts_[from]));
        if (overlap > best_overlap) {
            best_overlap = overlap;
            best_from = from;
            best_to = to;
        }
        from = to + 1;
    }
    const auto begin = static_cast<double>(joined_starts_[best_from]);
    const double finish = joined_end(best_to);
    const double clipped_first = std::clamp(first, begin, finish);
    const double clipped_last = std::clamp(last, clipped_first, finish);
    // Within the run, each end is mapped through the chunk that holds it.
    const auto original = [&](double sample, bool is_end) {
        std::size_t index = best_from;
        for (std::size_t i = best_from + 1; i <= best_to; ++i) {
            const auto border = static_cast<double>(joined_starts_[i]);
            if (is_end ? sample > border : sample >= border) {
                index = i;
            }
        }
        return (sample + static_cast<double>(chunks_[index].start) -
                static_cast<double>(joined_starts_[index])) /
               sample_rate_;
    };
    return {original(clipped_first, false), original(clipped_last, true)};
}

double SpeechTimeline::original_time(double seconds, bool is_end) const {
    if (chunks_.empty()) {
        return seconds;
    }
    const double sample = std::max(0.0, seconds * sample_rate_);
    // The chunk whose joined range holds the sample; a border sample goes to the earlier chunk
    // for ends and to the later one for starts.
    std::size_t index = 0;
    for (std::size_t i = 1; i < chunks_.size(); ++i) {
        const auto border = static_cast<double>(joined_starts_[i]);
        if (is_end ? sample > border : sample >= border) {
            index = i;
        }
    }
    const double offset =
        static_cast<double>(chunks_[index].start) - static_cast<double>(joined_starts_[index]);
    return (sample + offset) / sample_rate_;
}

}  // namespace clipwise::speech
