#include "core/clips/clip_renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/text.h"
#include "core/clips/clip_errors.h"
#include "core/media/media_errors.h"
#include "test_support/full_disk.h"
#include "test_support/process_table.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"

namespace clipwise::clips {
namespace {

namespace fs = std::filesystem;

void run_ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> full = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    const auto result = test_support::run_tool("ffmpeg", full);
    ASSERT_TRUE(result.succeeded()) << result.start_error << result.stderr_text;
}

// A 1920x1080 test pattern at 30 frames a second with a tone.
fs::path make_wide_video(const fs::path& path, double seconds) {
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                "sine=frequency=440", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
                "ultrafast", "-c:a", "aac", path.string()});
    return path;
}

// Sound without picture: a tone in an AAC file.
fs::path make_audio(const fs::path& path, double seconds) {
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300", "-t", std::to_string(seconds), "-c:a",
                "aac", path.string()});
    return path;
}

struct Probed {
    int width = 0;
    int height = 0;
    std::string video_codec;
    std::string pixel_format;
    std::string audio_codec;
    double duration = 0;
};

Probed probe(const fs::path& path) {
    const auto result = test_support::run_tool(
        "ffprobe",
        {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path.string()});
    const json::Json parsed = json::parse(result.stdout_text).value_or(json::Json::object());
    Probed probed;
    for (const auto& stream : json::get_array(parsed, "streams")) {
        if (json::get_string(stream, "codec_type") == "video") {
            probed.width = static_cast<int>(json::get_integer(stream, "width"));
            probed.height = static_cast<int>(json::get_integer(stream, "height"));
            probed.video_codec = json::get_string(stream, "codec_name");
            probed.pixel_format = json::get_string(stream, "pix_fmt");
        } else if (json::get_string(stream, "codec_type") == "audio") {
            probed.audio_codec = json::get_string(stream, "codec_name");
        }
    }
    probed.duration =
        std::stod(json::get_string(json::get_object(parsed, "format"), "duration", "0"));
    return probed;
}

// The names of the file's top-level MP4 boxes, in order.
std::vector<std::string> top_level_boxes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> names;
    unsigned char header[8];
    std::uint64_t offset = 0;
    const std::uint64_t size = fs::file_size(path);
    while (offset + 8 <= size && in.seekg(static_cast<std::streamoff>(offset)) &&
           in.read(reinterpret_cast<char*>(header), 8)) {
        std::uint64_t box =
            (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        names.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        if (box == 1) {
            unsigned char large[8];
            in.read(reinterpret_cast<char*>(large), 8);
            box = 0;
            for (unsigned char b : large) {
                box = (box << 8) | b;
            }
        }
        if (box < 8) {
            break;
        }
        offset += box;
    }
    return names;
}

// One decoded frame of a clip at `seconds`, as RGB bytes.
struct Frame {
    int width = 0;
    int height = 0;
    std::string rgb;
    const unsigned char* at(int x, int y) const {
        return reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (y * width + x);
    }
};

Frame frame_at(const fs::path& clip, double seconds, int width, int height) {
    const auto result = test_support::run_tool(
        "ffmpeg", {"-nostdin", "-v", "error", "-ss", std::to_string(seconds), "-i", clip.string(),
                   "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    EXPECT_TRUE(result.succeeded()) << result.stderr_text;
    EXPECT_EQ(result.stdout_text.size(), static_cast<std::size_t>(3 * width * height));
    return {width, height, result.stdout_text};
}

// Where pixels of a pure colour lie in a frame (the caption colours are chosen so that nothing
// else in the picture comes near them).
struct Spot {
    int count = 0;
    int min_x = 1 << 30, min_y = 1 << 30, max_x = -1, max_y = -1;
    double mean_x = 0;
};
enum class Hue { Magenta, Green };
Spot find(const Frame& frame, Hue hue) {
    Spot spot;
    double sum_x = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const unsigned char* p = frame.at(x, y);
            const bool match = hue == Hue::Magenta ? (p[0] > 170 && p[1] < 90 && p[2] > 170)
                                                   : (p[0] < 90 && p[1] > 170 && p[2] < 90);
            if (match) {
                ++spot.count;
                sum_x += x;
                spot.min_x = std::min(spot.min_x, x);
                spot.max_x = std::max(spot.max_x, x);
                spot.min_y = std::min(spot.min_y, y);
                spot.max_y = std::max(spot.max_y, y);
            }
        }
    }
    spot.mean_x = spot.count ? sum_x / spot.count : -1;
    return spot;
}

// Words said at known times, `offset` seconds into the recording: three, a pause of 2.2 s,
// two more.
Transcript counted_words(double offset = 0.0) {
    const double o = offset;
    Transcript transcript;
    transcript.meta.duration = 8.0 + o;
    transcript.segments.push_back(Segment(
        0.5 + o, 2.8 + o, " ONE TWO THREE", std::nullopt,
        std::vector<Word>{
            {" ONE", 0.5 + o, 1.2 + o}, {" TWO", 1.2 + o, 2.0 + o}, {" THREE", 2.0 + o, 2.8 + o}}));
    transcript.segments.push_back(
        Segment(5.0 + o, 6.6 + o, " FOUR FIVE", std::nullopt,
                std::vector<Word>{{" FOUR", 5.0 + o, 5.8 + o}, {" FIVE", 5.8 + o, 6.6 + o}}));
    return transcript;
}

ClipStyle signal_style() {
    ClipStyle style;
    style.text_colour = "#FF00FF";
    style.highlight_colour = "#00FF00";
    style.outline = 0;
    style.font_size = 70;  // "ONE TWO THREE" on one line
    return style;
}

class ClipRendering : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sources_ = new test_support::TempDir();
        video_ = make_wide_video(sources_->path() / "wide.mp4", 6.0);
        audio_ = make_audio(sources_->path() / "talk.m4a", 8.0);
    }
    static void TearDownTestSuite() {
        delete sources_;
        sources_ = nullptr;
    }

    ClipRenderRequest request(const fs::path& media, double from, double to, ClipFrame frame,
                              const std::string& name) const {
        ClipRenderRequest request;
        request.media = media;
        request.output = out_.path() / name;
        request.plan = plan_clip(counted_words(), from, to, frame, signal_style());
        return request;
    }

    static inline test_support::TempDir* sources_ = nullptr;
    static inline fs::path video_;
    static inline fs::path audio_;
    test_support::ScopedUserData user_data_;
    test_support::TempDir out_;
};

TEST_F(ClipRendering, WritesH264AndAacInEveryFrameShapeWithTheIndexFirst) {
    struct Case {
        bool audio_only;
        ClipFrame frame;
        FitMode fit;
        int width, height;
    };
    const Case cases[] = {
        {false, ClipFrame::Vertical, FitMode::Crop, 1080, 1920},
        {false, ClipFrame::Vertical, FitMode::Blur, 1080, 1920},
        {false, ClipFrame::Square, FitMode::Crop, 1080, 1080},
        {false, ClipFrame::Wide, FitMode::Blur, 1920, 1080},
        {true, ClipFrame::Vertical, FitMode::Crop, 1080, 1920},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(clip_frame_name(c.frame) + (c.audio_only ? " audio only" : ""));
        // 1.2 to 3.1 s: "ONE" (from 0.5 s) is cut, so the clip begins at its start.
        auto job = request(c.audio_only ? audio_ : video_, 1.0, 3.1, c.frame,
                           "clip" + std::to_string(index++) + ".mp4");
        job.fit = c.fit;
        std::vector<int> seen;
        job.progress = [&](const std::string& stage, std::int64_t current, std::int64_t total) {
            EXPECT_EQ(stage, "render");
            EXPECT_EQ(total, 100);
            seen.push_back(static_cast<int>(current));
        };
        EXPECT_EQ(render_clip(job), job.output);
        const Probed probed = probe(job.output);
        EXPECT_EQ(probed.width, c.width);
        EXPECT_EQ(probed.height, c.height);
        EXPECT_EQ(probed.video_codec, "h264");
        EXPECT_EQ(probed.pixel_format, "yuv420p");
        EXPECT_EQ(probed.audio_codec, "aac");
        EXPECT_NEAR(probed.duration, 3.1 - 0.5, 0.1);
        const auto boxes = top_level_boxes(job.output);
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        EXPECT_LT(moov - boxes.begin(),
                  std::find(boxes.begin(), boxes.end(), "mdat") - boxes.begin())
            << "the index must come before the media data";
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), 0);
        EXPECT_EQ(seen.back(), 100);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
    // Only the finished clips are in the folder; no temporary file is left.
    EXPECT_EQ(test_support::entries_below(out_.path()).size(), std::size(cases));
}

// Fitted with a blurred copy, the band above the picture is soft; cropped, it shows the sharp
// edges of the pattern.
TEST_F(ClipRendering, BlurFitFillsTheFrameWithASoftCopy) {
    const auto sharpest_step = [](const Frame& frame) {
        int step = 0;
        for (int y = 0; y < 500; ++y) {
            for (int x = 1; x < frame.width; ++x) {
                step = std::max(step, std::abs(frame.at(x, y)[2] - frame.at(x - 1, y)[2]));
            }
        }
        return step;
    };
    int by_fit[2] = {};
    for (const FitMode fit : {FitMode::Crop, FitMode::Blur}) {
        auto job = request(video_, 0.0, 2.0, ClipFrame::Vertical,
                           fit == FitMode::Crop ? "crop.mp4" : "blur.mp4");
        job.fit = fit;
        render_clip(job);
        const Frame frame = frame_at(job.output, 0.2, 1080, 1920);
        by_fit[fit == FitMode::Blur] = sharpest_step(frame);
        // The pattern itself is whole in the middle in both: its sharp edges are there.
        int middle = 0;
        for (int x = 1; x < frame.width; ++x) {
            middle = std::max(middle, std::abs(frame.at(x, 960)[0] - frame.at(x - 1, 960)[0]));
        }
        EXPECT_GT(middle, 100);
    }
    EXPECT_GT(by_fit[0], 150) << "cropped: the pattern's edges";
    EXPECT_LT(by_fit[1], 60) << "blurred: no sharp edge above the picture";
}

// The caption shows, inside the safe area, while its words are said, the spoken word in the
// highlight colour moving along the line, and nothing shows in the pause (a 7.5 s clip of
// counted_words).
void check_captions(const fs::path& clip) {
    const SafeArea safe = safe_area(ClipFrame::Vertical);

    struct Moment {
        double seconds;
        const char* said;  // nullptr: nobody speaks
    };
    const Moment moments[] = {{0.2, nullptr}, {0.85, "ONE"},  {1.6, "TWO"},
                              {2.4, "THREE"}, {3.9, nullptr}, {4.8, nullptr},
                              {5.4, "FOUR"},  {6.2, "FIVE"},  {7.2, nullptr}};
    std::map<std::string, double> highlight_x;
    for (const auto& moment : moments) {
        SCOPED_TRACE(std::to_string(moment.seconds) + " s");
        const Frame frame = frame_at(clip, moment.seconds, 1080, 1920);
        const Spot text = find(frame, Hue::Magenta);
        const Spot spoken = find(frame, Hue::Green);
        if (!moment.said) {
            EXPECT_LT(text.count + spoken.count, 20) << "a caption shows in a pause";
            continue;
        }
        EXPECT_GT(spoken.count, 300) << moment.said << " is not highlighted";
        highlight_x[moment.said] = spoken.mean_x;
        for (const Spot& spot : {text, spoken}) {
            if (spot.count == 0) {
                continue;
            }
            EXPECT_GE(spot.min_x, safe.left);
            EXPECT_LE(spot.max_x, 1080 - safe.right);
            EXPECT_GE(spot.min_y, safe.top);
            EXPECT_LE(spot.max_y, 1920 - safe.bottom);
        }
        if (std::string(moment.said) != "FIVE" && std::string(moment.said) != "THREE") {
            EXPECT_GT(text.count, 300) << "the rest of the caption is missing";
        }
    }
    EXPECT_LT(highlight_x["ONE"], highlight_x["TWO"]);
    EXPECT_LT(highlight_x["TWO"], highlight_x["THREE"]);
    EXPECT_LT(highlight_x["FOUR"], highlight_x["FIVE"]);

    // 50 ms after every word starts the highlight is on it, 50 ms before it is still on the
    // word before (or nothing shows), and 50 ms after the last word of a caption ends the
    // caption is gone: the captions keep to the word timings within 50 ms (frames are 33 ms).
    const struct {
        double seconds;
        const char* highlighted;  // nullptr: no caption
    } edges[] = {{0.45, nullptr}, {0.55, "ONE"},   {1.15, "ONE"},   {1.25, "TWO"},   {1.95, "TWO"},
                 {2.05, "THREE"}, {2.75, "THREE"}, {2.85, nullptr}, {4.95, nullptr}, {5.05, "FOUR"},
                 {5.75, "FOUR"},  {5.85, "FIVE"},  {6.55, "FIVE"},  {6.65, nullptr}};
    for (const auto& edge : edges) {
        SCOPED_TRACE(std::to_string(edge.seconds) + " s");
        const Spot spot = find(frame_at(clip, edge.seconds, 1080, 1920), Hue::Green);
        if (!edge.highlighted) {
            EXPECT_LT(spot.count, 20);
            continue;
        }
        // The nearest of the words on screen with it.
        const std::vector<std::string> caption =
            edge.seconds < 3.0 ? std::vector<std::string>{"ONE", "TWO", "THREE"}
                               : std::vector<std::string>{"FOUR", "FIVE"};
        std::string nearest;
        for (const auto& word : caption) {
            if (nearest.empty() || std::abs(spot.mean_x - highlight_x[word]) <
                                       std::abs(spot.mean_x - highlight_x[nearest])) {
                nearest = word;
            }
        }
        EXPECT_GT(spot.count, 300);
        EXPECT_EQ(nearest, edge.highlighted);
    }
}

// The same in a clip cut 10 s into a recording, with and without picture (a black picture, so
// that only the captions have colour): the captions follow the clip's own time.
TEST_F(ClipRendering, CaptionsShowInTheSafeAreaWhileTheWordsAreSaid) {
    const fs::path black = sources_->path() / "black.mp4";
    run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=1920x1080:r=30", "-f", "lavfi", "-i", "sine",
                "-t", "18", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                black.string()});
    const fs::path tone = make_audio(sources_->path() / "late.m4a", 18.0);
    for (const fs::path& source : {tone, black}) {
        SCOPED_TRACE(source.filename().string());
        ClipRenderRequest job;
        job.media = source;
        job.output = out_.path() / ("captions-" + source.stem().string() + ".mp4");
        job.plan = plan_clip(counted_words(10.0), 10.0, 17.5, ClipFrame::Vertical, signal_style());
        job.audio_background = AudioBackground::Title;
        job.background_colour = "#000000";
        render_clip(job);
        check_captions(job.output);
    }
}

// In every frame shape and at every position the caption stays inside the safe area, in the
// part of the picture its position names, with a box as without.
TEST_F(ClipRendering, EveryFrameAndPositionKeepsTheCaptionInsideTheSafeArea) {
    int index = 0;
    for (const ClipFrame frame : {ClipFrame::Vertical, ClipFrame::Square, ClipFrame::Wide}) {
        for (const CaptionPosition position :
             {CaptionPosition::Bottom, CaptionPosition::Middle, CaptionPosition::Top}) {
            SCOPED_TRACE(clip_frame_name(frame) + " " + caption_position_name(position));
            ClipStyle style = signal_style();
            style.position = position;
            style.box = position == CaptionPosition::Middle;
            style.box_colour = "#000000";
            ClipRenderRequest job;
            job.media = audio_;
            job.output = out_.path() / ("place" + std::to_string(index++) + ".mp4");
            job.plan = plan_clip(counted_words(), 0.5, 2.0, frame, style);
            job.audio_background = AudioBackground::Title;
            job.background_colour = "#000000";
            render_clip(job);
            const FrameSize size = frame_size(frame);
            const SafeArea safe = safe_area(frame);
            const Frame picture = frame_at(job.output, 0.4, size.width, size.height);
            const Spot text = find(picture, Hue::Magenta);
            ASSERT_GT(text.count, 300);
            EXPECT_GE(text.min_x, safe.left);
            EXPECT_LE(text.max_x, size.width - safe.right);
            EXPECT_GE(text.min_y, safe.top);
            EXPECT_LE(text.max_y, size.height - safe.bottom);
            const int middle = (text.min_y + text.max_y) / 2;
            if (position == CaptionPosition::Bottom) {
                EXPECT_GT(middle, size.height * 2 / 3);
            } else if (position == CaptionPosition::Top) {
                EXPECT_LT(middle, size.height / 3);
            } else {
                EXPECT_NEAR(middle, size.height / 2, size.height / 10);
            }
        }
    }
}

// Chinese captions, which libass cannot wrap for want of blanks, stay inside the safe area too.
TEST_F(ClipRendering, ChineseCaptionsStayInsideTheSafeArea) {
    const std::u32string sentence = U"今天我们讨论一下蜜蜂的生活和它们的未来";
    Transcript transcript;
    std::vector<Word> characters;
    double t = 0.2;
    for (const char32_t c : sentence) {
        characters.push_back({text::to_utf8(std::u32string(1, c)), t, t + 0.3});
        t += 0.3;
    }
    transcript.segments.push_back(
        Segment(0.2, t, text::to_utf8(sentence), std::nullopt, characters));
    ClipStyle style = signal_style();
    style.font_size = 130;  // eight characters would not fit on a line
    style.words_per_caption = 8;
    ClipRenderRequest job;
    job.media = audio_;
    job.output = out_.path() / "chinese.mp4";
    job.plan = plan_clip(transcript, 0.0, t, ClipFrame::Vertical, style);
    job.audio_background = AudioBackground::Title;
    job.background_colour = "#000000";
    render_clip(job);
    const SafeArea safe = safe_area(ClipFrame::Vertical);
    for (double seconds = 0.5; seconds < t; seconds += 0.9) {
        SCOPED_TRACE(std::to_string(seconds) + " s");
        const Frame frame = frame_at(job.output, seconds, 1080, 1920);
        for (const Hue hue : {Hue::Magenta, Hue::Green}) {
            const Spot spot = find(frame, hue);
            ASSERT_GT(spot.count, 100);
            EXPECT_GE(spot.min_x, safe.left);
            EXPECT_LE(spot.max_x, 1080 - safe.right);
            EXPECT_LE(spot.max_y, 1920 - safe.bottom);
        }
    }
}

// The transcript says 8 s, the file holds 6 s: a clip past the file's end ends with the file,
// and one that would start after it is refused.
TEST_F(ClipRendering, ARangeBeyondTheFileEndsWithTheFile) {
    auto job = request(video_, 4.0, 7.5, ClipFrame::Square, "tail.mp4");
    render_clip(job);
    EXPECT_NEAR(probe(job.output).duration, 2.0, 0.1);
    auto late = request(video_, 6.7, 7.5, ClipFrame::Square, "late.mp4");
    EXPECT_THROW(render_clip(late), ClipRangeError);
    EXPECT_EQ(test_support::entries_below(out_.path()), std::vector<std::string>{"tail.mp4"});
}

TEST_F(ClipRendering, StopInTheMiddleLeavesNoFileAndNoFfmpeg) {
    test_support::adopt_orphans();
    const fs::path longer = make_wide_video(out_.path() / "long.mp4", 20.0);
    auto job = request(longer, 0.0, 20.0, ClipFrame::Vertical, "stopped.mp4");
    job.fit = FitMode::Blur;
    std::atomic<int> percent{0};
    job.progress = [&](const std::string&, std::int64_t current, std::int64_t) {
        percent = static_cast<int>(current);
    };
    job.cancel = [&] { return percent.load() >= 5; };
    EXPECT_THROW(render_clip(job), ClipCancelledError);
    EXPECT_GE(percent.load(), 5);
    EXPECT_LT(percent.load(), 100);
    EXPECT_EQ(test_support::entries_below(out_.path()), std::vector<std::string>{"long.mp4"});
    EXPECT_EQ(test_support::describe(test_support::wait_until_no_running_children()), "");
}

TEST_F(ClipRendering, MissingSourceAndUnwritableFolderFailClearly) {
    auto gone = request(out_.path() / "moved-away.mp4", 0.0, 2.0, ClipFrame::Vertical, "a.mp4");
    try {
        render_clip(gone);
        FAIL() << "a missing recording must fail";
    } catch (const ClipSourceError& error) {
        EXPECT_NE(std::string(error.what()).find("moved-away.mp4\" is not there any more"),
                  std::string::npos)
            << error.what();
    }
    // A folder below a regular file cannot be made, for any user (root included).
    std::ofstream(out_.path() / "plain-file") << "x";
    auto blocked = request(video_, 0.0, 2.0, ClipFrame::Vertical, "plain-file/clip.mp4");
    try {
        render_clip(blocked);
        FAIL() << "an unwritable folder must fail";
    } catch (const ClipWriteError& error) {
        EXPECT_NE(std::string(error.what())
                      .find("Cannot save the clip in " + (out_.path() / "plain-file").string()),
                  std::string::npos)
            << error.what();
    }
    EXPECT_EQ(test_support::entries_below(out_.path()), std::vector<std::string>{"plain-file"});
}

// A recording cut short while it is read (a copy still under way, a drive that goes away):
// the clip fails with the recording named, and nothing is left.
TEST_F(ClipRendering, ARecordingThatShrinksWhileReadFailsClearly) {
    const fs::path shrinking = make_wide_video(out_.path() / "copying.mp4", 20.0);
    auto job = request(shrinking, 0.0, 20.0, ClipFrame::Vertical, "shrunk.mp4");
    job.fit = FitMode::Blur;
    bool cut = false;
    job.progress = [&](const std::string&, std::int64_t current, std::int64_t) {
        if (!cut && current >= 5) {
            fs::resize_file(shrinking, fs::file_size(shrinking) / 3);
            cut = true;
        }
    };
    try {
        render_clip(job);
        FAIL() << "a clip of a recording cut short must fail";
    } catch (const ClipSourceError& error) {
        EXPECT_NE(std::string(error.what()).find("copying.mp4\" changed or became unreadable"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(cut);
    EXPECT_EQ(test_support::entries_below(out_.path()), std::vector<std::string>{"copying.mp4"});
}

TEST_F(ClipRendering, FullDiskFailsAndKeepsTheOlderClip) {
    const fs::path target = out_.path() / "kept.mp4";
    std::ofstream(target) << "older clip";
    test_support::install_full_disk_ffmpeg(user_data_.path() / "runtime" / "ffmpeg");
    auto job = request(video_, 0.0, 5.0, ClipFrame::Vertical, "kept.mp4");
    try {
        const test_support::ScopedFileSizeLimit limit(200 * 1024);
        render_clip(job);
        FAIL() << "a full disk must fail the clip";
    } catch (const ClipWriteError& error) {
        EXPECT_NE(std::string(error.what()).find("could not be written to " + out_.path().string()),
                  std::string::npos)
            << error.what();
    }
    EXPECT_EQ(*json::read_text_file(target), "older clip");
    EXPECT_EQ(test_support::entries_below(out_.path()), std::vector<std::string>{"kept.mp4"});
}

}  // namespace
}  // namespace clipwise::clips
