// Advanced diarization through the isolated child, on the real segmentation and embedding
// networks: how well the 30-second two-speaker sample is labelled (the diarization error rate
// against its reference turns, with a 0.25 s no-score collar on each side of every reference
// boundary and with none), beside sherpa-onnx's own run with its Python package and the same
// models and settings; how fast a longer recording (copies of the sample) is diarized; and how
// long a stop request takes from the request to the caller getting DiarizationCancelled, with
// the child running and with the child blocked. Prints figures; never fails on a time.
//
// Usage: bench_diarization [copies of the sample for the speed run, default 10]

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/process_runner.h"
#include "core/speech/diarization.h"
#include "core/speech/transcription.h"
#include "core/speech/voice_library.h"
#include "core/speech/wav_reader.h"
#include "test_support/diarization_fixtures.h"
#include "test_support/diarization_scoring.h"
#include "test_support/temp_dir.h"

namespace {

using namespace clipwise;
namespace ts = test_support;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double audio_seconds(const std::filesystem::path& wav) {
    const auto info = speech::inspect_wav(wav);
    return static_cast<double>(info.data_bytes / 2) / info.sample_rate;
}

// Seconds from the stop request to the cancellation reaching the caller.
double stop_latency(const std::filesystem::path& audio,
                    const speech::AdvancedDiarizationOptions& options,
                    std::chrono::milliseconds run_before_stop) {
    std::atomic<bool> stop{false};
    std::atomic<Clock::time_point> asked{};
    auto run = std::async(std::launch::async, [&] {
        try {
            speech::run_advanced_diarization(
                audio, 2, [&] { return stop.load(); }, options);
        } catch (const speech::DiarizationCancelled&) {
            return seconds_since(asked.load());
        } catch (const std::exception& error) {
            std::printf("  unexpected: %s\n", error.what());
        }
        return -1.0;
    });
    std::this_thread::sleep_for(run_before_stop);
    asked = Clock::now();
    stop = true;
    return run.get();
}

void print_rates(const char* who, const std::vector<ts::LabelledTurn>& reference,
                 const std::vector<speech::SpeakerTurn>& turns, double seconds) {
    const auto collar = ts::diarization_error_rate(reference, ts::labelled(turns), 0.25);
    const auto none = ts::diarization_error_rate(reference, ts::labelled(turns), 0.0);
    std::printf(
        "  %-26s DER %5.2f%% with the collar (of %.2f s scored: missed %.2f s, false alarm "
        "%.2f s, confusion %.2f s), %5.2f%% without (of %.2f s: %.2f / %.2f / %.2f s); "
        "%zu turns, %.2f s\n",
        who, 100.0 * collar.rate(), collar.scored, collar.missed, collar.false_alarm,
        collar.confusion, 100.0 * none.rate(), none.scored, none.missed, none.false_alarm,
        none.confusion, turns.size(), seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int copies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    ts::TempDir dir;
    speech::AdvancedDiarizationOptions options;
    options.program = CLIPWISE_BENCH_PROGRAM;
    options.model_dir = dir.path() / "models";
    options.manifest = ts::make_test_model_folder(options.model_dir, ts::real_diarization_models());

    const auto sample = ts::diarization_sample() / "sample.wav";
    const auto reference = ts::read_rttm(ts::diarization_sample() / "sample.rttm");
    std::printf(
        "the 30-second two-speaker sample, 2 speakers sought, against its reference turns\n");
    auto start = Clock::now();
    const auto ours = speech::run_advanced_diarization(sample, 2, {}, options);
    print_rates("this program (child)", reference, ours.turns, seconds_since(start));
    options.voices = true;
    start = Clock::now();
    const auto with_voices = speech::run_advanced_diarization(sample, 2, {}, options);
    std::printf("  %-26s %zu voices, %.2f s\n", "with one voice per speaker",
                with_voices.voices.size(), seconds_since(start));
    options.voices = false;
    const auto peer = ts::sherpa_onnx_own_run(ts::real_diarization_models(), sample, 2);
    if (!peer.ok) {
        std::printf("  sherpa-onnx's own run failed: %s\n", peer.error.c_str());
    } else {
        print_rates("sherpa-onnx's own (Python)", reference, peer.turns, peer.seconds);
        const auto ours_rate =
            ts::diarization_error_rate(reference, ts::labelled(ours.turns), 0.25);
        const auto peer_rate =
            ts::diarization_error_rate(reference, ts::labelled(peer.turns), 0.25);
        std::printf("  difference (collar 0.25 s): %+.2f points\n",
                    100.0 * (ours_rate.rate() - peer_rate.rate()));
    }

    // The voice library: the voices of the sample's first part against those of the rest (the
    // same two callers) and against other recorded voices (a LibriVox reader, an address), with
    // the parts meeting at 15 s and at 16 s (before 15 s the second caller speaks 2 s in all).
    {
        const auto others = dir.path() / "others.wav";
        const auto address = dir.path() / "address.wav";
        const std::filesystem::path recordings = CLIPWISE_BENCH_SPEECH_RECORDINGS;
        const auto librivox = recordings / "librivox";
        const auto sox = [](std::vector<std::string> arguments) {
            process::ProcessOptions run;
            run.program = "/usr/bin/sox";
            run.arguments = std::move(arguments);
            process::run_process(run);
        };
        sox({(recordings / "jfk.wav").string(), "-r", "16000", "-c", "1", "-b", "16",
             address.string()});
        sox({(librivox / "sense_and_sensibility_01_austen_64kb-0870.wav").string(),
             (librivox / "sense_and_sensibility_01_austen_64kb-0880.wav").string(),
             address.string(), others.string()});
        options.voices = true;
        const auto strangers = speech::run_advanced_diarization(others, 2, {}, options);
        for (const char* cut : {"15", "16"}) {
            const auto first = dir.path() / "first.wav";
            const auto second = dir.path() / "second.wav";
            sox({sample.string(), first.string(), "trim", "0", cut});
            sox({sample.string(), second.string(), "trim", cut});
            const auto heard = speech::run_advanced_diarization(first, 2, {}, options);
            const auto next = speech::run_advanced_diarization(second, 2, {}, options);
            std::printf(
                "  voice similarity, speakers before %s s (rows) against those after and "
                "against other voices (threshold %.2f):\n",
                cut, speech::kVoiceMatchThreshold);
            for (const auto& known : heard.voices) {
                std::printf("    speaker %d (%.1f s):", known.speaker, known.seconds);
                for (const auto& voice : next.voices) {
                    std::printf("  after %d %.3f", voice.speaker,
                                speech::voice_similarity(known.embedding, voice.embedding));
                }
                for (const auto& voice : strangers.voices) {
                    std::printf("  other %d %.3f", voice.speaker,
                                speech::voice_similarity(known.embedding, voice.embedding));
                }
                std::printf("\n");
            }
        }
        options.voices = false;
    }

    // The labels on a transcript of the sample (Whisper tiny.en): whole segments by their
    // largest overlap, and word by word with segments split at speaker changes.
    speech::TranscriptionOptions transcription;
    transcription.model_dir = CLIPWISE_BENCH_WHISPER_MODEL_DIR;
    transcription.language = "English";
    const auto transcript = speech::transcribe(sample, transcription);
    auto whole = transcript.segments;
    for (auto& segment : whole) {
        segment.words.reset();
    }
    speech::map_turns_to_segments(whole, ours.turns);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        whole[i].words = transcript.segments[i].words;
    }
    auto split = transcript.segments;
    speech::map_turns_to_segments(split, ours.turns);
    const auto whole_words = ts::word_attribution(reference, whole);
    const auto split_words = ts::word_attribution(reference, split);
    std::printf(
        "  words carrying the reference speaker: %zu of %zu labelling whole segments (%zu "
        "segments), %zu of %zu word by word (%zu segments)\n",
        whole_words.correct, whole_words.words, whole.size(), split_words.correct,
        split_words.words, split.size());

    std::vector<std::string> concat;
    for (int i = 0; i < copies; ++i) {
        concat.push_back(sample.string());
    }
    const auto long_audio = dir.path() / "long.wav";
    concat.push_back(long_audio.string());
    process::ProcessOptions sox;
    sox.program = "/usr/bin/sox";
    sox.arguments = concat;
    process::run_process(sox);

    std::printf("advanced diarization through the child process\n");
    for (const auto& audio : {sample, long_audio}) {
        const double length = audio_seconds(audio);
        start = Clock::now();
        const auto turns = speech::run_advanced_diarization(audio, 2, {}, options).turns;
        const double took = seconds_since(start);
        std::printf("  %8.1f s of audio: %6.2f s, %zu turns, %.0fx real time\n", length, took,
                    turns.size(), length / took);
    }

    const auto fifo = dir.path() / "blocked.wav";
    ::mkfifo(fifo.c_str(), 0600);
    std::vector<double> running;
    std::vector<double> blocked;
    for (int i = 0; i < 5; ++i) {
        running.push_back(stop_latency(long_audio, options, std::chrono::milliseconds(300)));
        blocked.push_back(stop_latency(fifo, options, std::chrono::milliseconds(300)));
    }
    auto report = [](const char* what, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        std::printf("  stop with the child %s: median %.3f s, worst %.3f s (poll interval 0.1 s)\n",
                    what, values[values.size() / 2], values.back());
    };
    std::printf("stop request to DiarizationCancelled, 5 runs each\n");
    report("diarizing", running);
    report("blocked reading its input", blocked);
    return 0;
}
