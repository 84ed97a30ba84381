// The voice library: its file (this program's own format, foreign files refused and left as
// they are), and naming a recording's speakers from it, on the real embedding network with a
// real two-speaker call and other recorded voices.

#include "core/speech/voice_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "core/base/process_runner.h"
#include "test_support/diarization_fixtures.h"
#include "test_support/diarization_scoring.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech {
namespace {

namespace ts = test_support;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SavedVoice voice(std::string name, std::vector<float> embedding, std::string model = "m1") {
    return {std::move(name), std::move(model), std::move(embedding), ""};
}

TEST(VoiceLibraryFile, RemembersRenamesAndForgets) {
    ts::TempDir dir;
    const auto path = dir.path() / "voices" / kVoiceLibraryFileName;
    EXPECT_TRUE(load_voice_library(path).empty());  // no file: an empty library

    remember_voice(path, voice("Diane", {0.6F, 0.8F}));
    remember_voice(path, voice("Sheila", {1.0F, 0.0F}));
    remember_voice(path, voice("Diane", {0.8F, 0.6F}));              // replaces her voice
    remember_voice(path, voice("Diane", {0.0F, 1.0F, 0.0F}, "m2"));  // another network's voice
    auto voices = load_voice_library(path);
    ASSERT_EQ(voices.size(), 3U);
    EXPECT_EQ(voices[0].name, "Sheila");
    EXPECT_EQ(voices[1].embedding, (std::vector<float>{0.8F, 0.6F}));
    EXPECT_EQ(voices[2].model, "m2");
    EXPECT_EQ(voices[1].saved.size(), std::string("2026-07-23T10:15:00+00:00").size());
    const auto text = file_text(path);
    EXPECT_NE(text.find("\"format\": \"Corvane Clipwise voice library\""), std::string::npos);
    EXPECT_NE(text.find("\"version\": 1"), std::string::npos);

    EXPECT_TRUE(rename_voice(path, "Diane", "Diana"));  // every network's voice of that name
    EXPECT_FALSE(rename_voice(path, "Nobody", "Somebody"));
    voices = load_voice_library(path);
    EXPECT_EQ(voices[1].name, "Diana");
    EXPECT_EQ(voices[2].name, "Diana");
    EXPECT_TRUE(forget_voice(path, "Diana"));
    EXPECT_FALSE(forget_voice(path, "Diana"));
    voices = load_voice_library(path);
    ASSERT_EQ(voices.size(), 1U);
    EXPECT_EQ(voices[0].name, "Sheila");
}

TEST(VoiceLibraryFile, AFileThatIsNotALibraryIsRefusedAndLeftAsItIs) {
    ts::TempDir dir;
    const auto path = dir.path() / kVoiceLibraryFileName;
    const std::vector<std::pair<const char*, std::string>> cases{
        {"not JSON", "voices: Diane"},
        {"a JSON array", "[1, 2]"},
        {"another program's JSON", R"({"voices": [{"name": "Diane", "embedding": [1]}]})"},
        {"another format", R"({"format": "Other voices", "version": 1, "voices": []})"},
        {"no version", R"({"format": "Corvane Clipwise voice library", "voices": []})"},
    };
    for (const auto& [name, content] : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        try {
            load_voice_library(path);
            ADD_FAILURE() << name << ": read as a library";
        } catch (const VoiceLibraryError& error) {
            EXPECT_NE(std::string(error.what()).find("is not a Clipwise voice library"),
                      std::string::npos)
                << name << ": " << error.what();
        }
        EXPECT_THROW(remember_voice(path, voice("Diane", {1.0F})), VoiceLibraryError) << name;
        EXPECT_EQ(file_text(path), content) << name;
    }

    const std::string newer = R"({"format": "Corvane Clipwise voice library", "version": 2})";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << newer;
    try {
        load_voice_library(path);
        ADD_FAILURE() << "a newer library was read";
    } catch (const VoiceLibraryError& error) {
        EXPECT_NE(std::string(error.what()).find("newer version of Clipwise"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(forget_voice(path, "Diane"), VoiceLibraryError);
    EXPECT_EQ(file_text(path), newer);
}

TEST(VoiceMatching, EachNameAndEachSpeakerAtMostOnceAboveTheThreshold) {
    const std::vector<SavedVoice> library{voice("Diane", {1.0F, 0.0F, 0.0F}),
                                          voice("Sheila", {0.0F, 1.0F, 0.0F}),
                                          voice("Other network", {0.0F, 0.0F, 1.0F}, "m2")};
    struct Case {
        const char* name;
        std::vector<SpeakerVoice> recording;
        std::vector<std::pair<int, std::string>> expected;
    };
    const std::vector<Case> cases{
        {"both found",
         {{0, {0.1F, 0.99F, 0.0F}, 5.0}, {1, {0.95F, 0.3F, 0.0F}, 5.0}},
         {{0, "Sheila"}, {1, "Diane"}}},
        {"below the threshold: no name", {{0, {0.5F, 0.5F, 0.7F}, 5.0}}, {}},
        {"two speakers close to one voice: only the closer gets it",
         {{0, {0.9F, 0.0F, 0.43F}, 5.0}, {1, {0.99F, 0.0F, 0.1F}, 5.0}},
         {{1, "Diane"}}},
        {"another network's voice is never compared", {{0, {0.0F, 0.0F, 1.0F}, 5.0}}, {}},
        {"a voice of another length is never compared", {{0, {1.0F, 0.0F}, 5.0}}, {}},
    };
    for (const auto& test : cases) {
        const auto matches = match_voices(test.recording, "m1", library);
        std::vector<std::pair<int, std::string>> found;
        for (const auto& match : matches) {
            found.emplace_back(match.speaker, match.name);
            EXPECT_GE(match.similarity, kVoiceMatchThreshold) << test.name;
        }
        EXPECT_EQ(found, test.expected) << test.name;
    }

    std::vector<Segment> segments{
        {0, 1, "a", "Speaker 1"}, {1, 2, "b", "Speaker 2"}, {2, 3, "c", "Speaker 1"}};
    apply_voice_names(segments, {{0, "Sheila", 0.9}});
    EXPECT_EQ(segments[0].speaker, "Sheila");
    EXPECT_EQ(segments[1].speaker, "Speaker 2");
    EXPECT_EQ(segments[2].speaker, "Sheila");
}

TEST(RecordingVoices, NamingASpeakerLaterSavesTheirVoice) {
    ts::TempDir dir;
    const auto path = dir.path() / kVoiceLibraryFileName;
    TranscriptMeta meta;
    meta.source = "/media/call.wav";
    RecordingVoices recording;
    recording.model = "m1";
    recording.voices = {{0, {0.6F, 0.8F}, 3.0}, {1, {1.0F, 0.0F}, 2.0}};
    recording.matches = {{1, "Sheila", 0.9}};
    EXPECT_FALSE(save_named_voice(meta, "Speaker 1", "Diane", path));  // not kept yet
    keep_recording_voices(meta, recording);

    EXPECT_TRUE(save_named_voice(meta, "Speaker 1", "Diane", path));
    EXPECT_TRUE(save_named_voice(meta, "Sheila", "Sheila K.", path));  // by the name it was given
    EXPECT_FALSE(save_named_voice(meta, "Speaker 2", "Bob", path));    // now called Sheila
    EXPECT_FALSE(save_named_voice(meta, "Speaker 3", "Cleo", path));
    TranscriptMeta later = meta;
    later.created = "2000-01-01T00:00:00";  // another transcript of the same file
    EXPECT_FALSE(save_named_voice(later, "Speaker 1", "Diane", path));
    const auto voices = load_voice_library(path);
    ASSERT_EQ(voices.size(), 2U);
    EXPECT_EQ(voices[0].embedding, recording.voices[0].embedding);
    EXPECT_EQ(voices[1].name, "Sheila K.");
    EXPECT_EQ(voices[1].embedding, recording.voices[1].embedding);
}

// The reference speaker who speaks most in the turns of `speaker`.
std::string reference_speaker(const std::vector<ts::LabelledTurn>& reference,
                              const std::vector<SpeakerTurn>& turns, int speaker) {
    std::map<std::string, double> shared;
    for (const auto& turn : turns) {
        if (turn.speaker != speaker) {
            continue;
        }
        for (const auto& truth : reference) {
            shared[truth.speaker] +=
                std::max(0.0, std::min(turn.end, truth.end) - std::max(turn.start, truth.start));
        }
    }
    return std::max_element(shared.begin(), shared.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

void sox(const std::vector<std::string>& arguments) {
    process::ProcessOptions run;
    run.program = "/usr/bin/sox";
    run.arguments = arguments;
    ASSERT_TRUE(process::run_process(run).succeeded());
}

// Both callers of the sample named in its first half are named in its second half, each by
// their own voice; a recording of other people's voices gets no names. The halves meet at 16 s:
// in the first 15 s the second caller speaks 2 s in all, mostly over the first, and that voice
// reaches only 0.60 against her own later one (0.83 with the second more); the different callers
// stay at 0.39 to 0.44 either way.
TEST(VoiceLibrary, NamesTheSameVoicesInTheNextRecordingAndNobodyElse) {
    ts::TempDir dir;
    AdvancedDiarizationOptions options;
    options.program = CLIPWISE_TEST_PROGRAM;
    options.model_dir = dir.path() / "models";
    options.manifest = ts::make_test_model_folder(options.model_dir, ts::real_diarization_models());
    options.voices = true;
    const auto model = embedding_model_identity(options);
    ASSERT_EQ(model.size(), 64U);

    const auto sample = ts::diarization_sample() / "sample.wav";
    const auto reference = ts::read_rttm(ts::diarization_sample() / "sample.rttm");
    const auto first = dir.path() / "first.wav";
    const auto second = dir.path() / "second.wav";
    sox({sample.string(), first.string(), "trim", "0", "16"});
    sox({sample.string(), second.string(), "trim", "16", "14"});

    // The first half: the user names both speakers.
    const auto library = dir.path() / kVoiceLibraryFileName;
    const auto heard = run_advanced_diarization(first, 2, {}, options);
    ASSERT_EQ(heard.voices.size(), 2U);
    const auto first_reference = ts::window(reference, 0.0, 16.0);
    std::map<std::string, std::string> name_of_caller;  // reference speaker -> the name given
    for (const auto& speaker_voice : heard.voices) {
        const auto caller = reference_speaker(first_reference, heard.turns, speaker_voice.speaker);
        const std::string name = caller == "speaker90" ? "Diane" : "Sheila";
        ASSERT_FALSE(name_of_caller.contains(caller)) << "both voices are " << caller;
        name_of_caller[caller] = name;
        remember_voice(library, {name, model, speaker_voice.embedding, {}});
    }

    // The second half: both are named again, each speaker by the voice of the same caller.
    const auto next = run_advanced_diarization(second, 2, {}, options);
    const auto matches = match_voices(next.voices, model, load_voice_library(library));
    ASSERT_EQ(matches.size(), 2U);
    const auto second_reference = ts::window(reference, 16.0, 30.0);
    for (const auto& match : matches) {
        EXPECT_GT(match.similarity, kVoiceMatchThreshold);
        const auto caller = reference_speaker(second_reference, next.turns, match.speaker);
        EXPECT_EQ(match.name, name_of_caller[caller]) << "similarity " << match.similarity;
    }

    // Other voices: a LibriVox reader and a recorded address, one after the other.
    const auto others = dir.path() / "others.wav";
    const auto recordings = std::filesystem::path(CLIPWISE_TEST_SPEECH_RECORDINGS);
    const auto address = dir.path() / "address.wav";
    sox({(recordings / "jfk.wav").string(), "-r", "16000", "-c", "1", "-b", "16",
         address.string()});
    sox({(recordings / "librivox" / "sense_and_sensibility_01_austen_64kb-0870.wav").string(),
         (recordings / "librivox" / "sense_and_sensibility_01_austen_64kb-0880.wav").string(),
         address.string(), others.string()});
    const auto strangers = run_advanced_diarization(others, 2, {}, options);
    EXPECT_FALSE(strangers.voices.empty());
    EXPECT_TRUE(match_voices(strangers.voices, model, load_voice_library(library)).empty());
}

}  // namespace
}  // namespace clipwise::speech
