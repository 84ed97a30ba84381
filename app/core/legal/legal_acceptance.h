#pragma once

// The local record that the user has acknowledged the current terms: the state
// "legal_acceptance" (legal_acceptance.json in the user-data folder). Acknowledging the terms is
// never stored or treated as consent to anything in the privacy notice: the record says so
// explicitly (`privacy_notice_consent` false, `privacy_notice_role` "information").

#include <cstddef>
#include <string_view>

#include "core/base/json_io.h"
#include "core/legal/legal.h"

namespace clipwise::legal {

inline constexpr const char* LEGAL_ACCEPTANCE_STATE = "legal_acceptance";
inline constexpr std::size_t MAX_ACCEPTANCE_HISTORY = 10;

// The stored record, or an empty object when the file is missing or cannot be read.
json::Json acceptance_state();

// True unless the record has `accepted` exactly true, `legal_document_version` equal to
// `version` and a non-empty `accepted_at`.
bool needs_acknowledgement(std::string_view version = LEGAL_DOCUMENT_VERSION);

// Writes a new record for `version` with the current UTC time and application version and
// returns it. An earlier acknowledgement of another version moves into `acceptance_history`
// (oldest first, the newest 10 kept). A failed write is not reported: the user is asked again
// at the next start.
json::Json record_acknowledgement(std::string_view version = LEGAL_DOCUMENT_VERSION);

}  // namespace clipwise::legal
