/*
 * Checks how names given to speakers are applied to a transcript, validated, merged, and read from
 * a command line list or from JSON. Segments hold identities such as "Speaker 2", and a separate
 * map gives the name to show for each. The tests of applying and merging start from the small talk
 * below.
 */
#include "core/content/speaker_names.h"

#include <gtest/gtest.h>

#include "core/content/exporters.h"

namespace clipwise::content {
namespace {

// Speaker 2 talks first and one segment has no speaker, so order of appearance differs from sorted
// order and the unlabelled case is covered.
Transcript talk() {
    Transcript t;
    t.meta.created = "2026-07-23T12:15:00";
    t.segments = {{0.0, 2.0, "Hi.", std::string("Speaker 2")},
                  {2.0, 4.0, "Hello.", std::string("Speaker 1")},
                  {4.0, 5.0, "Music", std::nullopt},
                  {5.0, 6.0, "Bye.", std::string("Speaker 2")}};
    return t;
}

TEST(SpeakerNames, NamesAreAppliedWhereTextIsWritten) {
    const SpeakerNames names = {{"Speaker 2", "Dana"}};
    const Transcript named = with_speaker_names(talk(), names);
    EXPECT_EQ(named.segments[0].speaker, std::optional<std::string>("Dana"));
    EXPECT_EQ(named.segments[1].speaker, std::optional<std::string>("Speaker 1"));
    EXPECT_FALSE(named.segments[2].speaker.has_value());
    EXPECT_EQ(talk().segments[0].speaker, std::optional<std::string>("Speaker 2"));
    EXPECT_NE(export_txt(named).find("] Dana: Hi.\n"), std::string::npos);
    EXPECT_NE(export_vtt(named).find("<v Dana>Bye."), std::string::npos);
    // Identities are listed once each, by first appearance; the segment without a speaker adds
    // nothing.
    EXPECT_EQ(speakers_in(talk().segments), (std::vector<std::string>{"Speaker 2", "Speaker 1"}));
}

TEST(SpeakerNames, NewNamesAreChecked) {
    const std::vector<std::string> identities = {"Speaker 1", "Speaker 2"};
    const SpeakerNames names = {{"Speaker 2", "Dana"}};
    EXPECT_EQ(checked_speaker_name("Speaker 1", "  Lee  ", identities, names), "Lee");
    // Dana is taken, but by Speaker 2 itself, so giving the same name again is no clash.
    EXPECT_EQ(checked_speaker_name("Speaker 2", "Dana", identities, names), "Dana");
    EXPECT_EQ(checked_speaker_name("Speaker 1", "Speaker 1", identities, names), "Speaker 1");
    // All are tried for Speaker 1. "Speaker 2" is refused although that speaker is shown as Dana,
    // because identities stay reserved.
    const std::pair<const char*, const char*> refused[] = {
        {"   ", "cannot be empty"},
        {"Dana", "already used by another speaker"},
        {"Speaker 2", "already used by another speaker"},
        {"Dr: Who", "cannot contain a colon"},
        {"Two\nlines", "cannot contain a colon or a line break"},
    };
    for (const auto& [name, message] : refused) {
        try {
            checked_speaker_name("Speaker 1", name, identities, names);
            ADD_FAILURE() << name;
        } catch (const SpeakerNameError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

TEST(SpeakerNames, MergeMovesEveryLineOfOneSpeaker) {
    Transcript t = talk();
    merge_speakers(t.segments, "Speaker 2", "Speaker 1");
    EXPECT_EQ(speakers_in(t.segments), (std::vector<std::string>{"Speaker 1"}));
    EXPECT_FALSE(t.segments[2].speaker.has_value());
}

TEST(SpeakerNames, CommandLineListAndStoredForm) {
    // Blanks around names and equals signs are dropped, and the trailing comma adds no entry.
    EXPECT_EQ(parse_speaker_names(" Speaker 1 = Dana ,Speaker 2=Lee Ørsted,"),
              (SpeakerNames{{"Speaker 1", "Dana"}, {"Speaker 2", "Lee Ørsted"}}));
    EXPECT_TRUE(parse_speaker_names("").empty());
    // In turn: no equals sign, no identity, no name, and a name with a colon.
    for (const char* bad : {"Speaker 1", "=Dana", "Speaker 1=", "Speaker 1=a:b"}) {
        EXPECT_THROW(parse_speaker_names(bad), SpeakerNameError) << bad;
    }
    const SpeakerNames names = {{"Speaker 1", "Dana"}};
    EXPECT_EQ(json::dump(speaker_names_to_json(names), -1), R"({"Speaker 1":"Dana"})");
    EXPECT_EQ(speaker_names_from_json(speaker_names_to_json(names)), names);
    EXPECT_TRUE(speaker_names_from_json(json::Json::array()).empty());
}

}  // namespace
}  // namespace clipwise::content
