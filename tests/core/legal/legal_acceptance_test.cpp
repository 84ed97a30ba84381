/*
 * Checks how the acceptance of the legal documents is stored, read back and judged. A record is
 * either planted as raw text by store() or written by record_acknowledgement(), and
 * needs_acknowledgement() and acceptance_state() then work from the same file. A test can
 * therefore replace or remove the file between two calls and see the effect at once. The history
 * of earlier acceptances lives inside that record, so it is lost together with the file.
 */
#include "core/legal/legal_acceptance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/base/settings.h"
#include "core/net/app_identity.h"
#include "test_support/temp_dir.h"

namespace clipwise::legal {
namespace {

using json::Json;

// GoogleTest builds a new fixture object for each test, so every test starts with its own user
// data folder and no record.
class LegalAcceptance : public ::testing::Test {
protected:
    std::filesystem::path record_file() const { return user_data.path() / "legal_acceptance.json"; }
    // Truncating replaces the earlier record completely. The temporary stream is closed at the end
    // of the statement, so the text is written out before the next read.
    void store(const char* record) {
        std::ofstream(record_file(), std::ios::binary | std::ios::trunc) << record;
    }

    test_support::ScopedUserData user_data;
};

TEST_F(LegalAcceptance, NeedsAcknowledgementUnlessTheCurrentVersionWasAccepted) {
    EXPECT_TRUE(needs_acknowledgement());  // no file
    EXPECT_TRUE(acceptance_state().empty());
    struct Case {
        const char* name;
        const char* record;
        bool needed;
    };
    // Acceptance needs the boolean true, the current version and a time that is not empty. The
    // number 1 and the text "true" show that values are not converted. Text that does not parse,
    // or a list in place of an object, leads to asking again.
    for (const Case& c : {
             Case{"current version",
                  R"({"accepted":true,"legal_document_version":"2026.07.3",)"
                  R"("accepted_at":"2026-07-23T10:15:00+00:00"})",
                  false},
             Case{"accepted as text",
                  R"({"accepted":"true","legal_document_version":"2026.07.3",)"
                  R"("accepted_at":"2026-07-23T10:15:00+00:00"})",
                  true},
             Case{"accepted as number",
                  R"({"accepted":1,"legal_document_version":"2026.07.3",)"
                  R"("accepted_at":"2026-07-23T10:15:00+00:00"})",
                  true},
             Case{"previous version",
                  R"({"accepted":true,"legal_document_version":"2026.07.2",)"
                  R"("accepted_at":"2026-07-23T10:15:00+00:00"})",
                  true},
             Case{"without time", R"({"accepted":true,"legal_document_version":"2026.07.3"})",
                  true},
             Case{"empty time",
                  R"({"accepted":true,"legal_document_version":"2026.07.3","accepted_at":""})",
                  true},
             Case{"declined",
                  R"({"accepted":false,"legal_document_version":"2026.07.3",)"
                  R"("accepted_at":"2026-07-23T10:15:00+00:00"})",
                  true},
             Case{"not JSON", "{accepted: true", true},
             Case{"a list", "[true]", true},
         }) {
        SCOPED_TRACE(c.name);
        store(c.record);
        EXPECT_EQ(needs_acknowledgement(), c.needed);
    }
    // The time "x" passes, so the field is not checked for being a real time. The same record
    // answers differently by version: it satisfies a question about "9", but not the call without
    // an argument, which asks about the current version.
    store(R"({"accepted":true,"legal_document_version":"9","accepted_at":"x"})");
    EXPECT_FALSE(needs_acknowledgement("9"));
    EXPECT_TRUE(needs_acknowledgement());
}

TEST_F(LegalAcceptance, RecordsTheAcknowledgementWithoutPrivacyConsent) {
    const Json record = record_acknowledgement();
    EXPECT_FALSE(needs_acknowledgement());

    // The names are collected in a list, so their order counts too, and it is not alphabetical.
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"accepted", "legal_document_version", "accepted_at",
                                        "accepted_application_version", "privacy_notice_consent",
                                        "privacy_notice_role", "acceptance_history"}));
    EXPECT_EQ(record["accepted"], true);
    EXPECT_EQ(record["legal_document_version"], "2026.07.3");
    // The time is UTC in whole seconds, with the offset written as +00:00 and not as Z.
    EXPECT_TRUE(std::regex_match(record["accepted_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
    EXPECT_EQ(record["accepted_application_version"], std::string(net::APP_VERSION));
    // Acknowledging the documents must not be stored as consent to the privacy notice, which is
    // recorded as information only.
    EXPECT_EQ(record["privacy_notice_consent"], false);
    EXPECT_EQ(record["privacy_notice_role"], "information");
    EXPECT_EQ(record["acceptance_history"], Json::array());
    // What is stored is what was returned.
    EXPECT_EQ(acceptance_state(), record);
}

TEST_F(LegalAcceptance, HistoryKeepsEarlierVersionsOldestFirstAndAtMostTen) {
    record_acknowledgement("A");
    record_acknowledgement("B");
    // B is already the stored version, so recording it again adds nothing, and the history holds
    // just A from the change before.
    const Json again = record_acknowledgement("B");
    ASSERT_EQ(again["acceptance_history"].size(), 1U);
    EXPECT_EQ(again["acceptance_history"][0]["legal_document_version"], "A");
    // History entries leave out the two privacy_notice members of the current record.
    EXPECT_EQ(json::dump(again["acceptance_history"][0], -1).find("privacy"), std::string::npos);

    // Removing the file clears the history from the A and B steps, so the count below starts from
    // nothing.
    std::filesystem::remove(record_file());
    Json last;
    for (int i = 1; i <= 12; ++i) {
        last = record_acknowledgement("v" + std::to_string(i));
        EXPECT_EQ(last["privacy_notice_consent"], false);
    }
    const Json& history = last["acceptance_history"];
    // Before v12 come eleven versions, v1 to v11. The limit of ten drops the oldest, so index 0
    // holds v2 and index 9 holds v11.
    ASSERT_EQ(history.size(), 10U);
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i]["legal_document_version"], "v" + std::to_string(i + 2));
        EXPECT_FALSE(history[i]["accepted_at"].get<std::string>().empty());
        EXPECT_EQ(history[i]["accepted_application_version"], std::string(net::APP_VERSION));
    }
    EXPECT_TRUE(needs_acknowledgement());  // "v12" is not the current version
}

TEST_F(LegalAcceptance, AnEarlierDeclinedOrBrokenRecordAddsNoHistory) {
    // The text "true" makes this record unaccepted although it has a version and a time, so
    // 2026.07.1 must not show up as an earlier acceptance.
    store(R"({"accepted":"true","legal_document_version":"2026.07.1","accepted_at":"t",)"
          R"("acceptance_history":[{"legal_document_version":"2025.01.1"}]})");
    const Json record = record_acknowledgement();
    // The stored history is carried over; the unaccepted record itself is not added.
    ASSERT_EQ(record["acceptance_history"].size(), 1U);
    EXPECT_EQ(record["acceptance_history"][0]["legal_document_version"], "2025.01.1");
}

}  // namespace
}  // namespace clipwise::legal
