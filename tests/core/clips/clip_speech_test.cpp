// A clip of real speech end to end: espeak-ng talk with a pause, transcribed by the real Whisper
// model with word timings, rendered with captions; the frames show each recognised word
// highlighted while the recogniser heard it, and nothing in the pause.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clips/clip_renderer.h"
#include "core/speech/transcription.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"

namespace clipwise::clips {
namespace {

namespace fs = std::filesystem;

// Pixels of the pure highlight green in one frame of the clip at `seconds`, and whether all of
// them lie inside the vertical frame's safe area.
struct Highlight {
    int count = 0;
    bool inside = true;
};

Highlight highlight_at(const fs::path& clip, double seconds) {
    const auto result = test_support::run_tool(
        "ffmpeg", {"-nostdin", "-v", "error", "-ss", std::to_string(seconds), "-i", clip.string(),
                   "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    EXPECT_EQ(result.stdout_text.size(), 1080u * 1920u * 3u) << result.stderr_text;
    const SafeArea safe = safe_area(ClipFrame::Vertical);
    Highlight found;
    const auto* rgb = reinterpret_cast<const unsigned char*>(result.stdout_text.data());
    for (int y = 0; y < 1920; ++y) {
        for (int x = 0; x < 1080; ++x) {
            const unsigned char* p = rgb + 3 * (y * 1080 + x);
            if (p[0] < 90 && p[1] > 170 && p[2] < 90) {
                ++found.count;
                found.inside &= x >= safe.left && x <= 1080 - safe.right && y >= safe.top &&
                                y <= 1920 - safe.bottom;
            }
        }
    }
    return found;
}

TEST(ClipOfSpeech, RecognisedWordsAreHighlightedWhileSaidAndNothingShowsInThePause) {
    const test_support::ScopedUserData user_data;
    const test_support::TempDir dir;
    const fs::path talk =
        test_support::synthesize_speech(dir.path(), "talk",
                                        {{"Seven bright lanterns glow tonight.", 0.0},
                                         {"", 3.0},
                                         {"Nobody saw the quiet river.", 0.0}});
    speech::TranscriptionOptions options;
    options.model_dir = CLIPWISE_TEST_WHISPER_MODEL_DIR;
    options.word_timestamps = true;
    const Transcript transcript = speech::transcribe(talk, options);
    const std::vector<TimedWord> words = transcript_words(transcript);
    ASSERT_GE(words.size(), 8u) << transcript.full_text();

    ClipStyle style;
    style.text_colour = "#FF00FF";
    style.highlight_colour = "#00FF00";
    style.outline = 0;
    style.font_size = 64;
    ClipRenderRequest request;
    request.media = talk;
    request.output = dir.path() / "talk.mp4";
    request.plan = plan_clip(transcript, 0.0, transcript.duration(), ClipFrame::Vertical, style);
    request.audio_background = AudioBackground::Title;
    request.background_colour = "#000000";
    render_clip(request);

    // The middle of every word long enough to hold a frame shows a highlight in the safe area.
    double longest_gap = 0.0;
    double gap_middle = 0.0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const TimedWord& word = words[i];
        if (word.end - word.start >= 0.1) {
            SCOPED_TRACE(word.text + " at " + std::to_string(word.start));
            const Highlight seen = highlight_at(request.output, (word.start + word.end) / 2);
            EXPECT_GT(seen.count, 200);
            EXPECT_TRUE(seen.inside);
        }
        if (i + 1 < words.size() && words[i + 1].start - word.end > longest_gap) {
            longest_gap = words[i + 1].start - word.end;
            gap_middle = (word.end + words[i + 1].start) / 2;
        }
    }
    // The recogniser heard the pause, and no caption shows in it.
    ASSERT_GT(longest_gap, 2.0);
    EXPECT_LT(highlight_at(request.output, gap_middle).count, 20);
}

}  // namespace
}  // namespace clipwise::clips
