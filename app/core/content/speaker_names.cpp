/*
 * Keeps the speaker labels stored in segments apart from the names shown for them, joined by a map
 * from label to name. Names enter that map from a comma-separated text or from a JSON object, and
 * go back out as JSON. Showing them works on a copy of the transcript, so the labels stay
 * available as keys; merging two speakers instead rewrites the labels in place. Malformed text and
 * unusable names throw SpeakerNameError, while unusable JSON entries are skipped.
 */
#include "core/content/speaker_names.h"

#include <algorithm>

#include "core/base/text.h"

namespace clipwise::content {

std::string shown_speaker(const std::string& identity, const SpeakerNames& names) {
    const auto found = names.find(identity);
    return found == names.end() ? identity : found->second;
}

// Labels come in order of first appearance, each once; segments without a speaker add nothing.
std::vector<std::string> speakers_in(const std::vector<Segment>& segments) {
    std::vector<std::string> identities;
    for (const Segment& segment : segments) {
        if (segment.has_speaker() &&
            std::find(identities.begin(), identities.end(), *segment.speaker) == identities.end()) {
            identities.push_back(*segment.speaker);
        }
    }
    return identities;
}

Transcript with_speaker_names(const Transcript& transcript, const SpeakerNames& names) {
    Transcript named = transcript;
    if (names.empty()) {
        return named;
    }
    // Each label is looked up once and the result is not looked up again, so a map that swaps two
    // labels works.
    for (Segment& segment : named.segments) {
        if (segment.has_speaker()) {
            segment.speaker = shown_speaker(*segment.speaker, names);
        }
    }
    return named;
}

// Returns the trimmed name. It must differ from both the label and the shown name of each other
// speaker: with "Speaker 2" shown as "Ann", "Speaker 1" can become neither "Ann" nor "Speaker 2".
// The comparison is exact, so "ann" passes. The speaker's own label and present name are no clash.
std::string checked_speaker_name(const std::string& identity, std::string_view name,
                                 const std::vector<std::string>& identities,
                                 const SpeakerNames& names) {
    std::string trimmed = text::trim(name);
    if (trimmed.empty()) {
        throw SpeakerNameError("A speaker name cannot be empty.");
    }
    if (trimmed.find_first_of(":\r\n") != std::string::npos) {
        throw SpeakerNameError("A speaker name cannot contain a colon or a line break.");
    }
    for (const std::string& other : identities) {
        if (other != identity && (other == trimmed || shown_speaker(other, names) == trimmed)) {
            throw SpeakerNameError("The name " + trimmed + " is already used by another speaker.");
        }
    }
    return trimmed;
}

void merge_speakers(std::vector<Segment>& segments, const std::string& from,
                    const std::string& into) {
    for (Segment& segment : segments) {
        if (segment.speaker && *segment.speaker == from) {
            segment.speaker = into;
        }
    }
}

SpeakerNames parse_speaker_names(std::string_view text) {
    SpeakerNames names;
    std::size_t begin = 0;
    // The last entry sets begin to one past the size, which ends the loop. After a trailing comma
    // begin equals the size, giving an empty entry that is skipped.
    while (begin <= text.size()) {
        std::size_t end = text.find(',', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view entry = text.substr(begin, end - begin);
        begin = end + 1;
        if (text::trim(entry).empty()) {
            continue;
        }
        // Only the first equals sign splits, so "Speaker 1=A=B" gives the name "A=B".
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            throw SpeakerNameError("\"" + std::string(entry) +
                                   "\" is not of the form \"Speaker 1=Name\".");
        }
        const std::string identity = text::trim(entry.substr(0, equals));
        const std::string name = text::trim(entry.substr(equals + 1));
        if (identity.empty() || name.empty()) {
            throw SpeakerNameError("\"" + std::string(entry) +
                                   "\" needs a speaker label and a name.");
        }
        if (name.find(':') != std::string::npos) {
            throw SpeakerNameError("A speaker name cannot contain a colon.");
        }
        // A label given twice keeps its last name.
        names[identity] = name;
    }
    return names;
}

json::Json speaker_names_to_json(const SpeakerNames& names) {
    json::Json data = json::Json::object();
    for (const auto& [identity, name] : names) {
        data[identity] = name;
    }
    return data;
}

SpeakerNames speaker_names_from_json(const json::Json& data) {
    SpeakerNames names;
    // Data of another kind counts as no names rather than as an error.
    if (!data.is_object()) {
        return names;
    }
    for (const auto& [identity, name] : data.items()) {
        if (name.is_string() && !name.get_ref<const std::string&>().empty()) {
            names[identity] = name.get<std::string>();
        }
    }
    return names;
}

}  // namespace clipwise::content
