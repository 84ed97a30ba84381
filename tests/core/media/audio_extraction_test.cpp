#include "core/media/audio_extraction.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/media/media_errors.h"
#include "test_support/full_disk.h"
#include "test_support/media_fixtures.h"
#include "test_support/process_table.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"

namespace clipwise::media {
namespace {

namespace fs = std::filesystem;
using test_support::read_wav_format;

constexpr const char* kFailurePrefix = "ffmpeg failed to extract audio:\n";

class AudioExtraction : public ::testing::Test {
protected:
    fs::path temp_folder() const { return user_data_.path() / "temp"; }
    // Where the program looks for an app-managed ffmpeg; tests put a changed one there.
    fs::path runtime_ffmpeg() const { return user_data_.path() / "runtime" / "ffmpeg"; }

    test_support::ScopedUserData user_data_;
    test_support::TempDir inputs_;
};

TEST_F(AudioExtraction, ConvertsAudioAndVideoToMonoPcmAtTheAskedRate) {
    struct Case {
        fs::path input;
        int sample_rate;
        const char* output_name;
    };
    const Case cases[] = {
        {test_support::make_speech_wav(inputs_.path() / "speech.wav",
                                       "Hello from the audio extraction test"),
         16000, "speech_16k.wav"},
        {test_support::make_video(inputs_.path() / "clip.v1.mp4", 2.0, true), 16000,
         "clip.v1_16k.wav"},
        {inputs_.path() / "speech.wav", 8000, "speech_16k.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.filename().string() + " at " + std::to_string(c.sample_rate));
        const ExtractedAudio extracted = extract_audio(c.input, c.sample_rate);
        const fs::path& output = extracted.path;
        // In a folder of its own below the temporary folder, which goes with the result.
        EXPECT_EQ(output.filename(), c.output_name);
        EXPECT_EQ(output.parent_path(), extracted.folder.path());
        EXPECT_EQ(output.parent_path().parent_path(), temp_folder());
        const auto format = read_wav_format(output);
        EXPECT_EQ(format.audio_format, 1);
        EXPECT_EQ(format.channels, 1);
        EXPECT_EQ(format.sample_rate, c.sample_rate);
        EXPECT_EQ(format.bits_per_sample, 16);
        // Same length as the input: two bytes per sample.
        const double seconds = static_cast<double>(format.data_bytes) / (2.0 * c.sample_rate);
        EXPECT_NEAR(seconds, probe_duration(c.input), 0.05);
        EXPECT_NEAR(probe_duration(output), probe_duration(c.input), 0.05);
        // The length handed back is the output's, as ffprobe reads it (to its six decimals).
        EXPECT_NEAR(extracted.seconds, probe_duration(output), 1e-6);
    }
    EXPECT_TRUE(fs::exists(inputs_.path() / "speech.wav")) << "the input stays";
    EXPECT_EQ(test_support::entries_below(temp_folder()), std::vector<std::string>{});
}

// Two recordings of the same name (a/same.mp4 and b/same.mp4) extracted side by side, as two
// transcriptions running at once do, each keep their own audio.
TEST_F(AudioExtraction, RecordingsOfTheSameNameGetTheirOwnAudio) {
    fs::create_directories(inputs_.path() / "a");
    fs::create_directories(inputs_.path() / "b");
    const auto a = test_support::make_video(inputs_.path() / "a" / "same.mp4", 1.0, true);
    const auto b = test_support::make_video(inputs_.path() / "b" / "same.mp4", 3.0, true);
    const ExtractedAudio first = extract_audio(a);
    const ExtractedAudio second = extract_audio(b);
    EXPECT_NE(first.path, second.path);
    EXPECT_NEAR(probe_duration(first.path), 1.0, 0.1);
    EXPECT_NEAR(probe_duration(second.path), 3.0, 0.1);
}

// ffmpeg 5.1 ends with exit code 0 when the disk fills up under it ("Error writing trailer of
// ...: No space left on device"), leaving a truncated file. Swept across the file's size, a full
// disk is an error that says so, and nothing is left in the temporary folder.
TEST_F(AudioExtraction, FullDiskIsAnErrorAtEverySize) {
    const fs::path input = test_support::make_video(inputs_.path() / "same.mp4", 5.4, true);
    test_support::install_full_disk_ffmpeg(runtime_ffmpeg());
    // 5.4 s of 16 kHz 16-bit mono: 172,800 bytes of samples after the header.
    for (const std::uint64_t limit : {0, 40, 44, 200, 30000, 100000, 172000, 172850}) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
        std::string message;
        {
            const test_support::ScopedFileSizeLimit full_disk(limit);
            try {
                const ExtractedAudio extracted = extract_audio(input);
                ADD_FAILURE() << "no error; " << fs::file_size(extracted.path) << " bytes";
            } catch (const AudioExtractionError& error) {
                message = error.what();
            }
        }
        EXPECT_TRUE(
            message.starts_with("Could not extract the audio of \"same.mp4\": the "
                                "extracted audio could not be written (File too large). "
                                "Check that the disk holding " +
                                temp_folder().string() + " has free space"))
            << message;
        EXPECT_EQ(test_support::entries_below(temp_folder()), std::vector<std::string>{});
    }
    const test_support::ScopedFileSizeLimit roomy_disk(1024 * 1024);
    const ExtractedAudio whole = extract_audio(input);
    EXPECT_NEAR(probe_duration(whole.path), 5.4, 0.05);
}

// Should ffmpeg say nothing about a failed write, the file itself tells: a header whose sizes
// do not match the file, or audio markedly shorter than the recording.
TEST_F(AudioExtraction, IncompleteAudioIsAnErrorThoughFfmpegSucceeded) {
    const fs::path input = test_support::make_video(inputs_.path() / "same.mp4", 5.4, true);
    struct Case {
        const char* name;
        const char* script;  // runs the real ffmpeg as "$ffmpeg"; the output path comes last
        std::string detail_start;
        std::string detail_end;
    };
    const Case cases[] = {
        {"cut off after ffmpeg ended",
         "\"$ffmpeg\" \"$@\" || exit $?\nfor last; do :; done\ntruncate -s 30000 \"$last\"\n",
         "the extracted audio is incomplete (its header describes 17", ", the file holds 30000)"},
        {"complete but short", "exec \"$ffmpeg\" -t 0.8 \"$@\"\n",
         "the extracted audio lasts 0.8 s, but the recording lasts 5.4 s", ""},
    };
    const auto ffmpeg = test_support::find_tool("ffmpeg");
    ASSERT_TRUE(ffmpeg.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(runtime_ffmpeg());
        std::ofstream(runtime_ffmpeg() / "ffmpeg")
            << "#!/bin/sh\nffmpeg='" << ffmpeg->string() << "'\n"
            << c.script;
        fs::permissions(runtime_ffmpeg() / "ffmpeg", fs::perms::owner_all);
        try {
            extract_audio(input);
            ADD_FAILURE() << "no error";
        } catch (const AudioExtractionError& error) {
            const std::string message = error.what();
            const std::string start =
                "Could not extract the audio of \"same.mp4\": " + c.detail_start;
            const std::string end = c.detail_end + ". Check that the disk holding " +
                                    temp_folder().string() + " has free space, then try again.";
            EXPECT_TRUE(message.starts_with(start)) << message;
            EXPECT_TRUE(message.ends_with(end)) << message;
        }
        EXPECT_EQ(test_support::entries_below(temp_folder()), std::vector<std::string>{});
    }
}

// The two failures users meet most are said in plain words; any other keeps ffmpeg's own.
TEST_F(AudioExtraction, FailureSaysWhatWentWrongAndLeavesNoOutput) {
    const fs::path no_audio = test_support::make_video(inputs_.path() / "silent.mp4", 1.0, false);
    const fs::path not_media = inputs_.path() / "notes.txt";
    std::ofstream(not_media) << "these are notes, not sound\n";
    struct Case {
        fs::path input;
        std::string message_start;
        const char* words;
    };
    const Case cases[] = {
        {no_audio, "\"silent.mp4\" has no audio track, so there is nothing to transcribe.", ""},
        {not_media,
         "\"notes.txt\" could not be read as audio or video. It may be damaged or not a media "
         "file.",
         ""},
        {inputs_.path() / "absent.wav", kFailurePrefix, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.filename().string());
        // A file of an earlier version with the name of this run's output is neither taken
        // for it nor touched.
        fs::path stale = c.input.stem();
        stale += "_16k.wav";
        fs::create_directories(temp_folder());
        std::ofstream(temp_folder() / stale) << std::string(1000, 'x');
        try {
            extract_audio(c.input);
            ADD_FAILURE() << "no error";
        } catch (const AudioExtractionError& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with(c.message_start)) << message;
            EXPECT_NE(message.find(c.words), std::string::npos) << message;
            EXPECT_EQ(message.find("Output file #0"), std::string::npos) << message;
        }
        EXPECT_EQ(test_support::entries_below(temp_folder()),
                  std::vector<std::string>{stale.string()});
        fs::remove(temp_folder() / stale);
    }
}

TEST_F(AudioExtraction, FailureKeepsTheLast800CodePointsOfFfmpegsWords) {
    // ffmpeg names the input in its error; nested folders with non-ASCII names make that text
    // longer than 800 code points and far longer in bytes.
    fs::path folder = inputs_.path();
    for (int i = 0; i < 6; ++i) {
        folder /= std::string(150, 'a') + std::to_string(i) + "äöü€";
    }
    fs::create_directories(folder);
    const fs::path input = folder / "absent.wav";
    try {
        extract_audio(input);
        ADD_FAILURE() << "no error";
    } catch (const AudioExtractionError& error) {
        const std::string message = error.what();
        ASSERT_TRUE(message.starts_with(kFailurePrefix));
        const std::string words = message.substr(std::string(kFailurePrefix).size());
        EXPECT_EQ(text::code_point_count(words), 800u);
        EXPECT_NE(words.find("absent.wav: No such file or directory"), std::string::npos);
        EXPECT_EQ(words.find(inputs_.path().string()), std::string::npos)
            << "the start of the text is cut off";
    }
}

// Feeds endless 48 kHz PCM into a named pipe, a little at a time, as a slow source would.
class SlowWavSource {
public:
    explicit SlowWavSource(const fs::path& fifo) : fifo_(fifo) {
        if (::mkfifo(fifo.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        previous_pipe_handler_ = std::signal(SIGPIPE, SIG_IGN);
        writer_ = std::thread([this] { feed(); });
    }
    ~SlowWavSource() {
        stop_ = true;
        writer_.join();
        std::signal(SIGPIPE, previous_pipe_handler_);
    }

private:
    void feed() {
        int fd = -1;
        // Non-blocking open fails until ffmpeg opens the reading end.
        while (!stop_ && (fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) {
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const unsigned char header[44] = {
            'R', 'I', 'F', 'F', 0xff, 0xff, 0xff, 0xff, 'W', 'A',  'V',  'E',  'f',  'm', 't',
            ' ', 16,  0,   0,   0,    1,    0,    1,    0,   0x80, 0xbb, 0,    0,    0,   0x77,
            1,   0,   2,   0,   16,   0,    'd',  'a',  't', 'a',  0xff, 0xff, 0xff, 0xff};
        bool open = ::write(fd, header, sizeof header) == sizeof header;
        const std::string chunk(4800, '\x10');  // 50 ms of quiet noise
        while (open && !stop_) {
            open = ::write(fd, chunk.data(), chunk.size()) > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
    }

    fs::path fifo_;
    std::atomic<bool> stop_{false};
    std::thread writer_;
    void (*previous_pipe_handler_)(int) = SIG_DFL;
};

TEST_F(AudioExtraction, StopEndsFfmpegPromptlyAndRemovesThePartialOutput) {
    test_support::adopt_orphans();
    const fs::path input = inputs_.path() / "live.wav";
    SlowWavSource source(input);
    // The stop is asked for once ffmpeg has written samples, so that there is a partial file
    // to remove; the source never ends, so only the stop can end the extraction. How quickly it
    // ends is measured by bench_media_extraction.
    std::atomic<bool> saw_partial{false};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto stop = [&] {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(temp_folder(), ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->path().filename() == "live_16k.wav" && it->file_size(ec) > 44 && !ec) {
                saw_partial = true;
            }
        }
        return saw_partial || std::chrono::steady_clock::now() >= give_up;
    };

    bool cancelled = false;
    try {
        extract_audio(input, 16000, stop);
    } catch (const MediaCancelledError& error) {
        cancelled = true;
        EXPECT_STREQ(error.what(), "Transcription stopped");
    }

    EXPECT_TRUE(saw_partial) << "ffmpeg wrote nothing within a minute";
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(test_support::entries_below(temp_folder()), std::vector<std::string>{});
    EXPECT_EQ(test_support::describe(test_support::wait_until_no_running_children()), "");
}

TEST_F(AudioExtraction, ProbeDurationMeasuresMediaAndGivesZeroOtherwise) {
    const fs::path video = test_support::make_video(inputs_.path() / "clip.mp4", 2.0, true);
    EXPECT_NEAR(probe_duration(video), 2.0, 0.1);

    const fs::path notes = inputs_.path() / "notes.wav";
    std::ofstream(notes) << "{\"format\": {\"duration\": \"9\"}}";
    EXPECT_EQ(probe_duration(notes), 0.0);
    EXPECT_EQ(probe_duration(inputs_.path() / "absent.mp4"), 0.0);
}

}  // namespace
}  // namespace clipwise::media
