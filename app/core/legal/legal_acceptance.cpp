/*
 * Keeps one state record that says which version of the terms was acknowledged and when.
 * `needs_acknowledgement` reads it afresh on each call, and `record_acknowledgement` reads the old
 * record, carries its history over and replaces the whole record.
 */
#include "core/legal/legal_acceptance.h"

#include <string>

#include "core/base/clock.h"
#include "core/base/settings.h"
#include "core/net/app_identity.h"

namespace clipwise::legal {

namespace {

using json::Json;

// The type is tested before get<bool>(), which throws for other types; a stored 1 or "true"
// therefore counts as not accepted.
bool accepted_exactly_true(const Json& record) {
    const auto accepted = record.find("accepted");
    return accepted != record.end() && accepted->is_boolean() && accepted->get<bool>();
}

}  // namespace

Json acceptance_state() {
    return settings::load_state(LEGAL_ACCEPTANCE_STATE);
}

bool needs_acknowledgement(std::string_view version) {
    const Json record = acceptance_state();
    return !(accepted_exactly_true(record) &&
             json::get_string(record, "legal_document_version") == version &&
             !json::get_string(record, "accepted_at").empty());
}

// Acknowledging the same version again renews the time and adds no history entry. The old record
// must be read before the save, which overwrites it.
Json record_acknowledgement(std::string_view version) {
    const Json previous = acceptance_state();
    Json history = json::get_array(previous, "acceptance_history");

    const std::string previous_version = json::get_string(previous, "legal_document_version");
    if (accepted_exactly_true(previous) && !previous_version.empty() &&
        previous_version != version) {
        Json entry = Json::object();
        entry["legal_document_version"] = previous_version;
        entry["accepted_at"] = json::get_string(previous, "accepted_at");
        entry["accepted_application_version"] =
            json::get_string(previous, "accepted_application_version");
        history.push_back(std::move(entry));
        // With ten entries stored, the eleventh pushes out the one at the front, the oldest. The
        // loop also shortens a stored list that is longer than the limit.
        while (history.size() > MAX_ACCEPTANCE_HISTORY) {
            history.erase(history.begin());
        }
    }

    Json record = Json::object();
    record["accepted"] = true;
    record["legal_document_version"] = std::string(version);
    record["accepted_at"] = clock::utc_timestamp();
    record["accepted_application_version"] = std::string(net::APP_VERSION);
    record["privacy_notice_consent"] = false;
    record["privacy_notice_role"] = "information";
    record["acceptance_history"] = std::move(history);
    settings::save_state(LEGAL_ACCEPTANCE_STATE, record);  // a failed write is logged there
    return record;
}

}  // namespace clipwise::legal
