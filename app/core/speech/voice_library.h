#pragma once

// The voice library: the voices of speakers the user has named, kept in the user-data folder so
// that the next recording of the same people gets their names. A voice is the speaker-embedding
// network's output over a speaker's audio (unit length), saved with the name and the identity of
// the network that made it; voices of another network are never compared. The file is this
// program's own format (a JSON object with a format name and a version); a file that is not one
// is refused, never overwritten. Voices never leave the computer: nothing here uses the network.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/speech/diarization.h"

namespace clipwise::speech {

// The library file cannot be used: not this program's, of a newer version, or damaged. The
// message names the file and says that it was left as it is.
class VoiceLibraryError : public Error {
public:
    using Error::Error;
};

inline constexpr const char* kVoiceLibraryFileName = "voice_library.json";
inline constexpr const char* kVoiceLibraryFormat = "Corvane Clipwise voice library";
inline constexpr int kVoiceLibraryVersion = 1;
// Cosine similarity from which a recording's speaker takes a saved voice's name. With the CAM++
// network the same caller in two halves of a telephone call scores 0.83 and 0.91, the two callers
// of that call 0.39 to 0.48 against each other, and other recorded or synthetic voices below 0.25.
inline constexpr double kVoiceMatchThreshold = 0.6;

struct SavedVoice {
    std::string name;
    std::string model;  // the identity (SHA-256) of the embedding network that made it
    std::vector<float> embedding;
    std::string saved;  // UTC time, "2026-07-23T10:15:00+00:00"
};

// A recording's speaker named from the library.
struct VoiceMatch {
    int speaker = 0;  // the turns' cluster index
    std::string name;
    double similarity = 0.0;
};

// A recording's voices after advanced diarization, and the names the voice library gave.
struct RecordingVoices {
    std::vector<SpeakerVoice> voices;
    std::string model;  // the embedding network's identity
    std::vector<VoiceMatch> matches;
};

// "voice_library.json" in the user-data folder.
std::filesystem::path voice_library_path();

// The voice of the speaker a transcript labels `label`: "Speaker 2", or the name the library
// gave that speaker. Null when the recording has no voice of that speaker.
const SpeakerVoice* find_recording_voice(const RecordingVoices& recording,
                                         const std::string& label);

// The voices of the recordings transcribed in this run of the program, kept in memory by
// transcript (its source and creation time) so that naming a speaker later saves their voice.
// Safe from any thread.
void keep_recording_voices(const TranscriptMeta& meta, RecordingVoices recording);
// The voices kept for that transcript, when there are any.
std::optional<RecordingVoices> recording_voices(const TranscriptMeta& meta);
// True for a numbered label ("Speaker 2"), which is no one's name.
bool is_numbered_speaker_label(const std::string& label);
// Saves the voice of speaker `label` of that transcript under `name` in `library`. False when no
// voice of that speaker is known (a transcript of an earlier run, basic labels, a speaker heard
// too briefly), when `name` is a numbered label, and when it is the name the library gave that
// speaker; throws as remember_voice does.
bool save_named_voice(const TranscriptMeta& meta, const std::string& label, const std::string& name,
                      const std::filesystem::path& library = voice_library_path());

// The saved voices; a missing file is an empty library. Throws VoiceLibraryError.
std::vector<SavedVoice> load_voice_library(const std::filesystem::path& path);
// Writes the library atomically. Throws VoiceLibraryError when the file there is not a library
// of this program (it is left as it is), FileWriteError when writing fails.
void save_voice_library(const std::filesystem::path& path, const std::vector<SavedVoice>& voices);

// Saves `voice` under its name, replacing a saved voice of the same name and network.
void remember_voice(const std::filesystem::path& path, SavedVoice voice);
// Renames a saved voice (every network's); false when no voice has that name.
bool rename_voice(const std::filesystem::path& path, const std::string& from,
                  const std::string& to);
// Deletes the voices of that name; false when there were none.
bool forget_voice(const std::filesystem::path& path, const std::string& name);

// Cosine similarity; 0 for vectors of different lengths or without length.
double voice_similarity(const std::vector<float>& a, const std::vector<float>& b);

// Names for the recording's speakers: each pair of a speaker and a saved voice of the same
// network at or above the threshold, best pairs first, each speaker and each name used once.
std::vector<VoiceMatch> match_voices(const std::vector<SpeakerVoice>& recording,
                                     const std::string& model,
                                     const std::vector<SavedVoice>& library,
                                     double threshold = kVoiceMatchThreshold);

// Relabels the segments of each matched speaker ("Speaker 2") with the saved name.
void apply_voice_names(std::vector<Segment>& segments, const std::vector<VoiceMatch>& matches);

}  // namespace clipwise::speech
