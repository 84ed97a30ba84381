#pragma once

// Speaker labels for transcript segments ("Speaker 1", "Speaker 2", ...), fully offline.
//
// Basic mode is an instant heuristic: long pauses are speaker changes. Advanced mode runs a
// neural diarization (sherpa-onnx: pyannote segmentation, speaker embeddings, fast clustering)
// in a child process of this program, so that a crash inside the native library never takes the
// application down and a stop request can end it at once; its speaker turns are then mapped
// onto the segments.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/callbacks.h"
#include "core/base/errors.h"
#include "core/base/transcript.h"
#include "core/speech/diarization_models.h"

namespace clipwise::speech {

// Advanced mode cannot run, or it failed.
class AdvancedDiarizationUnavailableError : public Error {
public:
    using Error::Error;
};

// Advanced mode was stopped.
class DiarizationCancelled : public Error {
public:
    using Error::Error;
};

inline constexpr double kPauseThreshold = 1.2;       // seconds: a pause this long changes speaker
inline constexpr double kSmallestExtraPause = 0.45;  // seconds: shortest pause that may be promoted
inline constexpr int kMaxSpeakerBound = 10;          // advanced: the bound is clamped to 1..10
inline constexpr float kClusteringThreshold = 0.5F;
inline constexpr float kMinSpeechDuration = 0.3F;  // seconds
inline constexpr float kMinPauseDuration = 0.5F;   // seconds
inline constexpr std::chrono::milliseconds kStopPollInterval{100};
inline constexpr std::chrono::milliseconds kResultGrace{1000};
inline constexpr std::chrono::milliseconds kTerminateWait{5000};
inline constexpr const char* kChildProcessName = "ClipwiseAdvancedDiarization";

inline constexpr const char* kNotInstalledMessage =
    "Advanced local diarization is not installed. Use the in-app Install button first.";
inline constexpr const char* kCancelledMessage = "Advanced diarization cancelled.";

// One speaker turn found by advanced diarization.
struct SpeakerTurn {
    double start = 0.0;  // seconds
    double end = 0.0;
    int speaker = 0;  // 0-based cluster index
    bool operator==(const SpeakerTurn&) const = default;
};

// One speaker's voice in a recording: the speaker-embedding network's output over the audio
// where that speaker alone speaks (over all of the speaker's turns when that is too short),
// scaled to unit length.
struct SpeakerVoice {
    int speaker = 0;  // the turns' cluster index
    std::vector<float> embedding;
    double seconds = 0.0;  // how much audio it was computed from
};

// What advanced diarization found in a recording.
struct AdvancedDiarizationResult {
    std::vector<SpeakerTurn> turns;    // sorted by start
    std::vector<SpeakerVoice> voices;  // by speaker; only when asked for, and only for
                                       // speakers heard long enough
};

// Voices are computed from at most this much audio per speaker, and not at all from less.
inline constexpr double kMaxVoiceSeconds = 120.0;
inline constexpr double kMinVoiceSeconds = 1.0;

// "Speaker " followed by index + 1.
std::string speaker_label(int index);

// Basic detection: labels the segments in place from the pauses between them.
void assign_speakers(std::vector<Segment>& segments, int max_speakers = 2,
                     double pause_threshold = kPauseThreshold);

// Labels each segment with the turn it overlaps most (the earlier turn on a tie); a segment that
// overlaps no turn takes the turn whose midpoint is nearest to its own (the earlier on a tie).
// A segment with word timings that spell its text is labelled word by word instead (a word in a
// pause keeps its neighbour's speaker) and split where the speaker changes, each piece with its
// own words and text; the first piece keeps the segment's start and the last its end. With no
// turns the segments are left as they are.
void map_turns_to_segments(std::vector<Segment>& segments, std::vector<SpeakerTurn> turns);

// Where advanced diarization finds its parts; empty members take the installed defaults.
struct AdvancedDiarizationOptions {
    std::filesystem::path program;    // the executable started as the child; empty: this one
    std::filesystem::path model_dir;  // empty: the installed model folder
    // The files the model folder must hold, with their sizes (the quick check); absent: the
    // pinned installed set. A folder of other models (a batch user's, the tests') names its own.
    std::optional<std::vector<InstalledFile>> manifest;
    bool voices = false;  // also one voice per speaker
};

// Runs advanced diarization of a 16 kHz mono 16-bit PCM WAV in a child process and returns its
// turns sorted by start (and the voices when asked). Throws AdvancedDiarizationUnavailableError
// or DiarizationCancelled.
AdvancedDiarizationResult run_advanced_diarization(const std::filesystem::path& audio_path,
                                                   int max_speakers, const CancelFn& cancel = {},
                                                   const AdvancedDiarizationOptions& options = {});

// The identity of the embedding network a run with these options uses (its SHA-256 in the
// manifest), which the voices it computes are saved and compared under.
std::string embedding_model_identity(const AdvancedDiarizationOptions& options);

// What labelling a recording's speakers is asked to do.
struct DiarizationRequest {
    int max_speakers = 2;
    std::string mode = "basic";  // "advanced" or basic detection
    CancelFn cancel;
    AdvancedDiarizationOptions advanced;  // advanced mode: where its parts are, voices or not
};

// What labelling found besides the labels: the recording's voices (advanced mode, when asked).
struct DiarizationOutcome {
    std::vector<SpeakerVoice> voices;
    std::string voice_model;  // embedding_model_identity of the run
};

// Labels the segments in place (advanced mode may split segments at speaker changes, see
// map_turns_to_segments). Throws as run_advanced_diarization does in advanced mode.
DiarizationOutcome label_speakers(const std::filesystem::path& audio_path,
                                  std::vector<Segment>& segments,
                                  const DiarizationRequest& request);

// Labels the segments in place and returns them: mode "advanced" runs advanced diarization and
// maps its turns, any other mode runs basic detection.
std::vector<Segment>& diarize(const std::filesystem::path& audio_path,
                              std::vector<Segment>& segments, int max_speakers = 2,
                              const std::string& mode = "basic", const CancelFn& cancel = {});

}  // namespace clipwise::speech
