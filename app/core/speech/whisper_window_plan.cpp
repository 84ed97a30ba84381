// Speech windows for batched decoding: planned from whole stretches as the detector runs ahead.

#include "core/speech/whisper_window_plan.h"

#include <algorithm>

#include "core/base/platform.h"
#include "core/speech/whisper_attempts.h"

namespace clipwise::speech {

namespace {

// A pause this long can end a window of a batch; of the pauses in a window's last third, the
// longest does.
constexpr int kBatchPauseMs = 160;
constexpr std::size_t kBatchWindowMinFill = kBatchWindowSamples * 2 / 3;

VadOptions batch_vad_options(VadOptions vad) {
    vad.min_silence_duration_ms = std::min(vad.min_silence_duration_ms, kBatchPauseMs);
    const double pad_s = 2.0 * std::max(vad.speech_pad_ms, 0) / 1000.0;
    vad.max_speech_duration_s =
        std::min(vad.max_speech_duration_s,
                 static_cast<double>(kBatchWindowSamples) / kWhisperSampleRate - pad_s);
    return vad;
}

}  // namespace

AudioSource::AudioSource(std::vector<float> samples) : samples_(std::move(samples)) {
    size_ = samples_.size();
}

AudioSource::AudioSource(const std::filesystem::path& path, const WavInfo& info)
    : file_(path, std::ios::binary), data_offset_(info.data_offset), size_(info.data_bytes / 2) {
    if (!file_) {
        throw WhisperAudioError("Could not open the audio file " +
                                platform::path_for_message(path) + ".");
    }
}

std::vector<float> AudioSource::read(std::size_t first, std::size_t count) {
    first = std::min(first, size_);
    count = std::min(count, size_ - first);
    if (!file_.is_open()) {
        return {samples_.begin() + static_cast<std::ptrdiff_t>(first),
                samples_.begin() + static_cast<std::ptrdiff_t>(first + count)};
    }
    std::vector<std::int16_t> raw(count);
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(data_offset_ + 2 * first));
    if (!file_.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(2 * count))) {
        throw WhisperAudioError("The audio file could not be read to its end.");
    }
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(raw[i]) / 32768.0f;
    }
    return samples;
}

std::vector<float> AudioSource::take_all() {
    if (file_.is_open()) {
        return read(0, size_);
    }
    size_ = 0;
    return std::move(samples_);
}

void window_features(std::span<const float> samples, int mel_bins, float* out) {
    const auto rest = samples.first(std::min(samples.size(), kBatchWindowSamples));
    // Silence up to the end of the window and one transform beyond it: the frames of the
    // window come out as they would with the whole 30 seconds of padding.
    constexpr std::size_t kPadded = kWhisperWindowSamples + kWhisperFftSize;
    const std::size_t padding = rest.size() < kPadded ? kPadded - rest.size() : 0;
    const auto features = log_mel_spectrogram(rest, mel_bins, padding);
    const auto window = feature_window(features, 0, kWhisperWindowFrames);
    std::copy(window.begin(), window.end(), out);
}

WindowPlan::WindowPlan(AudioSource& source, VoiceActivityModel& detector, const VadOptions& vad)
    : source_(source), vad_(batch_vad_options(vad)), detection_(detector.start_detection(vad_)) {}

bool WindowPlan::run_ahead(std::size_t wanted, const CancelFn& cancel) {
    constexpr std::size_t kBlock = 30 * kWhisperSampleRate;
    while (!detection_done_ && windows_.size() < next_window_ + wanted) {
        if (cancel_requested(cancel)) {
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
void WindowPlan::plan_windows() {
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
    auto windows = group_speech_windows(padded, kBatchWindowSamples, pauses, kBatchWindowMinFill);
    if (!detection_done_ && !windows.empty()) {
        windows.pop_back();
    }
    std::size_t speech_samples = 0;
    for (const auto& window : windows) {
        for (const auto& chunk : window) {
            speech_samples += chunk.end - chunk.start;
        }
    }
    speech_seconds_ = static_cast<double>(speech_samples) / kWhisperSampleRate;
    windows_ = std::move(windows);
}

WindowBatch WindowPlan::prepare(std::size_t count, int mel_bins) {
    const std::size_t window_values = static_cast<std::size_t>(mel_bins) * kWhisperWindowFrames;
    WindowBatch batch;
    batch.features.assign(count * window_values, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        SpeechTimeline timeline(windows_[next_window_ + i]);
        std::vector<float> samples;
        for (const SpeechChunk& chunk : timeline.chunks()) {
            const auto part = source_.read(chunk.start, chunk.end - chunk.start);
            samples.insert(samples.end(), part.begin(), part.end());
        }
        batch.samples.push_back(std::move(samples));
        window_features(batch.samples.back(), mel_bins, batch.features.data() + i * window_values);
        batch.timelines.push_back(std::move(timeline));
    }
    return batch;
}

}  // namespace clipwise::speech
