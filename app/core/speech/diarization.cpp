#include "core/speech/diarization.h"

#include <algorithm>
#include <cmath>

#include <numeric>

#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/base/process_runner.h"
#include "core/base/text.h"
#include "core/speech/diarization_child.h"
#include "core/speech/diarization_models.h"

namespace clipwise::speech {

namespace {

// The child's result travels on its standard output; a long recording gives many turns, and
// the collector takes them in while the caller polls for a stop, up to this much.
constexpr std::size_t kMaxResultBytes = std::size_t{1} << 30;

// The exit code as reported to the user: the signal number, negated, for a child that a signal
// ended (the convention of the platform's process tools), else its exit status.
int reported_exit_code(const process::ProcessResult& result) {
    // A child ended by signal 9 is reported as -9.
    if (!result.exited && result.signal != 0) {
        return -result.signal;
    }
    return result.exit_code;
}

}  // namespace

std::string speaker_label(int index) {
    return "Speaker " + std::to_string(index + 1);
}

void assign_speakers(std::vector<Segment>& segments, int max_speakers, double pause_threshold) {
    if (segments.empty()) {
        return;
    }
    const int speakers = std::max(1, max_speakers);
    const std::size_t count = segments.size();

    std::vector<double> pause(count, 0.0);
    std::vector<bool> turn_start(count, false);
    int turn_starts = 0;
    for (std::size_t i = 1; i < count; ++i) {
        // Overlapping segments would give a negative pause, so it is clamped to 0. The first
        // segment has no predecessor and never starts a new turn.
        pause[i] = std::max(0.0, segments[i].start - segments[i - 1].end);
        if (pause[i] >= pause_threshold) {
            turn_start[i] = true;
            ++turn_starts;
        }
    }

    // Too few long pauses for the speakers expected: promote the longest shorter ones.
    if (speakers >= 2 && turn_starts < speakers - 1) {
        // Holds segment indices from 1, longest pause first, with the earlier one ahead on a tie.
        // For 3 speakers and no long pause, two turn starts are needed: of pauses 0.4, 0.9 and 0.6
        // the last two are promoted, provided they reach kSmallestExtraPause.
        std::vector<std::size_t> ranking(count - 1);
        std::iota(ranking.begin(), ranking.end(), std::size_t{1});
        std::stable_sort(ranking.begin(), ranking.end(),
                         [&](std::size_t a, std::size_t b) { return pause[a] > pause[b]; });
        for (std::size_t i : ranking) {
            // The order is descending, so all that follow are too short as well. The result may
            // then have fewer speakers than asked for.
            if (pause[i] < kSmallestExtraPause) {
                break;
            }
            if (!turn_start[i]) {
                turn_start[i] = true;
                ++turn_starts;
            }
            if (turn_starts >= speakers - 1) {
                break;
            }
        }
    }

    int speaker = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (turn_start[i]) {
            // Speakers simply rotate: with 2 of them, successive turns get 0, 1, 0, 1. A returning
            // voice is not recognised.
            speaker = (speaker + 1) % speakers;
        }
        segments[i].speaker = speaker_label(speaker);
    }
}

namespace {

// The turn a stretch of audio belongs to: the one it overlaps most (the earlier on a tie), else
// the one whose midpoint is nearest (the earlier on a tie). `turns` sorted by start, not empty.
// `overlapped` says whether any turn overlapped.
const SpeakerTurn& best_turn(double start, double end, const std::vector<SpeakerTurn>& turns,
                             bool* overlapped = nullptr) {
    const SpeakerTurn* chosen = nullptr;
    double best_overlap = 0.0;
    for (const auto& turn : turns) {
        const double overlap = std::min(end, turn.end) - std::max(start, turn.start);
        if (overlap > best_overlap) {
            best_overlap = overlap;
            chosen = &turn;
        }
    }
    if (overlapped != nullptr) {
        *overlapped = chosen != nullptr;
    }
    if (chosen == nullptr) {
        const double middle = (start + end) / 2.0;
        double best_distance = 0.0;
        for (const auto& turn : turns) {
            const double distance = std::abs((turn.start + turn.end) / 2.0 - middle);
            if (chosen == nullptr || distance < best_distance) {
                best_distance = distance;
                chosen = &turn;
            }
        }
    }
    return *chosen;
}

// The words put together, without the blank before the first.
std::string joined_text(std::vector<Word>::const_iterator first,
                        std::vector<Word>::const_iterator last) {
    std::string joined;
    for (auto word = first; word != last; ++word) {
        joined += word->word;
    }
    return text::trim(joined);
}

// The speaker of each word; a word in a pause between turns keeps the speaker of the word
// before it (the first words of a segment, of the word after), so that a pause never splits.
// Empty when no word overlaps any turn.
std::vector<int> word_speakers(const std::vector<Word>& words,
                               const std::vector<SpeakerTurn>& turns) {
    std::vector<int> speakers(words.size(), -1);
    bool any = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        bool overlapped = false;
        const auto& turn = best_turn(words[i].start, words[i].end, turns, &overlapped);
        if (overlapped) {
            speakers[i] = turn.speaker;
            any = true;
        }
    }
    if (!any) {
        return {};
    }
    for (std::size_t i = 1; i < speakers.size(); ++i) {
        if (speakers[i] < 0) {
            speakers[i] = speakers[i - 1];
        }
    }
    for (std::size_t i = speakers.size(); i-- > 1;) {
        if (speakers[i - 1] < 0) {
            speakers[i - 1] = speakers[i];
        }
    }
    return speakers;
}

}  // namespace

void map_turns_to_segments(std::vector<Segment>& segments, std::vector<SpeakerTurn> turns) {
    if (turns.empty()) {
        return;
    }
    std::stable_sort(turns.begin(), turns.end(),
                     [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.start < b.start; });
    std::vector<Segment> mapped;
    mapped.reserve(segments.size());
    for (auto& segment : segments) {
        // Word timings that make up the segment's text can split it where the speaker changes;
        // text edited since (the words no longer spell it) keeps the segment whole.
        const bool has_words = segment.words && !segment.words->empty();
        const auto& words = has_words ? *segment.words : std::vector<Word>{};
        const auto speakers =
            has_words && joined_text(words.begin(), words.end()) == text::trim(segment.text)
                ? word_speakers(words, turns)
                : std::vector<int>{};
        if (speakers.empty() || std::all_of(speakers.begin(), speakers.end(), [&](int speaker) {
                return speaker == speakers.front();
            })) {
            segment.speaker = speaker_label(
                speakers.empty() ? best_turn(segment.start, segment.end, turns).speaker
                                 : speakers.front());
            mapped.push_back(std::move(segment));
            continue;
        }
        for (std::size_t first = 0; first < words.size();) {
            std::size_t last = first + 1;
            while (last < words.size() && speakers[last] == speakers[first]) {
                ++last;
            }
            const auto begin = words.begin() + static_cast<std::ptrdiff_t>(first);
            const auto end = words.begin() + static_cast<std::ptrdiff_t>(last);
            Segment piece(first == 0 ? segment.start : words[first].start,
                          last == words.size() ? segment.end : words[last - 1].end,
                          joined_text(begin, end), speaker_label(speakers[first]),
                          std::vector<Word>(begin, end));
            mapped.push_back(std::move(piece));
            first = last;
        }
    }
    segments = std::move(mapped);
}

AdvancedDiarizationResult run_advanced_diarization(const std::filesystem::path& audio_path,
                                                   int max_speakers, const CancelFn& cancel,
                                                   const AdvancedDiarizationOptions& options) {
    const auto log = logging::get_logger("app.core.diarization");
    const auto model_dir = options.model_dir.empty() ? diarization_model_dir() : options.model_dir;
    const auto& manifest = options.manifest ? *options.manifest : diarization_manifest();
    if (!runtime_available() || !models_valid(model_dir, /*full_hash=*/false, manifest)) {
        throw AdvancedDiarizationUnavailableError(kNotInstalledMessage);
    }

    process::ProcessOptions run;
    run.program = options.program.empty() ? platform::executable_path() : options.program;
    ChildRequest request;
    request.audio_path = audio_path;
    request.speakers = std::clamp(max_speakers, 1, kMaxSpeakerBound);
    request.model_dir = model_dir;
    request.manifest = manifest;
    request.voices = options.voices;
    run.arguments = diarization_child_arguments(request, platform::current_process_id());
    run.cancel = cancel;
    run.poll_interval = kStopPollInterval;
    run.terminate_grace = kTerminateWait;
    run.output_drain = kResultGrace;
    run.stdout_limit = {.max_bytes = kMaxResultBytes, .keep_tail = false, .stop_on_overflow = true};

    // run_process ends the child (terminate, wait, kill) on every path out of it, a stop
    // request included, and closes the channel.
    const process::ProcessResult result = process::run_process(run);
    if (!result.started) {
        throw AdvancedDiarizationUnavailableError(
            "Advanced diarization process could not be started: " + result.start_error);
    }
    if (result.cancelled) {
        throw DiarizationCancelled(kCancelledMessage);
    }
    const auto message = decode_child_result(result.stdout_text);
    if (!message) {
        const int code = reported_exit_code(result);
        log.warning("Diarization child ended without a result (exit code " + std::to_string(code) +
                    "): " + result.stderr_text);
        throw AdvancedDiarizationUnavailableError(
            "Advanced diarization process exited unexpectedly (exit code " + std::to_string(code) +
            ").");
    }
    if (!message->ok) {
        log.warning("Diarization child failed: " + message->error);
        const std::string& detail = !message->traceback.empty() ? message->traceback
                                    : !message->error.empty()   ? message->error
                                                                : std::string();
        throw AdvancedDiarizationUnavailableError(
            "Advanced diarization backend failed:\n" +
            (detail.empty() ? std::string("Unknown backend error") : detail));
    }
    return {std::move(message->turns), std::move(message->voices)};
}

std::string embedding_model_identity(const AdvancedDiarizationOptions& options) {
    const auto& manifest = options.manifest ? *options.manifest : diarization_manifest();
    for (const auto& file : manifest) {
        if (file.name == kEmbeddingModelName) {
            return file.sha256;
        }
    }
    return {};
}

DiarizationOutcome label_speakers(const std::filesystem::path& audio_path,
                                  std::vector<Segment>& segments,
                                  const DiarizationRequest& request) {
    DiarizationOutcome outcome;
    if (request.mode != "advanced") {
        assign_speakers(segments, request.max_speakers);
        return outcome;
    }
    auto found = run_advanced_diarization(audio_path, request.max_speakers, request.cancel,
                                          request.advanced);
    map_turns_to_segments(segments, found.turns);
    outcome.voices = std::move(found.voices);
    outcome.voice_model = embedding_model_identity(request.advanced);
    return outcome;
}

std::vector<Segment>& diarize(const std::filesystem::path& audio_path,
                              std::vector<Segment>& segments, int max_speakers,
                              const std::string& mode, const CancelFn& cancel) {
    if (mode == "advanced") {
        map_turns_to_segments(segments,
                              run_advanced_diarization(audio_path, max_speakers, cancel).turns);
    } else {
        assign_speakers(segments, max_speakers);
    }
    return segments;
}

}  // namespace clipwise::speech
