#include "core/media/audio_extraction.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/media/media_errors.h"
#include "test_support/media_fixtures.h"
#include "test_support/process_table.h"
#include "test_support/temp_dir.h"

namespace clipwise::media {
namespace {

namespace fs = std::filesystem;
using test_support::read_wav_format;

constexpr const char* kFailurePrefix = "ffmpeg failed to extract audio:\n";

class AudioExtraction : public ::testing::Test {
protected:
    fs::path temp_folder() const { return user_data_.path() / "temp"; }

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
        const fs::path output = extract_audio(c.input, c.sample_rate);
        EXPECT_EQ(output, temp_folder() / c.output_name);
        const auto format = read_wav_format(output);
        EXPECT_EQ(format.audio_format, 1);
        EXPECT_EQ(format.channels, 1);
        EXPECT_EQ(format.sample_rate, c.sample_rate);
        EXPECT_EQ(format.bits_per_sample, 16);
        // Same length as the input: two bytes per sample.
        const double seconds = static_cast<double>(format.data_bytes) / (2.0 * c.sample_rate);
        EXPECT_NEAR(seconds, probe_duration(c.input), 0.05);
        EXPECT_NEAR(probe_duration(output), probe_duration(c.input), 0.05);
    }
    EXPECT_TRUE(fs::exists(inputs_.path() / "speech.wav")) << "the input stays";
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
        // A result of an earlier run with the same name must not survive as this run's output.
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
        EXPECT_FALSE(fs::exists(temp_folder() / stale));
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
    const fs::path output = temp_folder() / "live_16k.wav";

    // The stop is asked for once ffmpeg has written samples, so that there is a partial file
    // to remove; the source never ends, so only the stop can end the extraction. How quickly it
    // ends is measured by bench_media_extraction.
    std::atomic<bool> saw_partial{false};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto stop = [&] {
        std::error_code ec;
        if (fs::exists(output, ec) && fs::file_size(output, ec) > 44) {
            saw_partial = true;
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
    EXPECT_FALSE(fs::exists(output));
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
