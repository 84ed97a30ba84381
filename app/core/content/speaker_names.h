#pragma once

// Speakers with names. Segments keep the labels the speaker detection gave them ("Speaker 1")
// as identities; the names the user chose are a map from identity to name, stored in the
// project and applied wherever text is shown or written (editor, exports, master prompt,
// generation input). Renaming touches only the map; merging two speakers and changing one
// line's speaker change the identities of segments.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "core/base/transcript.h"

namespace clipwise::content {

// Identity ("Speaker 1") -> the name shown for it ("Dana").
using SpeakerNames = std::map<std::string, std::string>;

// A name that cannot be used; the message says why.
class SpeakerNameError : public Error {
public:
    using Error::Error;
};

// The name shown for an identity: its name from the map, else the identity itself.
std::string shown_speaker(const std::string& identity, const SpeakerNames& names);

// The identities of the segments' speakers, in the order they first speak.
std::vector<std::string> speakers_in(const std::vector<Segment>& segments);

// A copy whose segments carry the shown names instead of identities: what exports, the master
// prompt and the generation read.
Transcript with_speaker_names(const Transcript& transcript, const SpeakerNames& names);

// Checks a new name for `identity` and gives it trimmed. Throws SpeakerNameError when it is
// empty, holds a colon or a line break (the editor line form uses both), or is already what
// another speaker is shown as, or another speaker's identity.
std::string checked_speaker_name(const std::string& identity, std::string_view name,
                                 const std::vector<std::string>& identities,
                                 const SpeakerNames& names);

// Gives every segment of speaker `from` the speaker `into`.
void merge_speakers(std::vector<Segment>& segments, const std::string& from,
                    const std::string& into);

// "Speaker 1=Dana,Speaker 2=Lee" as typed on the command line. Throws SpeakerNameError for an
// entry without "=", an empty identity or name, or a name with a colon.
SpeakerNames parse_speaker_names(std::string_view text);

// {"Speaker 1": "Dana", ...}; reading skips entries that are not text.
json::Json speaker_names_to_json(const SpeakerNames& names);
SpeakerNames speaker_names_from_json(const json::Json& data);

}  // namespace clipwise::content
