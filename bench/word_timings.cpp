// What word timings cost: the same espeak-ng clip of about a minute transcribed by our Whisper
// engine (tiny.en, int8 on the CPU, beam size 5, voice-activity filter on) with word timings
// and without, in alternating runs on one loaded model. Prints the transcription time of every
// run, the medians, and the share of the run that word timings add (target: at most 15%).
// Windows are decoded one after another (batch size 1): in batches the words are timed either
// way, since they make the segments.
//
// Usage: bench_word_timings [runs of each kind, default 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/speech/log_mel.h"
#include "core/speech/voice_activity.h"
#include "core/speech/wav_audio.h"
#include "core/speech/whisper_engine.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"

namespace {

using namespace clipwise;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    test_support::TempDir dir;

    // The five-sentence talk twice over: about a minute of speech with pauses.
    std::vector<test_support::SpeechPart> parts = test_support::two_window_talk();
    const auto once = parts;
    parts.insert(parts.end(), once.begin(), once.end());
    const auto clip = test_support::synthesize_speech(dir.path(), "minute", parts);
    const double clip_seconds =
        static_cast<double>(speech::read_wav_mono(clip, speech::kWhisperSampleRate).size()) /
        speech::kWhisperSampleRate;

    speech::WhisperLoadOptions load;
    load.model_dir = CLIPWISE_BENCH_WHISPER_MODEL_DIR;
    load.compute_type = "int8";
    load.vad_weights = speech::default_voice_activity_weights();
    const auto engine = speech::load_whisper_engine(load);

    std::printf(
        "clip %.1f s, tiny.en int8 on the CPU, beam 5, batch size 1, VAD %s, %d runs each\n",
        clip_seconds, engine->voice_activity_available() ? "on" : "unavailable", runs);
    std::vector<double> with_words;
    std::vector<double> without_words;
    std::size_t words = 0;
    for (int run = 0; run < runs; ++run) {
        for (const bool timed : {false, true}) {
            speech::WhisperTranscribeOptions options;
            options.beam_size = 5;
            options.batch_size = 1;
            options.word_timestamps = timed;
            const auto start = Clock::now();
            const auto segments = speech::collect_segments(*engine->transcribe(clip, options));
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            (timed ? with_words : without_words).push_back(seconds);
            if (timed) {
                words = 0;
                for (const auto& segment : segments) {
                    words += segment.words ? segment.words->size() : 0;
                }
            }
            std::printf("run %d %-14s %6.2f s  (%zu segments)\n", run + 1,
                        timed ? "word timings" : "no timings", seconds, segments.size());
        }
    }
    const double base = median(without_words);
    const double timed = median(with_words);
    std::printf("median without word timings  %.2f s (real-time factor %.3f)\n", base,
                base / clip_seconds);
    std::printf("median with word timings     %.2f s (real-time factor %.3f, %zu words)\n", timed,
                timed / clip_seconds, words);
    std::printf("word timings cost %.1f%% of the run without them (target: at most 15%%)\n",
                (timed - base) / base * 100.0);
    return 0;
}
