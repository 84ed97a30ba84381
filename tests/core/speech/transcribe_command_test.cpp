// `clipwise transcribe` end to end: the real program on espeak-ng speech, with the real tiny.en
// model, ffmpeg, the generated diarization models and the real media downloader.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/base/json_io.h"
#include "core/base/process_runner.h"
#include "core/base/transcript.h"
#include "core/speech/diarization_models.h"
#include "test_support/diarization_fixtures.h"
#include "test_support/diarization_scoring.h"
#include "test_support/full_disk.h"
#include "test_support/loopback_file_server.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"

namespace clipwise::speech {
namespace {

namespace ts = test_support;

const std::string kModelDir = CLIPWISE_TEST_WHISPER_MODEL_DIR;

// Compares whole lines, so a message that is only part of a longer line does not count. A last
// line without a line break is still seen.
bool has_line(const std::string& text, const std::string& line) {
    std::istringstream lines(text);
    for (std::string current; std::getline(lines, current);) {
        if (current == line) {
            return true;
        }
    }
    return false;
}

std::string file_text(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they are, which matters because audio files are read here as
    // well as JSON. A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the program as a child process and judges it by its exit code, its two output streams and
// the files it leaves. The two-voice recording is made once and shared by the suite, so tests must
// not change it. The folder dir_ belongs to one test, because GoogleTest builds a new fixture
// object for each; user data, and with it the models and temporary files, therefore starts fresh
// every time.
class TranscribeCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder has to exist before the recording can be written into it. The utterances
        // returned here carry the times from which later tests work out the length of the audio.
        shared_ = new ts::TempDir();
        recording_ = shared_->path() / "meeting.wav";
        utterances_ = ts::make_two_voice_recording(recording_);
    }
    static void TearDownTestSuite() { delete shared_; }

    // The real program, as a batch user starts it, with its user data in the test's folder.
    process::ProcessResult run(const std::vector<std::string>& arguments) {
        process::ProcessOptions options;
        options.program = CLIPWISE_TEST_PROGRAM;
        // The subcommand has to come before the caller's arguments, which are appended in the
        // order given.
        options.arguments = {"transcribe"};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        // Sends the program's user data into this test's folder. Tests rely on this to put models
        // or an ffmpeg in place beforehand and to inspect the temporary folder afterwards.
        options.environment["CLIPWISE_USER_DATA_DIR"] = (dir_.path() / "user_data").string();
        // Qt's offscreen platform needs no display, so the tests also run on a machine without a
        // screen.
        options.environment["QT_QPA_PLATFORM"] = "offscreen";
        options.timeout = std::chrono::seconds(180);
        return process::run_process(options);
    }

    // The program under a file-size limit: every write past `bytes` fails, as on a full disk.
    process::ProcessResult run_on_full_disk(std::uint64_t bytes,
                                            const std::vector<std::string>& arguments) {
        process::ProcessOptions options;
        options.program = *ts::find_tool("prlimit");
        // The limit counts for each file separately, not for the total written. prlimit sets it
        // and then starts the program in its place, and child processes such as ffmpeg inherit it.
        // A write beyond it fails with the system error "File too large", the text the full-disk
        // test looks for.
        options.arguments = {"--fsize=" + std::to_string(bytes), CLIPWISE_TEST_PROGRAM,
                             "transcribe"};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment["CLIPWISE_USER_DATA_DIR"] = user_data().string();
        options.environment["QT_QPA_PLATFORM"] = "offscreen";
        options.timeout = std::chrono::seconds(180);
        return process::run_process(options);
    }

    std::filesystem::path user_data() const { return dir_.path() / "user_data"; }

    // Everything left in the temporary folder of user data.
    std::vector<std::string> temp_entries() const {
        return ts::entries_below(user_data() / "temp");
    }

    // Static members, because SetUpTestSuite runs before any fixture object exists.
    static inline ts::TempDir* shared_ = nullptr;
    static inline std::filesystem::path recording_;
    static inline std::vector<ts::Utterance> utterances_;
    ts::TempDir dir_;
};

// The reference text for transcripts of the shared recording. It has 50 words, so a word error
// rate of 0.3 allows 15 word errors.
const char* kSpokenLines =
    "The quarterly report shows strong growth in every region we serve. "
    "Thank you, that is great news for the whole team and our partners. "
    "We should start the new project next month after the budget review. "
    "I agree, and I will prepare the plan and share it with everyone soon.";

// Covers the path with the most stages: extraction, transcription, advanced speaker labels and a
// JSON export to a file. The models must be in place before the program starts, as it looks for
// them in its user data folder.
TEST_F(TranscribeCommand, WritesTheExportWithAdvancedSpeakerLabels) {
    // The advanced models installed where the program looks for them.
    ts::make_test_model_folder(dir_.path() / "user_data" / "models" / "diarization" / "sherpa-onnx",
                               CLIPWISE_TEST_DIARIZATION_MODELS);
    const auto output = dir_.path() / "meeting.json";
    const auto result =
        run({recording_.string(), "--model", kModelDir, "--language", "english", "--speakers",
             "advanced", "--max-speakers", "2", "--format", "json", "--output", output.string()});
    // Stops the test on a failed run, since the checks below read an export that might not exist.
    // The error text is shown with the failure.
    ASSERT_EQ(result.exit_code, 0) << result.start_error << result.stderr_text;
    // With --output the transcript goes to the file, so standard output has to stay empty.
    EXPECT_TRUE(result.stdout_text.empty());

    // Progress on standard error, the advanced labels applied without the fallback.
    EXPECT_TRUE(has_line(result.stderr_text, "Extracting audio into the app temp folder..."));
    EXPECT_TRUE(has_line(result.stderr_text, "Transcribing with CPU..."));
    EXPECT_TRUE(
        has_line(result.stderr_text, "Assigning speakers with advanced local diarization..."));
    // A fallback could still give labels that look plausible, so the absence of its message is
    // checked as well as the labels themselves.
    EXPECT_EQ(result.stderr_text.find("unavailable or failed"), std::string::npos)
        << result.stderr_text;
    EXPECT_TRUE(has_line(result.stderr_text, "Done."));

    const auto transcript = Transcript::from_json(file_text(output));
    EXPECT_EQ(transcript.meta.language, "English");
    EXPECT_EQ(transcript.meta.model, "CTranslate2 Whisper tiny.en · CPU (int8)");
    EXPECT_TRUE(transcript.meta.diarization);
    EXPECT_EQ(transcript.meta.source_type, "file");
    // The expected length is the end of the last utterance; the 1.5 s of tolerance leaves room for
    // audio around the speech.
    EXPECT_NEAR(transcript.meta.duration, utterances_.back().end, 1.5);
    EXPECT_LE(ts::word_error_rate(kSpokenLines, transcript.full_text()), 0.3)
        << transcript.full_text();
    ASSERT_FALSE(transcript.segments.empty());
    for (const auto& segment : transcript.segments) {
        // A segment without a speaker ends the test here, before the lines below dereference the
        // optional.
        ASSERT_TRUE(segment.has_speaker()) << segment.text;
        EXPECT_TRUE(*segment.speaker == "Speaker 1" || *segment.speaker == "Speaker 2")
            << *segment.speaker;
    }
}

// The sample's halves meet at 16 s (see the voice library test for why not at 15 s).
constexpr double kHalves = 16.0;

// The reference caller each speaker label of a transcript stands for (the one its words overlap
// most), for the half of the sample from `from` to `to`.
std::map<std::string, std::string> callers_of(const Transcript& transcript, double from,
                                              double to) {
    const auto reference =
        ts::window(ts::read_rttm(ts::diarization_sample() / "sample.rttm"), from, to);
    std::map<std::string, std::map<std::string, double>> shared;
    for (const auto& word : ts::labelled(transcript.segments)) {
        for (const auto& turn : reference) {
            shared[word.speaker][turn.speaker] +=
                std::max(0.0, std::min(word.end, turn.end) - std::max(word.start, turn.start));
        }
    }
    std::map<std::string, std::string> callers;
    for (const auto& [label, times] : shared) {
        callers[label] =
            std::max_element(times.begin(), times.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->first;
    }
    return callers;
}

class VoiceLibraryCommand : public TranscribeCommand {
protected:
    void SetUp() override {
        models_ = dir_.path() / "diarization-models";
        ts::make_test_model_folder(models_, ts::real_diarization_models());
        const auto sample = (ts::diarization_sample() / "sample.wav").string();
        const std::string cut = std::to_string(static_cast<int>(kHalves));
        for (const auto& [half, trim] : {std::pair{&first_, std::vector<std::string>{"0", cut}},
                                         std::pair{&second_, std::vector<std::string>{cut}}}) {
            *half = dir_.path() / ("half-" + trim.front() + ".wav");
            process::ProcessOptions sox;
            sox.program = "/usr/bin/sox";
            sox.arguments = {sample, half->string(), "trim"};
            sox.arguments.insert(sox.arguments.end(), trim.begin(), trim.end());
            ASSERT_TRUE(process::run_process(sox).succeeded());
        }
    }

    // `clipwise transcribe` of one half with advanced speakers and the real models.
    process::ProcessResult transcribe_half(const std::filesystem::path& half,
                                           std::vector<std::string> extra) {
        std::vector<std::string> arguments{
            half.string(),    "--model",    kModelDir,  "--language",
            "english",        "--speakers", "advanced", "--diarization-models",
            models_.string(), "--format",   "json"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run(arguments);
    }

    std::filesystem::path library() const { return user_data() / "voice_library.json"; }

    std::filesystem::path models_;
    std::filesystem::path first_;
    std::filesystem::path second_;
};

// Both speakers named in the first half are named in the second half by their own voices.
TEST_F(VoiceLibraryCommand, SpeakersNamedOnceAreNamedInTheNextRecording) {
    const auto named = transcribe_half(
        first_, {"--name-speaker", "Speaker 1=Ann", "--name-speaker", "Speaker 2 = Bob"});
    ASSERT_EQ(named.exit_code, 0) << named.stderr_text;
    EXPECT_TRUE(has_line(named.stderr_text, "Saved the voice of Speaker 1 as Ann."));
    EXPECT_TRUE(has_line(named.stderr_text, "Saved the voice of Speaker 2 as Bob."));
    const auto first = Transcript::from_json(named.stdout_text);
    const auto first_callers = callers_of(first, 0.0, kHalves);
    ASSERT_EQ(first_callers.size(), 2U) << named.stdout_text;
    ASSERT_TRUE(first_callers.contains("Ann") && first_callers.contains("Bob"));
    ASSERT_NE(first_callers.at("Ann"), first_callers.at("Bob"));
    EXPECT_TRUE(std::filesystem::is_regular_file(library()));

    const auto next = transcribe_half(second_, {});
    ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
    for (const char* name : {"Ann", "Bob"}) {
        EXPECT_NE(next.stderr_text.find(std::string(" is ") + name + " (voice similarity 0."),
                  std::string::npos)
            << next.stderr_text;
    }
    const auto second_callers = callers_of(Transcript::from_json(next.stdout_text), kHalves, 30.0);
    EXPECT_EQ(second_callers, first_callers);

    // Turned off, the library names nobody.
    const auto off = transcribe_half(second_, {"--no-voice-library"});
    ASSERT_EQ(off.exit_code, 0) << off.stderr_text;
    EXPECT_EQ(off.stderr_text.find("voice similarity"), std::string::npos) << off.stderr_text;
    for (const auto& [label, caller] :
         callers_of(Transcript::from_json(off.stdout_text), kHalves, 30.0)) {
        EXPECT_TRUE(label == "Speaker 1" || label == "Speaker 2") << label;
    }

    // A name for a speaker the recording does not have fails without saving anything.
    const auto before = file_text(library());
    const auto wrong = transcribe_half(second_, {"--name-speaker", "Speaker 3=Cleo"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_NE(wrong.stderr_text.find("No voice of Speaker 3 was found in this recording"),
              std::string::npos)
        << wrong.stderr_text;
    EXPECT_EQ(file_text(library()), before);
}

// A voice library file that is not the program's own is named, left alone, and the speakers
// keep their numbers.
TEST_F(VoiceLibraryCommand, AForeignLibraryFileIsRefusedWithAClearMessage) {
    std::filesystem::create_directories(user_data());
    const std::string foreign = R"({"voices": [{"name": "Ann", "embedding": [0.5, 0.5]}]})";
    std::ofstream(library(), std::ios::binary) << foreign;
    const auto result = transcribe_half(second_, {});
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_NE(result.stderr_text.find("is not a Clipwise voice library, so it was not used"),
              std::string::npos)
        << result.stderr_text;
    EXPECT_EQ(file_text(library()), foreign);
    const auto named = transcribe_half(second_, {"--name-speaker", "Speaker 1=Ann"});
    EXPECT_EQ(named.exit_code, 1);
    EXPECT_NE(named.stderr_text.find("is not a Clipwise voice library"), std::string::npos)
        << named.stderr_text;
    EXPECT_EQ(file_text(library()), foreign);
}

// Without --output the export itself is printed. The progress line is expected on standard error,
// so that the SRT text can be piped on unchanged.
TEST_F(TranscribeCommand, PrintsTheExportOnStandardOutput) {
    const auto result = run({recording_.string(), "--model", kModelDir, "--speakers", "basic",
                             "--batch-size", "2", "--threads", "1", "--format", "srt"});
    ASSERT_EQ(result.exit_code, 0) << result.start_error << result.stderr_text;
    // The output must begin with the first cue's number and a start time within the first minute;
    // anything printed ahead of it would break the format.
    EXPECT_TRUE(result.stdout_text.starts_with("1\n00:00:")) << result.stdout_text;
    EXPECT_NE(result.stdout_text.find(" --> "), std::string::npos);
    EXPECT_NE(result.stdout_text.find("Speaker 1: "), std::string::npos) << result.stdout_text;
    EXPECT_TRUE(has_line(result.stderr_text,
                         "Assigning speakers with Basic speaker detection (local heuristic)..."));
}

TEST_F(TranscribeCommand, TranscribesAnOnlineVideoAddress) {
    // Stands in for a video site on the local machine. The page names its media in og:video and
    // its title in og:title, so the downloader has to read the page first and then fetch the audio
    // from the second address.
    ts::LoopbackFileServer server;
    server.serve("/media/meeting.wav",
                 {.body = file_text(recording_), .content_type = "audio/wav"});
    server.serve("/watch/meeting",
                 {.body = "<html><head><meta property=\"og:title\" content=\"Team Meeting\">"
                          "<meta property=\"og:video\" content=\"" +
                          server.url("/media/meeting.wav") + "\"></head><body></body></html>",
                  .content_type = "text/html; charset=utf-8"});
    const auto output = dir_.path() / "online.json";
    const auto address = server.url("/watch/meeting");
    const auto result =
        run({address, "--model", kModelDir, "--format", "json", "--output", output.string()});
    ASSERT_EQ(result.exit_code, 0) << result.start_error << result.stderr_text;
    EXPECT_TRUE(has_line(result.stderr_text, "Download finished, processing audio..."))
        << result.stderr_text;
    const auto transcript = Transcript::from_json(file_text(output));
    // The source is the page address as given on the command line, not the address of the media
    // file found through it.
    EXPECT_EQ(transcript.meta.source, address);
    // The export stores "youtube" as the type here although the page comes from the loopback
    // server, so the value does not prove that a video came from YouTube.
    EXPECT_EQ(transcript.meta.source_type, "youtube");
    EXPECT_EQ(transcript.meta.title, "Team Meeting");
    // No --speakers option was given, and without it no speaker labels are made.
    EXPECT_FALSE(transcript.meta.diarization);
    EXPECT_LE(ts::word_error_rate(kSpokenLines, transcript.full_text()), 0.3)
        << transcript.full_text();
}

// These two sentences have only the word "the" in common, so a transcript of one scores close to 1
// against the other. That is what lets the tests below tell whose audio was heard.
const char* kFirstText = "The weather is sunny and warm today in the quiet valley.";
const char* kSecondText = "Please send the invoice to our accounting office before Friday.";

// Two recordings with the same name in different folders, transcribed at the same time, each
// give their own transcript.
TEST_F(TranscribeCommand, RecordingsOfTheSameNameAtTheSameTimeKeepTheirOwnAudio) {
    std::filesystem::create_directories(dir_.path() / "a");
    std::filesystem::create_directories(dir_.path() / "b");
    const auto first = ts::synthesize_speech(dir_.path() / "a", "same", {{kFirstText}});
    const auto second = ts::synthesize_speech(dir_.path() / "b", "same", {{kSecondText}});
    // Each thread writes its own element, so no lock is needed, and the results are read only
    // after the join. Both runs use the same user data folder, which is what could make files of
    // the same name collide.
    process::ProcessResult results[2];
    std::thread other([&] {
        results[1] = run(
            {second.string(), "--model", kModelDir, "--language", "english", "--format", "json"});
    });
    results[0] =
        run({first.string(), "--model", kModelDir, "--language", "english", "--format", "json"});
    // Has to come before the first ASSERT: a failed one returns from the test, and destroying a
    // thread that is still joinable ends the whole test program.
    other.join();
    const char* texts[] = {kFirstText, kSecondText};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(texts[i]);
        ASSERT_EQ(results[i].exit_code, 0) << results[i].stderr_text;
        const std::string heard = Transcript::from_json(results[i].stdout_text).full_text();
        // The transcript must be close to its own sentence and far from the other one. With 11 and
        // 10 words, 0.35 allows three word errors in either, while 0.7 demands at least eight or
        // seven against the other text.
        EXPECT_LE(ts::word_error_rate(texts[i], heard), 0.35) << heard;
        EXPECT_GE(ts::word_error_rate(texts[1 - i], heard), 0.7) << heard;
    }
    // Checked after both runs have ended, because a run still at work may rightly have files in
    // the shared temporary folder.
    EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

// Two online videos whose media id is the same ("clip"), imported one after the other: the
// second is transcribed from its own audio, not from what the first import left behind.
TEST_F(TranscribeCommand, OnlineVideosWithTheSameIdKeepTheirOwnAudio) {
    const auto first = ts::synthesize_speech(dir_.path(), "first", {{kFirstText}});
    const auto second = ts::synthesize_speech(dir_.path(), "second", {{kSecondText}});
    ts::LoopbackFileServer server;
    // The media's name gives the id.
    for (const auto& [page, media] :
         {std::pair{"/watch/a", first}, std::pair{"/watch/b", second}}) {
        // Dropping the seven characters of "/watch/" leaves "a" or "b", which gives /a/clip.wav
        // and /b/clip.wav: different addresses with the same file name, and so the same id.
        const std::string media_path = "/" + std::string(page).substr(7) + "/clip.wav";
        server.serve(media_path, {.body = file_text(media), .content_type = "audio/wav"});
        server.serve(page, {.body = "<html><head><meta property=\"og:title\" content=\"Clip\">"
                                    "<meta property=\"og:video\" content=\"" +
                                    server.url(media_path) + "\"></head><body></body></html>",
                            .content_type = "text/html; charset=utf-8"});
    }
    for (const auto& [page, text] :
         {std::pair{"/watch/a", kFirstText}, std::pair{"/watch/b", kSecondText}}) {
        SCOPED_TRACE(page);
        // Both imports write to the same file, so it is read straight after each run, before the
        // next one replaces it.
        const auto output = dir_.path() / "clip.json";
        const auto result = run({server.url(page), "--model", kModelDir, "--language", "english",
                                 "--format", "json", "--output", output.string()});
        ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
        const auto transcript = Transcript::from_json(file_text(output));
        EXPECT_LE(ts::word_error_rate(text, transcript.full_text()), 0.35)
            << transcript.full_text();
        // Neither the downloaded nor the extracted audio stays behind.
        EXPECT_EQ(temp_entries(), std::vector<std::string>{});
    }
}

// ffmpeg 5.1 ends with exit code 0 when the disk fills up under it, leaving a truncated file;
// the transcription must not go on with the part that fit.
TEST_F(TranscribeCommand, AFullDiskDuringExtractionFailsTheRun) {
    // Placed inside the user data folder before the run, where the program finds it in its runtime
    // folder.
    ts::install_full_disk_ffmpeg(user_data() / "runtime" / "ffmpeg");
    const auto output = dir_.path() / "meeting.txt";
    // The extracted audio takes 32,000 bytes per second. For 20 s of speech that is 640,000 bytes,
    // and the three shares limit files to 6,400, 96,000 and 576,000 bytes: too small in each case,
    // from almost nothing written to almost everything.
    const double extracted_bytes = utterances_.back().end * 32000.0;
    for (const double share : {0.01, 0.15, 0.9}) {
        const auto limit = static_cast<std::uint64_t>(extracted_bytes * share);
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
        const auto result = run_on_full_disk(
            limit, {recording_.string(), "--model", kModelDir, "--output", output.string()});
        // Going past a file-size limit also raises a signal that by default kills the process. The
        // program has to survive it and end by itself with exit code 1, or the user would see no
        // message.
        EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
        EXPECT_EQ(result.exit_code, 1);
        // The message names the recording, the reason and the folder that needs space, which here
        // is the temporary folder and not the one meant for the transcript.
        EXPECT_NE(result.stderr_text.find(
                      "clipwise transcribe: Could not extract the audio of \"meeting.wav\": the "
                      "extracted audio could not be written (File too large). Check that the "
                      "disk holding " +
                      (user_data() / "temp").string() + " has free space, then try again.\n"),
                  std::string::npos)
            << result.stderr_text;
        // No transcript may appear, as one made from the part that fit would look complete while
        // lacking the end.
        EXPECT_FALSE(std::filesystem::exists(output));
        EXPECT_EQ(temp_entries(), std::vector<std::string>{});
    }
}

TEST_F(TranscribeCommand, RefusesToWriteOverTheRecording) {
    const auto recording = dir_.path() / "rec.wav";
    // Works on a copy, because a failure of this test could destroy the recording the other tests
    // share.
    std::filesystem::copy_file(recording_, recording);
    const std::string original = file_text(recording);
    // The second path has an extra "." in it. It names the same file with different text, so
    // comparing the two paths as strings would not notice the clash.
    for (const auto& output : {recording.string(), (dir_.path() / "." / "rec.wav").string()}) {
        SCOPED_TRACE(output);
        const auto result = run({recording.string(), "--model", kModelDir, "--output", output});
        EXPECT_EQ(result.exit_code, 1);
        // The message repeats the output path as it was typed and names the input file beside it,
        // so the clash is clear even when the two are spelled differently.
        EXPECT_NE(result.stderr_text.find("clipwise transcribe: Will not write the transcript to " +
                                          output + ": it is the input file " + recording.string() +
                                          ", which would be lost."),
                  std::string::npos)
            << result.stderr_text;
        // Refused before any work.
        EXPECT_FALSE(has_line(result.stderr_text, "Extracting audio into the app temp folder..."));
        // Wrapped in EXPECT_TRUE because EXPECT_EQ would print the bytes of both recordings when
        // they differ.
        EXPECT_TRUE(file_text(recording) == original) << "the recording was overwritten";
    }
}

// The extracted audio (345 MB for a three-hour recording) goes when the command ends, whether
// it succeeded or failed; a missing model is said before any audio is extracted.
TEST_F(TranscribeCommand, LeavesNothingInTheTemporaryFolder) {
    const auto not_media = dir_.path() / "notes.mp4";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // program opens the file.
    std::ofstream(not_media) << "these are notes, not a recording";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exit_code;
        // Whether the extraction message must appear. It separates a run that failed during or
        // after extraction, and had something to clean up, from one that stopped before it.
        bool extracts;
    };
    // The second case has a usable model and fails on its input, so it reaches extraction. The
    // third asks for a quality whose model is not in the fresh user data folder and must stop
    // earlier.
    const Case cases[] = {
        {"done", {recording_.string(), "--model", kModelDir}, 0, true},
        {"not a recording", {not_media.string(), "--model", kModelDir}, 1, true},
        {"model not installed", {recording_.string(), "--quality", "Fast"}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.stderr_text;
        EXPECT_EQ(has_line(result.stderr_text, "Extracting audio into the app temp folder..."),
                  c.extracts)
            << result.stderr_text;
        // The cases share one user data folder, so this check also runs after each case and not
        // once at the end; otherwise it would be unclear which run left a file.
        EXPECT_EQ(temp_entries(), std::vector<std::string>{});
    }
}

TEST_F(TranscribeCommand, FailsWithTheUserFacingMessage) {
    const auto not_media = dir_.path() / "notes.mp4";
    std::ofstream(not_media) << "these are notes, not a recording";
    const auto missing = dir_.path() / "missing.wav";
    const auto empty_model = dir_.path() / "empty-model";
    std::filesystem::create_directories(empty_model);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exit_code;
        std::string message;  // the start of the first line on standard error
    };
    const std::vector<Case> cases = {
        {"missing file",
         {missing.string(), "--model", kModelDir},
         1,
         "clipwise transcribe: Could not transcribe " + missing.string() +
             ": there is no such file."},
        {"not a recording", {not_media.string(), "--model", kModelDir}, 1, "clipwise transcribe: "},
        {"folder without a model",
         {recording_.string(), "--model", empty_model.string()},
         1,
         "clipwise transcribe: Could not initialize the forced CPU transcription engine: The "
         "Whisper model folder " +
             empty_model.string() + " has no model.bin."},
        {"quality and model",
         {recording_.string(), "--quality", "Fast", "--model", kModelDir},
         2,
         "clipwise transcribe: --quality and --model cannot be used together"},
        {"unknown speaker mode",
         {recording_.string(), "--speakers", "many"},
         2,
         "clipwise transcribe: --speakers takes off, basic or advanced"},
        {"bad speaker bound",
         {recording_.string(), "--max-speakers", "two"},
         2,
         "clipwise transcribe: --max-speakers needs a whole number of at least 1"},
        {"batch size zero",
         {recording_.string(), "--batch-size", "0"},
         2,
         "clipwise transcribe: --batch-size needs a whole number of at least 1"},
        {"batch size not a number",
         {recording_.string(), "--batch-size=eight"},
         2,
         "clipwise transcribe: --batch-size needs a whole number of at least 1"},
        {"no threads",
         {recording_.string(), "--threads", "0"},
         2,
         "clipwise transcribe: --threads needs a whole number of at least 1"},
        {"unknown format",
         {recording_.string(), "--format", "docx"},
         2,
         "clipwise transcribe: unknown format docx"},
        {"readable plain text",
         {recording_.string(), "--format", "txt", "--readable"},
         2,
         "clipwise transcribe: the subtitle options apply to the srt and vtt formats only"},
        {"cue rules without readable",
         {recording_.string(), "--format", "vtt", "--max-cue", "4"},
         2,
         "clipwise transcribe: --line-chars, --lines, --min-cue and --max-cue are rules of "
         "--readable subtitles"},
        {"cue rule out of bounds",
         {recording_.string(), "--format", "srt", "--readable", "--lines", "0"},
         2,
         "clipwise transcribe: --lines needs a whole number, not 0"},
        {"no media",
         {"--model", kModelDir},
         2,
         "clipwise transcribe: no media file or address given"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.stderr_text;
        EXPECT_TRUE(result.stdout_text.empty()) << c.name;
        // Log lines of a development run may come first; the message is the command's line.
        const auto at = result.stderr_text.find("clipwise transcribe: ");
        ASSERT_NE(at, std::string::npos) << c.name << ": " << result.stderr_text;
        EXPECT_EQ(result.stderr_text.substr(at, c.message.size()), c.message)
            << c.name << ": " << result.stderr_text;
    }
}

}  // namespace
}  // namespace clipwise::speech
