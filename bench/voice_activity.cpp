// The voice-activity filter: how long Silero VAD takes to scan a recording, and what it saves
// the Whisper engine on speech with long pauses (tiny.en, int8 on the CPU, beam 5), with the
// word error rate of both runs.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/speech/voice_activity.h"
#include "core/speech/wav_audio.h"
#include "core/speech/whisper_engine.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"

namespace {

using namespace clipwise;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// wall, first_segment and decoded are in seconds; first_segment stays 0 when the engine yields no
// segment.
struct RunFigures {
    double wall = 0.0;
    double first_segment = 0.0;
    double decoded = 0.0;
    double wer = 0.0;
    std::size_t segments = 0;
};

RunFigures transcribe(speech::WhisperEngine& engine, const std::filesystem::path& clip, bool vad,
                      const std::string& reference) {
    speech::WhisperTranscribeOptions options;
    options.beam_size = 5;
    options.vad_filter = vad;
    RunFigures figures;
    // The clock starts before engine.transcribe, so any work that call does up front counts
    // towards both `wall` and `first_segment`.
    const auto start = Clock::now();
    auto stream = engine.transcribe(clip, options);
    std::string text;
    // Segments are pulled one at a time until the stream returns none, so `wall` covers the whole
    // recording only because this loop runs to its end.
    while (auto segment = stream->next()) {
        if (figures.segments++ == 0) {
            figures.first_segment = seconds_since(start);
        }
        text += segment->text + " ";
    }
    // Taken before the error rate is worked out, which keeps the scoring out of the measured time.
    figures.wall = seconds_since(start);
    figures.decoded = stream->info().duration_after_vad;
    figures.wer = test_support::word_error_rate(reference, text);
    return figures;
}

// Only the scan, of a recording the caller names (16 kHz mono WAV), three times.
int scan_only(const std::filesystem::path& recording) {
    const auto samples = speech::read_wav_mono(recording);
    // Counts on 16,000 samples per second: 480,000 samples are 30 seconds.
    const double duration = static_cast<double>(samples.size()) / 16000.0;
    // Loaded once, outside the timed runs. The three results are printed one by one and not
    // averaged, so a slower first run stays visible.
    const auto vad = speech::load_voice_activity_model(speech::default_voice_activity_weights());
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        const auto detected = vad->detect_speech(samples, {}, {});
        const double scan = seconds_since(start);
        std::printf("%s: %.1f s, %zu stretches, scan %.3f s, real-time factor %.4f\n",
                    recording.filename().string().c_str(), duration, detected->size(), scan,
                    scan / duration);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        return scan_only(argv[1]);
    }
    test_support::TempDir dir;
    // Six sentences, each followed by 15 seconds of silence: a recording with long pauses.
    const char* sentences[] = {
        "The weather today is sunny and warm. We will walk to the park after lunch.",
        "My brother bought a new bicycle last week. It is red and very fast.",
        "Please remember to close the window before you leave the house tonight.",
        "The library opens at nine in the morning and closes at six in the evening.",
        "Our teacher told us a story about a small boat on a quiet lake.",
        "The quarterly report shows strong growth in every region we serve.",
    };
    std::vector<test_support::SpeechPart> parts;
    for (const char* sentence : sentences) {
        // A part is either words with no silence or silence with no words; the six pairs add 90
        // seconds of silence in all. The reference text is built from the same list, so the words
        // scored against are those given to the synthesizer.
        parts.push_back({sentence, 0});
        parts.push_back({"", 15.0});
    }
    const auto clip = test_support::synthesize_speech(dir.path(), "pauses", parts);
    const std::string reference = test_support::spoken_text(parts);
    const auto samples = speech::read_wav_mono(clip);
    const double duration = static_cast<double>(samples.size()) / 16000.0;

    auto start = Clock::now();
    const auto vad = speech::load_voice_activity_model(speech::default_voice_activity_weights());
    const double vad_load = seconds_since(start);
    start = Clock::now();
    const speech::VadOptions vad_options;
    const auto detected = vad->detect_speech(samples, vad_options, {});
    const double vad_scan = seconds_since(start);
    // Padding happens after the scan time is taken. The count printed below is of the padded
    // chunks, whereas scan_only prints the count of stretches as detected.
    const auto chunks = speech::pad_speech_chunks(*detected, samples.size(), vad_options);

    std::printf("recording: %.1f s, %zu stretches of speech found\n", duration, chunks.size());
    std::printf("Silero VAD (ONNX Runtime): load %.3f s, scan %.3f s, real-time factor %.4f\n",
                vad_load, vad_scan, vad_scan / duration);

    speech::WhisperLoadOptions load;
    load.model_dir = CLIPWISE_BENCH_WHISPER_MODEL_DIR;
    load.compute_type = "int8";
    load.vad_weights = speech::default_voice_activity_weights();
    // One engine serves both runs, so loading the model counts in neither. The filtered run comes
    // first, so any extra cost of the engine's first use falls on it.
    const auto engine = speech::load_whisper_engine(load);

    const auto with_vad = transcribe(*engine, clip, true, reference);
    const auto without_vad = transcribe(*engine, clip, false, reference);
    for (const auto& [label, figures] :
         {std::pair{"filter on ", with_vad}, std::pair{"filter off", without_vad}}) {
        // The factor divides by the full length of the recording in both cases, not by `decoded`,
        // so the two can be compared directly: 6 seconds for a 120-second clip is 0.05 with or
        // without the filter.
        std::printf(
            "tiny.en int8 beam 5, %s: wall %.2f s, real-time factor %.3f, first segment after "
            "%.2f s, %.1f s decoded, %zu segments, word error rate %.3f\n",
            label, figures.wall, figures.wall / duration, figures.first_segment, figures.decoded,
            figures.segments, figures.wer);
    }
    // Below 1 the filter saved time: 4 seconds against 10 gives 0.40.
    std::printf("wall time with the filter / without: %.2f\n", with_vad.wall / without_vad.wall);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The highest use over the life of the process, so the scan, the engine and both runs share
    // one figure; ru_maxrss is in kilobytes on Linux.
    std::printf("peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
