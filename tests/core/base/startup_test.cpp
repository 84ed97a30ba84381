/*
 * Checks how a list of command-line arguments is searched for check switches, a release receipt
 * path, the diarization child switch and a recording to open.
 */
#include "core/base/startup.h"

#include <gtest/gtest.h>

namespace clipwise::startup {
namespace {

// The first check switch in argument order wins, whatever follows it. Its value is all that comes
// after the first "=", so "/tmp/r=1.json" keeps its own "=".
TEST(Startup, FirstCheckSwitchWins) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<CheckMode> mode;
        std::string value;
    };
    // Names must match in full, so "--engine-checker" is no switch. "--engine-check" may stand
    // without a value, but a bare "--yt-check" is not accepted.
    const Case cases[] = {
        {{}, std::nullopt, ""},
        {{"--unrelated", "--engine-check"}, CheckMode::Engine, ""},
        {{"--engine-check=/tmp/r=1.json"}, CheckMode::Engine, "/tmp/r=1.json"},
        {{"--yt-check=r.json|https://a|https://b", "--engine-check"},
         CheckMode::OnlineImport,
         "r.json|https://a|https://b"},
        {{"x", "--whisper-install-check=r.json|small", "--yt-check=z"},
         CheckMode::WhisperInstall,
         "r.json|small"},
        {{"--engine-checker"}, std::nullopt, ""},
        {{"--yt-check"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto found = find_check_switch(c.arguments);
        ASSERT_EQ(found.has_value(), c.mode.has_value());
        if (found) {
            EXPECT_EQ(found->mode, *c.mode);
            EXPECT_EQ(found->value, c.value);
        }
    }
}

// The child switch counts only as the first argument; behind another one it is ignored. The
// receipt switch is found at a later position too, but needs a value.
TEST(Startup, ReleaseQaAndDiarizationChild) {
    EXPECT_EQ(find_release_qa_receipt({"a", "--release-qa=/x/receipt=1.json"}),
              "/x/receipt=1.json");
    EXPECT_FALSE(find_release_qa_receipt({"--release-qa"}).has_value());
    EXPECT_TRUE(is_diarization_child({kDiarizationChildSwitch, "more"}));
    EXPECT_FALSE(is_diarization_child({"other", kDiarizationChildSwitch}));
    EXPECT_FALSE(is_diarization_child({}));
}

// The recording is the first argument that is neither empty nor starts with a dash; later ones are
// ignored.
TEST(Startup, RecordingToOpen) {
    EXPECT_EQ(find_recording_argument({"/media/talk.mp4"}), "/media/talk.mp4");
    EXPECT_EQ(find_recording_argument({"--verbose", "talk one.wav", "other.wav"}), "talk one.wav");
    EXPECT_FALSE(find_recording_argument({"--release-qa=x.json", "-x"}).has_value());
    EXPECT_FALSE(find_recording_argument({""}).has_value());
}

}  // namespace
}  // namespace clipwise::startup
