#include "core/speech/voice_activity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/net/file_digest.h"
#include "core/speech/sherpa_onnx_api.h"

namespace clipwise::speech {

namespace {

constexpr int kSampleRate = 16000;
constexpr int kSileroWindow = 512;  // what Silero VAD v5 scores at 16 kHz
constexpr const char* kSileroWeightsSha256 = CLIPWISE_SILERO_VAD_SHA256;

std::string shown(const std::filesystem::path& path) {
    return platform::to_qstring(path).toStdString();
}

// The runtime, loaded and layout-checked once per process; the error is kept too, so that a
// broken runtime is not probed again for every run.
std::shared_ptr<const sherpa::Runtime> checked_runtime() {
    static std::mutex mutex;
    static std::shared_ptr<const sherpa::Runtime> runtime;
    static std::string failure;
    const std::lock_guard lock(mutex);
    if (!runtime && failure.empty()) {
        try {
            auto loaded = sherpa::Runtime::load(sherpa::runtime_dir());
            sherpa::check_vad_config_layout(*loaded);
            runtime = std::move(loaded);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (!runtime) {
        throw VoiceActivityError("The voice-activity filter cannot run: " + failure);
    }
    return runtime;
}

using DetectorHandle = std::unique_ptr<const sherpa::VoiceActivityDetector,
                                       void (*)(const sherpa::VoiceActivityDetector*)>;

// One pass of the Silero detector; the runtime numbers samples from the start of the pass.
class SileroDetection final : public SpeechDetection {
public:
    SileroDetection(std::shared_ptr<const sherpa::Runtime> runtime, DetectorHandle detector)
        : runtime_(std::move(runtime)), detector_(std::move(detector)) {}

    std::vector<SpeechChunk> feed(std::span<const float> samples) override {
        // The detector numbers samples with 32-bit integers.
        if (fed_ + samples.size() >=
            static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw VoiceActivityError(
                "The voice-activity filter takes at most 37 hours of audio at a time.");
        }
        std::vector<SpeechChunk> chunks;
        // Window by window, so that each stretch starts and ends at the window that decided it;
        // a window cut by the end of `samples` is completed by the next call.
        std::size_t offset = 0;
        while (offset < samples.size()) {
            const std::size_t take = std::min(kWindow - pending_.size(), samples.size() - offset);
            pending_.insert(pending_.end(), samples.begin() + static_cast<std::ptrdiff_t>(offset),
                            samples.begin() + static_cast<std::ptrdiff_t>(offset + take));
            offset += take;
            if (pending_.size() == kWindow) {
                accept(chunks);
            }
        }
        return chunks;
    }

    std::vector<SpeechChunk> finish() override {
        std::vector<SpeechChunk> chunks;
        if (!pending_.empty()) {
            accept(chunks);
        }
        runtime_->api().vad_flush(detector_.get());
        drain(chunks);
        return chunks;
    }

private:
    static constexpr auto kWindow = static_cast<std::size_t>(kSileroWindow);

    void accept(std::vector<SpeechChunk>& chunks) {
        runtime_->api().vad_accept_waveform(detector_.get(), pending_.data(),
                                            static_cast<std::int32_t>(pending_.size()));
        fed_ += pending_.size();
        pending_.clear();
        drain(chunks);
    }

    void drain(std::vector<SpeechChunk>& chunks) {
        const auto& api = runtime_->api();
        while (api.vad_empty(detector_.get()) == 0) {
            const auto* segment = api.vad_front(detector_.get());
            if (segment != nullptr) {
                const auto start = static_cast<std::size_t>(std::max(segment->start, 0));
                const auto end = start + static_cast<std::size_t>(std::max(segment->n, 0));
                chunks.push_back({std::min(start, fed_), std::min(end, fed_)});
                api.vad_destroy_segment(segment);
            }
            api.vad_pop(detector_.get());
        }
    }

    std::shared_ptr<const sherpa::Runtime> runtime_;
    DetectorHandle detector_;
    std::vector<float> pending_;
    std::size_t fed_ = 0;
};

class SileroVoiceActivityModel final : public VoiceActivityModel {
public:
    SileroVoiceActivityModel(std::shared_ptr<const sherpa::Runtime> runtime, std::string weights)
        : runtime_(std::move(runtime)), weights_(std::move(weights)) {}

    std::unique_ptr<SpeechDetection> start_detection(const VadOptions& options) override {
        const auto& api = runtime_->api();
        // A stretch may not outgrow the detector's buffer; a few seconds of slack beyond the
        // longest stretch and its closing pause keep the buffer from ever being enlarged.
        const double max_speech = std::clamp(options.max_speech_duration_s, 1.0, 600.0);
        const auto config = detector_config(options, static_cast<float>(max_speech));
        const float buffer_seconds =
            static_cast<float>(max_speech + options.min_silence_duration_ms / 1000.0 + 5.0);
        const auto* detector = api.vad_create(&config, buffer_seconds);
        if (detector == nullptr) {
            throw VoiceActivityError("The voice-activity model " + weights_ +
                                     " was refused by the sherpa-onnx runtime.");
        }
        return std::make_unique<SileroDetection>(runtime_,
                                                 DetectorHandle(detector, api.vad_destroy));
    }

private:
    sherpa::VadModelConfig detector_config(const VadOptions& options, float max_speech) const {
        sherpa::VadModelConfig config{};
        config.silero_vad.model = weights_.c_str();
        // The runtime reads a zero as "use my default" (0.5 for the threshold and the pause,
        // 0.25 s for the shortest speech), so "no minimum" is sent as one sample.
        constexpr float one_sample = 1.0F / kSampleRate;
        config.silero_vad.threshold = std::clamp(options.threshold, 0.01F, 0.99F);
        config.silero_vad.min_silence_duration =
            std::max(static_cast<float>(options.min_silence_duration_ms) / 1000.0F, one_sample);
        config.silero_vad.min_speech_duration =
            std::max(static_cast<float>(options.min_speech_duration_ms) / 1000.0F, one_sample);
        config.silero_vad.window_size = kSileroWindow;
        config.silero_vad.max_speech_duration = max_speech;
        config.sample_rate = kSampleRate;
        config.num_threads = 1;
        config.provider = "cpu";
        config.debug = 0;
        config.ten_vad.model = "";
        return config;
    }

    std::shared_ptr<const sherpa::Runtime> runtime_;
    std::string weights_;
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
        throw VoiceActivityError("The voice-activity model " + shown(weights) + " is missing.");
    }
    std::string digest;
    try {
        digest = net::sha256_file(weights);
    } catch (const std::exception& error) {
        throw VoiceActivityError("The voice-activity model " + shown(weights) +
                                 " cannot be read: " + error.what());
    }
    if (digest != kSileroWeightsSha256) {
        throw VoiceActivityError("The voice-activity model " + shown(weights) +
                                 " is not the Silero VAD file this build was made with.");
    }
    return std::make_unique<SileroVoiceActivityModel>(checked_runtime(), shown(weights));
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
