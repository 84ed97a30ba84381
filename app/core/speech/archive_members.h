#pragma once

// Taking named files out of a bzip2-compressed tar archive, each checked by its exact size and
// SHA-256 while it is copied. Nothing else in the archive is ever written, and no name or path
// from the archive is used as a path: every member goes to a target the caller names.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/errors.h"

namespace clipwise::speech {

// A member that is missing, of another kind or size, unreadable or of another digest.
class ArchiveMemberError : public Error {
public:
    using Error::Error;
};

struct ArchiveMember {
    std::string name;  // the member's exact name in the archive
    std::int64_t size = 0;
    std::string sha256;  // lowercase hex
    std::filesystem::path target;
};

// Extracts every member in one pass over the archive; a member's target is written only once
// its entry has been found to be a regular file of the expected size, and is deleted again when
// its digest differs. Throws ArchiveMemberError with one of the messages:
//   "Diarization archive is missing <name>."
//   "Diarization archive member has an unexpected size."
//   "Could not read the diarization archive."
//   "Extracted diarization model failed SHA-256 verification."
void extract_verified_members(const std::filesystem::path& archive,
                              const std::vector<ArchiveMember>& members);

}  // namespace clipwise::speech
