#include "core/speech/voice_library.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "core/base/clock.h"
#include "core/base/json_io.h"
#include "core/base/paths.h"
#include "core/base/platform.h"

namespace clipwise::speech {

namespace {

std::string shown(const std::filesystem::path& path) {
    return platform::path_for_message(path);
}

VoiceLibraryError not_a_library(const std::filesystem::path& path) {
    return VoiceLibraryError("The file " + shown(path) +
                             " is not a Clipwise voice library, so it was not used and was left "
                             "as it is. Move it away to start a new voice library.");
}

// nullopt for a missing file; throws VoiceLibraryError for one that is not a library.
std::optional<std::vector<SavedVoice>> read_library(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return std::nullopt;
    }
    const auto text = json::read_text_file(path);
    if (!text) {
        throw VoiceLibraryError("The voice library " + shown(path) + " could not be read.");
    }
    const auto document = json::parse(*text);
    if (!document || !document->is_object() ||
        json::get_string(*document, "format") != kVoiceLibraryFormat) {
        throw not_a_library(path);
    }
    const auto version = document->find("version");
    if (version == document->end() || !version->is_number_integer()) {
        throw not_a_library(path);
    }
    if (version->get<std::int64_t>() > kVoiceLibraryVersion) {
        throw VoiceLibraryError("The voice library " + shown(path) +
                                " was written by a newer version of Clipwise, so it was not used "
                                "and was left as it is.");
    }
    std::vector<SavedVoice> voices;
    for (const auto& entry : json::get_array(*document, "voices")) {
        if (!entry.is_object()) {
            continue;
        }
        SavedVoice voice;
        voice.name = json::get_string(entry, "name");
        voice.model = json::get_string(entry, "model");
        voice.saved = json::get_string(entry, "saved");
        for (const auto& value : json::get_array(entry, "embedding")) {
            if (value.is_number()) {
                voice.embedding.push_back(value.get<float>());
            }
        }
        if (!voice.name.empty() && !voice.embedding.empty()) {
            voices.push_back(std::move(voice));
        }
    }
    return voices;
}

}  // namespace

std::filesystem::path voice_library_path() {
    return paths::user_data_dir() / kVoiceLibraryFileName;
}

std::vector<SavedVoice> load_voice_library(const std::filesystem::path& path) {
    return read_library(path).value_or(std::vector<SavedVoice>{});
}

void save_voice_library(const std::filesystem::path& path, const std::vector<SavedVoice>& voices) {
    read_library(path);  // a file that is not ours is refused, never overwritten
    json::Json list = json::Json::array();
    for (const auto& voice : voices) {
        json::Json values = json::Json::array();
        for (float value : voice.embedding) {
            values.push_back(value);
        }
        list.push_back({{"name", voice.name},
                        {"model", voice.model},
                        {"saved", voice.saved},
                        {"embedding", std::move(values)}});
    }
    json::Json document = json::Json::object();
    document["format"] = kVoiceLibraryFormat;
    document["version"] = kVoiceLibraryVersion;
    document["voices"] = std::move(list);
    std::filesystem::create_directories(path.parent_path());
    json::write_file(path, document);
}

void remember_voice(const std::filesystem::path& path, SavedVoice voice) {
    auto voices = load_voice_library(path);
    std::erase_if(voices, [&](const SavedVoice& saved) {
        return saved.name == voice.name && saved.model == voice.model;
    });
    if (voice.saved.empty()) {
        voice.saved = clock::utc_timestamp();
    }
    voices.push_back(std::move(voice));
    save_voice_library(path, voices);
}

bool rename_voice(const std::filesystem::path& path, const std::string& from,
                  const std::string& to) {
    auto voices = load_voice_library(path);
    bool found = false;
    for (auto& voice : voices) {
        if (voice.name == from) {
            voice.name = to;
            found = true;
        }
    }
    if (found) {
        save_voice_library(path, voices);
    }
    return found;
}

bool forget_voice(const std::filesystem::path& path, const std::string& name) {
    auto voices = load_voice_library(path);
    const auto removed =
        std::erase_if(voices, [&](const SavedVoice& voice) { return voice.name == name; });
    if (removed > 0) {
        save_voice_library(path, voices);
    }
    return removed > 0;
}

double voice_similarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 0.0;
    }
    double dot = 0.0;
    double norm_a = 0.0;
    double norm_b = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        norm_a += static_cast<double>(a[i]) * a[i];
        norm_b += static_cast<double>(b[i]) * b[i];
    }
    if (norm_a <= 0.0 || norm_b <= 0.0) {
        return 0.0;
    }
    return dot / std::sqrt(norm_a * norm_b);
}

std::vector<VoiceMatch> match_voices(const std::vector<SpeakerVoice>& recording,
                                     const std::string& model,
                                     const std::vector<SavedVoice>& library, double threshold) {
    std::vector<VoiceMatch> candidates;
    for (const auto& voice : recording) {
        for (const auto& saved : library) {
            if (saved.model != model) {
                continue;
            }
            const double similarity = voice_similarity(voice.embedding, saved.embedding);
            if (similarity >= threshold) {
                candidates.push_back({voice.speaker, saved.name, similarity});
            }
        }
    }
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const VoiceMatch& a, const VoiceMatch& b) { return a.similarity > b.similarity; });
    std::vector<VoiceMatch> matches;
    for (const auto& candidate : candidates) {
        const bool taken = std::any_of(matches.begin(), matches.end(), [&](const VoiceMatch& m) {
            return m.speaker == candidate.speaker || m.name == candidate.name;
        });
        if (!taken) {
            matches.push_back(candidate);
        }
    }
    std::sort(matches.begin(), matches.end(),
              [](const VoiceMatch& a, const VoiceMatch& b) { return a.speaker < b.speaker; });
    return matches;
}

const SpeakerVoice* find_recording_voice(const RecordingVoices& recording,
                                         const std::string& label) {
    for (const auto& voice : recording.voices) {
        std::string current = speaker_label(voice.speaker);
        for (const auto& match : recording.matches) {
            if (match.speaker == voice.speaker) {
                current = match.name;
            }
        }
        if (current == label) {
            return &voice;
        }
    }
    return nullptr;
}

namespace {

std::mutex recent_mutex;
// At most this many transcripts' voices are kept: enough for a session's recordings.
constexpr std::size_t kRecentRecordings = 16;
std::vector<std::pair<std::string, RecordingVoices>>& recent_recordings() {
    static std::vector<std::pair<std::string, RecordingVoices>> recordings;
    return recordings;
}

std::string recording_key(const TranscriptMeta& meta) {
    return meta.source + '\n' + meta.created;
}

}  // namespace

void keep_recording_voices(const TranscriptMeta& meta, RecordingVoices recording) {
    const std::lock_guard lock(recent_mutex);
    auto& recordings = recent_recordings();
    const auto key = recording_key(meta);
    std::erase_if(recordings, [&](const auto& entry) { return entry.first == key; });
    recordings.emplace_back(key, std::move(recording));
    if (recordings.size() > kRecentRecordings) {
        recordings.erase(recordings.begin());
    }
}

std::optional<RecordingVoices> recording_voices(const TranscriptMeta& meta) {
    const std::lock_guard lock(recent_mutex);
    const auto key = recording_key(meta);
    for (const auto& [kept, recording] : recent_recordings()) {
        if (kept == key) {
            return recording;
        }
    }
    return std::nullopt;
}

bool is_numbered_speaker_label(const std::string& label) {
    const std::string prefix = "Speaker ";
    return label.size() > prefix.size() && label.starts_with(prefix) &&
           label.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

bool save_named_voice(const TranscriptMeta& meta, const std::string& label, const std::string& name,
                      const std::filesystem::path& library) {
    if (is_numbered_speaker_label(name)) {
        return false;  // a speaker given their number back is not named
    }
    const auto recording = recording_voices(meta);
    const SpeakerVoice* speaker = recording ? find_recording_voice(*recording, label) : nullptr;
    if (speaker == nullptr) {
        return false;
    }
    for (const auto& match : recording->matches) {
        if (match.speaker == speaker->speaker && match.name == name) {
            return false;  // the name the library gave: that voice is saved already
        }
    }
    remember_voice(library, {name, recording->model, speaker->embedding, {}});
    return true;
}

void apply_voice_names(std::vector<Segment>& segments, const std::vector<VoiceMatch>& matches) {
    std::map<std::string, std::string> names;
    for (const auto& match : matches) {
        names[speaker_label(match.speaker)] = match.name;
    }
    for (auto& segment : segments) {
        if (segment.speaker) {
            const auto name = names.find(*segment.speaker);
            if (name != names.end()) {
                segment.speaker = name->second;
            }
        }
    }
}

}  // namespace clipwise::speech
