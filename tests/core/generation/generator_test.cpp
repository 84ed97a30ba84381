#include "core/generation/generator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/text.h"
#include "core/base/timecode.h"
#include "core/generation/generation_prompt.h"
#include "core/generation/runner_receipts.h"
#include "core/generation/text_rules.h"
#include "core/net/file_digest.h"
#include "test_support/busy_processors.h"
#include "test_support/chapter_checks.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"
#include "test_support/transcript_shapes.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;
using content::ContentSettings;
using json::Json;
using test_support::talk_transcript;

// Compares whole strings, so an expected warning has to match to its last character; a prefix or a
// fragment does not count.
bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A completion function that answers from a script of answers and records its prompts.
struct ScriptedModel {
    explicit ScriptedModel(std::vector<std::string> scripted) : answers(std::move(scripted)) {}

    // Needs at least one entry: with an empty list the index in the completion function wraps
    // around and at() throws std::out_of_range.
    std::vector<std::string> answers;
    std::vector<std::string> prompts;

    // The returned function captures this and writes into prompts, so the ScriptedModel has to
    // outlive it and stay at the same address. Functions taken from one model share its answers
    // and its prompt list.
    CompletionFunction function(bool retry) {
        CompletionFunction function;
        function.retry_invalid = retry;
        function.call = [this](const std::string& prompt) {
            prompts.push_back(prompt);
            // The prompt is stored first, so the first call reads index 0. Once the script runs
            // out, the last answer repeats: with one answer and two prompts, min(2, 1) - 1 is
            // again 0.
            return answers.at(std::min(prompts.size(), answers.size()) - 1);
        };
        return function;
    }
};

// Leaves the platforms at their defaults and clears the output types, so that answers without
// chapters or clip ideas are complete for these settings.
ContentSettings youtube_only() {
    ContentSettings settings;
    settings.output_types = {};
    return settings;
}

// A complete answer for youtube_only(). Its three titles are what the "returned 3 of ..." warnings
// count further down, and the CPU runner script prints the same text from a file.
const char* kYoutubeAnswer = R"({
  "youtube_titles": ["Feeding a sourdough starter and folding high hydration dough",
                     "Scoring and baking a sourdough loaf in a Dutch oven at home",
                     "Why your sourdough loaf spreads flat and how to fix proofing"],
  "youtube_description": "We feed the starter, compare bread flour and rye flour, fold the dough and bake it covered.",
  "hashtags": ["#sourdough", "#starter"],
  "ctas": ["Feed your starter tonight and bake on the weekend"]})";

// The answer hides its JSON behind a think block and a code fence, and mixes selected fields with
// unselected ones. The reader has to get past the wrapping, and the titles and chapters that
// nobody selected have to be dropped.
TEST(Generate, FakeFunctionWithoutAttributesForTikTokClips) {
    const Transcript talk = talk_transcript({.minutes = 10});
    ContentSettings settings;
    settings.platforms = {"TikTok"};
    settings.output_types = {"Short Clip Candidates"};
    ScriptedModel model{{R"(<think>plan</think>```json
{"tiktok_captions": ["Your starter doubles in six hours"],
 "shorts_hooks": ["Never pour all the water in at once"],
 "hashtags": ["#sourdough"], "ctas": ["Try the poke test"],
 "youtube_titles": ["not selected"], "chapters": [{"time": "00:00:00", "label": "x"}],
 "shorts_ideas": [{"start": "00:02:00", "end": "00:02:40", "hook": "Hold back water"}]}
```)"}};
    // With retries off a single prompt must be enough, which the count of 1 below confirms.
    const GeneratedOutputs outputs = generate(talk, settings, model.function(false));
    EXPECT_EQ(model.prompts.size(), 1u);
    EXPECT_EQ(outputs.tiktok_captions,
              std::vector<std::string>{"Your starter doubles in six hours"});
    EXPECT_TRUE(outputs.youtube_titles.empty());
    EXPECT_TRUE(outputs.chapters.empty());
    ASSERT_EQ(outputs.shorts_ideas.size(), 1u);
    EXPECT_EQ(outputs.shorts_ideas[0].start, "00:02:00");
    // The answer names no platform for the clip idea, so this value is filled in from the selected
    // platforms.
    EXPECT_EQ(outputs.shorts_ideas[0].best_platforms, std::vector<std::string>{"TikTok"});

    // Provenance of a run without a runner: the default model, and no runner version.
    const TextModel& default_model = get_model();
    EXPECT_EQ(outputs.model_id, default_model.model_id);
    EXPECT_EQ(outputs.model_name, default_model.display_name);
    EXPECT_EQ(outputs.model_sha256, default_model.sha256);
    EXPECT_EQ(outputs.model_path, model_path(default_model).string());
    EXPECT_EQ(outputs.runner_version, "");
    EXPECT_EQ(outputs.settings, settings.to_dict());
    // A scripted function attaches no inference settings, so the record gets an empty object, and
    // the device mode, which is read from those settings, stays empty.
    EXPECT_EQ(outputs.inference_settings, Json::object());
    EXPECT_EQ(outputs.device_mode, "");
    // The payload is built a second time here, so this also requires that the same transcript
    // gives the same coverage each time.
    EXPECT_EQ(outputs.transcript_coverage, _transcript_payload(talk).coverage);
    EXPECT_EQ(outputs.prompt_version, PROMPT_VERSION);
    EXPECT_EQ(outputs.transcript_revision, transcript_revision(talk));
    EXPECT_EQ(outputs.source_transcript_revision, outputs.transcript_revision);
    EXPECT_EQ(outputs.ai_model, default_model.display_name);
    EXPECT_EQ(outputs.ai_model_version, default_model.sha256);
    EXPECT_EQ(outputs.generated_at, outputs.created);
    EXPECT_TRUE(outputs.ai_generated);
    EXPECT_TRUE(outputs.human_review_required);
    EXPECT_EQ(outputs.generation_id.size(), 32u);
}

// The script holds one answer, so both attempts lack the description. The second attempt is then
// kept with a warning instead of failing, because the titles are still usable.
TEST(Generate, SecondAttemptCarriesTheCorrectionNote) {
    const Transcript talk = talk_transcript({.minutes = 10});
    Json without_description = Json::parse(kYoutubeAnswer);
    without_description.erase("youtube_description");
    ScriptedModel model{{without_description.dump()}};
    std::vector<std::string> stages;
    const GeneratedOutputs outputs =
        generate(talk, youtube_only(), model.function(true), nullptr, std::nullopt,
                 [&](const std::string& stage) { stages.push_back(stage); });

    ASSERT_EQ(model.prompts.size(), 2u);
    const std::string& first = model.prompts[0];
    // Has to hold before the comparison below, which cuts the last 5 characters, "JSON:", and
    // keeps the line break before them. The correction note therefore starts on its own line and
    // the prompt ends with "JSON:" once more.
    ASSERT_TRUE(first.ends_with("\nJSON:"));
    EXPECT_EQ(model.prompts[1],
              first.substr(0, first.size() - 5) +
                  "Your previous response failed validation: These selected platform fields were "
                  "empty: youtube_description\nStart over and return one complete JSON object "
                  "containing only the selected platform fields. Preserve real transcript "
                  "timestamps. Do not include explanations or schema examples.\nJSON:");
    EXPECT_TRUE(contains(outputs.warnings,
                         "The model returned no usable content for: youtube_description. "
                         "Regenerate or fill these fields manually."));
    EXPECT_EQ(outputs.youtube_titles.size(), 3u);
    // The local model is started once; generating and validating appear again after
    // retrying_output. The whole order is compared, so an added or moved stage fails here.
    EXPECT_EQ(stages,
              (std::vector<std::string>{"preparing_prompt", "starting_local_model",
                                        "generating_output", "validating_output", "retrying_output",
                                        "generating_output", "validating_output", "complete"}));
}

// Covers the three outcomes of a bad first answer: a good second answer replaces it, no retry is
// allowed, or the second answer is bad as well.
TEST(Generate, UnusableAnswersAreRetriedOnceThenReported) {
    const Transcript talk = talk_transcript({.minutes = 10});
    ScriptedModel recovered{{"I am not able to help with that.", kYoutubeAnswer}};
    const GeneratedOutputs outputs = generate(talk, youtube_only(), recovered.function(true));
    EXPECT_NE(recovered.prompts[1].find("failed validation: Local generation returned neither "
                                        "usable JSON nor Markdown.\n"),
              std::string::npos);
    EXPECT_EQ(outputs.youtube_titles.size(), 3u);
    // The recovered answer fills every field these settings expect, so no note about missing
    // content may be left over from the failed first attempt.
    EXPECT_TRUE(std::none_of(outputs.warnings.begin(), outputs.warnings.end(),
                             [](const std::string& w) { return w.starts_with("The model"); }));

    // Without retries the first failure is the answer; with retries the second one is.
    ScriptedModel once{{"I am not able to help with that."}};
    EXPECT_THROW(generate(talk, youtube_only(), once.function(false)), GenerationParseError);
    EXPECT_EQ(once.prompts.size(), 1u);
    // The two answers fail for different reasons: "no" cannot be read at all, while the second is
    // valid JSON whose hashtags alone do not count as content. The message therefore tells which
    // of the two failures was reported.
    ScriptedModel twice{{"no", R"({"hashtags": ["#sourdough"]})"}};
    try {
        generate(talk, youtube_only(), twice.function(true));
        // Reached when generate() returns normally, which would otherwise let the test pass
        // without comparing the message.
        ADD_FAILURE() << "no error";
    } catch (const GenerationParseError& error) {
        EXPECT_STREQ(error.what(),
                     "Local generation returned no usable content for the selected platforms.");
    }
}

// A retry is meant for answers that cannot be used, not for a model that could not run. Retries
// are switched on here, so a call count of 1 shows that the error itself ended the run.
TEST(Generate, CompletionErrorsPassThroughWithoutRetry) {
    const Transcript talk = talk_transcript({.minutes = 3});
    int calls = 0;
    CompletionFunction failing;
    failing.retry_invalid = true;
    failing.call = [&](const std::string&) -> std::string {
        ++calls;
        throw GenerationError("Local generation failed:\nllama.cpp exited with code 1.");
    };
    try {
        generate(talk, youtube_only(), failing);
        ADD_FAILURE() << "no error";
    } catch (const GenerationError& error) {
        EXPECT_STREQ(error.what(), "Local generation failed:\nllama.cpp exited with code 1.");
    }
    EXPECT_EQ(calls, 1);
    // Replaces the function inside the same object. A cancellation has to arrive with its own
    // type, so that a caller can tell it from a failure.
    failing.call = [&](const std::string&) -> std::string { throw GenerationCancelled(); };
    EXPECT_THROW(generate(talk, youtube_only(), failing), GenerationCancelled);

    // Has a length but no segments. The completion function still throws GenerationCancelled at
    // this point, so getting the parse error instead shows that the transcript is checked before
    // the model is asked.
    Transcript empty;
    empty.meta.duration = 60;
    calls = 0;
    try {
        generate(empty, youtube_only(), failing);
        ADD_FAILURE() << "no error";
    } catch (const GenerationParseError& error) {
        EXPECT_STREQ(error.what(), "No transcript to generate from.");
    }
}

TEST(Generate, AttachedSettingsAndWarningsAndTheSamplingNote) {
    const Transcript long_talk = talk_transcript({.minutes = 180});
    ScriptedModel model{{kYoutubeAnswer}};
    CompletionFunction function = model.function(false);
    // Settings and warnings are held through shared pointers, so a runner can still change them
    // after the function object was made or copied. The automatic fallback to the CPU is seen
    // through this.
    function.inference_settings = std::make_shared<Json>(RunnerConfig::gpu_baseline().to_dict());
    function.runtime_warnings = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"A note from the runner."});
    const GeneratedOutputs outputs = generate(long_talk, youtube_only(), function);
    EXPECT_EQ(outputs.inference_settings, RunnerConfig::gpu_baseline().to_dict());
    EXPECT_EQ(outputs.device_mode, "gpu");
    // Guards the next line: with fewer than two warnings, size() - 2 would wrap around or name the
    // wrong entry.
    ASSERT_GE(outputs.warnings.size(), 2u);
    // Fixes the order at the end of the list: the notes attached by the runner come first and the
    // sampling note closes it.
    EXPECT_EQ(outputs.warnings[outputs.warnings.size() - 2], "A note from the runner.");
    EXPECT_EQ(outputs.warnings.back(),
              "The transcript exceeded the local context budget; timestamped evidence was sampled "
              "across the full duration.");
    EXPECT_EQ(outputs.transcript_coverage["truncated"], true);

    // Settings given to the call win over the attached ones.
    const GeneratedOutputs given =
        generate(long_talk, youtube_only(), function, nullptr, Json{{"device_mode", "cpu"}});
    EXPECT_EQ(given.device_mode, "cpu");
    // The record stores and reads back whole.
    EXPECT_EQ(GeneratedOutputs::from_dict(json::parse(json::dump(given.to_dict())).value()), given);
}

// Oversized, negative and wrongly typed counts all go through ContentSettings::from_dict, as
// stored settings would. Each has to end in a fitted value or in an error that names the number
// asked for.
TEST(Generate, BadInputGivesAResultOrAClearError) {
    const Transcript clip = talk_transcript({.minutes = 3});
    ScriptedModel model{{kYoutubeAnswer}};
    ContentSettings huge = ContentSettings::from_dict(Json::parse(
        R"({"platforms": ["YouTube"], "output_types": ["YouTube Chapters"],
            "num_titles": 1000000, "num_chapters": 2000000000, "num_hashtag_sets": 100000})"));
    try {
        generate(clip, huge, model.function(true));
        ADD_FAILURE() << "no error";
    } catch (const GenerationParseError& error) {
        EXPECT_STREQ(error.what(),
                     "The media is too short for 2000000000 distinct whole-second timestamps.");
    }

    // Without the chapter output nothing impossible is left, so the same huge counts now give a
    // result, and the shortfalls turn into warnings.
    huge.output_types = {};
    const GeneratedOutputs many = generate(clip, huge, model.function(false));
    EXPECT_TRUE(
        contains(many.warnings, "Local AI returned 3 of 1000000 requested YouTube titles."));
    EXPECT_GT(many.hashtags.size(), 10u);
    // The number of tags depends on the words of the transcript, so the expected text is built
    // from the result instead of a fixed count.
    EXPECT_TRUE(contains(many.warnings, "Only " + std::to_string(many.hashtags.size()) +
                                            " transcript-grounded hashtags were available."));

    // The three odd values end up as 1 title, 12 chapters and 10 hashtags: a negative count is
    // raised, a number in a string is read, and 1e30 is not taken as it stands. Twelve chapters
    // fit, since 180 s / 12 leaves 15 s for each.
    const ContentSettings odd = ContentSettings::from_dict(
        Json::parse(R"({"num_titles": -7, "num_chapters": "12", "num_hashtag_sets": 1e30})"));
    const GeneratedOutputs fitted = generate(clip, odd, model.function(false));
    EXPECT_EQ(fitted.chapters.size(), 12u);
    EXPECT_EQ(fitted.hashtags.size(), 10u);
    // Three titles were returned for the one requested; the warning reports the surplus in the
    // same words as a shortfall.
    EXPECT_TRUE(contains(fitted.warnings, "Local AI returned 3 of 1 requested YouTube titles."));

    // Twenty hours of speech: still one bounded prompt and a complete, checked result.
    const Transcript marathon = talk_transcript({.minutes = 1200});
    const GeneratedOutputs long_result =
        generate(marathon, ContentSettings{}, model.function(false));
    EXPECT_EQ(long_result.chapters.size(), 10u);
    // 1200 minutes are 72000 s, so the last chapter has to start at 50400 s, which is 14:00:00, or
    // later.
    EXPECT_GE(timecode::parse_timestamp(long_result.chapters.back().time), 0.7 * 72000);
    // The model has collected prompts from all calls in this test, and back() is the one for the
    // marathon. The limit counts code points, not bytes.
    EXPECT_LE(text::code_point_count(model.prompts.back()), 16000u);
}

// Runner folders placed in a test user-data folder: a CUDA runner that fails every completion
// and a CPU runner that answers with a fixed JSON file.
class RunnerFallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        pins_ = test_support::test_pins();
        env_ = test_support::test_environment(pins_, temp_.path() / "res", user_data_.path(), true);
        const fs::path answer = temp_.path() / "answer.json";
        test_support::write_bytes(answer, kYoutubeAnswer);
        gpu_calls_ = temp_.path() / "gpu-calls";
        const fs::path gpu_dir = gpu_runtime_dir(env_);
        // The script answers --list-devices before it reaches the log line, so probing for a
        // device is not counted as a run. Every other call appends one line to the log, writes a
        // CUDA error to stderr and exits with 1.
        test_support::make_runner_folder(
            gpu_dir, "gpu", pins_,
            "case \"$1\" in --list-devices) echo '  Cuda0: NVIDIA RTX'; exit 0;; esac\n"
            "echo run >> '" +
                gpu_calls_.string() +
                "'\n"
                "echo 'CUDA error: out of memory' >&2\necho 'at ggml-cuda.cu:70' >&2\nexit 1\n");
        write_runner_receipt(gpu_dir, pins_.gpu_release.archive_sha256, "gpu", pins_);
        cpu_dir_ = llama_runtime_dir(env_);
        test_support::make_runner_folder(cpu_dir_, "cpu", pins_, "cat '" + answer.string() + "'\n");
        write_runner_receipt(cpu_dir_, pins_.cpu_release.archive_sha256, "cpu", pins_);
        // The runner tests pass no model of their own, so a file has to exist at the default
        // model's path. Four bytes are enough, because neither script opens it.
        const fs::path model = model_path(get_model());
        fs::create_directories(model.parent_path());
        test_support::write_bytes(model, "GGUF");
    }

    // Counts the lines the GPU script has written, one for each completion it was asked for. The
    // log does not exist before the first run, and that reads as 0.
    int gpu_runs() const {
        if (!fs::exists(gpu_calls_)) {
            return 0;
        }
        const std::string calls = test_support::read_bytes(gpu_calls_);
        return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
    }

    // Members are destroyed in reverse order, so the two folders outlive the environment and the
    // paths declared after them.
    test_support::ScopedUserData user_data_;
    test_support::TempDir temp_;
    RunnerPins pins_;
    RunnerEnvironment env_;
    fs::path gpu_calls_;
    fs::path cpu_dir_;
};

TEST_F(RunnerFallbackTest, AutoModeFallsBackToTheCpuOnce) {
    ASSERT_EQ(RunnerConfig::for_device("auto", env_), RunnerConfig::gpu_baseline());
    const CompletionFunction function = runner_complete(nullptr, std::nullopt, {}, "auto", env_);
    EXPECT_EQ(*function.inference_settings, RunnerConfig::gpu_baseline().to_dict());
    const Transcript talk = talk_transcript({.minutes = 10});
    const GeneratedOutputs outputs = generate(talk, youtube_only(), function);
    EXPECT_EQ(gpu_runs(), 1);
    EXPECT_EQ(outputs.device_mode, "cpu");
    RunnerConfig used = RunnerConfig::cpu_baseline();
    used.threads = function.runs->threads;  // as many as were idle
    EXPECT_EQ(outputs.inference_settings, used.to_dict());
    EXPECT_TRUE(contains(outputs.warnings,
                         "GPU generation failed and was retried on CPU: Local generation failed:"));
    EXPECT_EQ(outputs.youtube_titles.size(), 3u);
    EXPECT_EQ(outputs.runner_version, pins_.cpu_release.tag);  // the runner that answered
    // Later calls stay on the CPU.
    function.call("again");
    EXPECT_EQ(gpu_runs(), 1);
}

TEST_F(RunnerFallbackTest, ForcedGpuOrNoCpuRunnerReportsTheFailure) {
    const Transcript talk = talk_transcript({.minutes = 3});
    EXPECT_THROW(
        generate(talk, youtube_only(), runner_complete(nullptr, std::nullopt, {}, "GPU ", env_)),
        GenerationError);
    EXPECT_EQ(gpu_runs(), 1);
    fs::remove_all(cpu_dir_);
    EXPECT_THROW(
        generate(talk, youtube_only(), runner_complete(nullptr, std::nullopt, {}, "auto", env_)),
        GenerationError);
    EXPECT_EQ(gpu_runs(), 2);
    // A forced GPU that is not there fails before any prompt is sent.
    RunnerEnvironment no_gpu = env_;
    no_gpu.nvidia_gpu_available = [] { return false; };
    EXPECT_THROW(runner_complete(nullptr, std::nullopt, {}, "gpu", no_gpu), GenerationError);
}
#ifdef __linux__
// On processors that other programs keep busy the runner's threads wait for each other at every
// step: a run there gets one thread, the settings kept with the result say so, and its time limit
// allows for the slower reading; a caller that fixes the count keeps it and the plain limit.
TEST(RunnerThreads, ProcessorsKeptBusyGetFewerThreads) {
    test_support::ScopedUserData user_data;
    test_support::TempDir temp;
    RunnerPins pins = test_support::test_pins();
    const RunnerEnvironment env =
        test_support::test_environment(pins, temp.path() / "res", user_data.path());
    const fs::path answer = temp.path() / "answer.json";
    test_support::write_bytes(answer, kYoutubeAnswer);
    const fs::path arguments = temp.path() / "arguments";
    const fs::path dir = llama_runtime_dir(env);
    test_support::make_runner_folder(
        dir, "cpu", pins,
        "printf '%s\\n' \"$@\" > '" + arguments.string() + "'\ncat '" + answer.string() + "'\n");
    write_runner_receipt(dir, pins.cpu_release.archive_sha256, "cpu", pins);
    const fs::path model = temp.path() / "model.gguf";
    test_support::write_bytes(model, "GGUF");
    auto threads_given = [&] {
        const std::vector<std::string> lines =
            text::split_whitespace(test_support::read_bytes(arguments));
        const auto flag = std::find(lines.begin(), lines.end(), "-t");
        return flag != lines.end() && flag + 1 != lines.end() ? *(flag + 1) : std::string();
    };

    const test_support::PinnedProcessors pinned(2);
    ASSERT_EQ(pinned.count(), 2) << "this test needs two processors";
    const RunnerConfig config = RunnerConfig::cpu_baseline();
    EXPECT_EQ(config.threads, 2);  // the processors this program may use, not the machine's
    const Transcript talk = talk_transcript({.minutes = 3});
    const test_support::Spinners spinners(2);

    const CompletionFunction busy =
        runner_complete(named_model_file(model), config, {}, "cpu", env);
    const GeneratedOutputs outputs = generate(talk, youtube_only(), busy);
    EXPECT_EQ(threads_given(), "1");
    EXPECT_EQ(busy.runs->threads, 1);
    EXPECT_EQ(outputs.inference_settings["threads"], 1);
    EXPECT_EQ(outputs.youtube_titles.size(), 3u);

    const CompletionFunction fixed =
        runner_complete(named_model_file(model), config, {}, "cpu", env);
    fixed.runs->fit_threads_to_idle = false;
    EXPECT_EQ(generate(talk, youtube_only(), fixed).inference_settings, config.to_dict());
    EXPECT_EQ(threads_given(), "2");
    // The same prompt is read slower on the busy processors: the fitted run was given four times
    // longer before its answer had to begin.
    EXPECT_DOUBLE_EQ(busy.runs->time_limit_seconds, 4 * fixed.runs->time_limit_seconds);
}
#endif

// A CPU runner that echoes the start of its prompt as the real one does, then writes the answer
// field by field, and stops writing before the last field.
class LiveRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        pins_ = test_support::test_pins();
        env_ = test_support::test_environment(pins_, temp_.path() / "res", user_data_.path());
        const fs::path dir = llama_runtime_dir(env_);
        // The script takes the prompt file from its fourth argument. The pauses let the reader see
        // each field arrive separately, and the hashtag list is left open so that it cannot count
        // as complete. The final exec replaces the shell, so stopping the runner process ends the
        // sleep directly and not just its parent.
        test_support::make_runner_folder(
            dir, "cpu", pins_,
            "printf 'banner\\n> %.40s ... (truncated)\\n\\n' \"$(cat \"$4\")\"\n"
            "sleep 0.3\n"
            "printf '{\"youtube_titles\": [\"Feeding a sourdough starter, folding and "
            "shaping\"],'\n"
            "sleep 0.3\n"
            "printf ' \"youtube_description\": \"We feed the starter and fold the dough.\",'\n"
            "sleep 0.3\n"
            "printf ' \"hashtags\": [\"#sourdough\"'\n"
            "exec sleep 300\n");
        write_runner_receipt(dir, pins_.cpu_release.archive_sha256, "cpu", pins_);
        model_ = temp_.path() / "model.gguf";
        test_support::write_bytes(model_, "GGUF");
    }

    test_support::ScopedUserData user_data_;
    test_support::TempDir temp_;
    RunnerPins pins_;
    RunnerEnvironment env_;
    fs::path model_;
};

TEST_F(LiveRunnerTest, ProgressShowsFieldsAsTheyCompleteAndAStopKeepsThem) {
    const Transcript talk = talk_transcript({.minutes = 10});
    std::vector<LiveProgress> seen;
    // Shared by both callbacks: the progress callback sets it and the cancel check given to
    // runner_complete reads it. It stays true once set, so a later update cannot withdraw the
    // stop.
    bool stop = false;
    auto live = [&](const LiveProgress& update) {
        seen.push_back(update);
        stop = stop || update.fields.size() >= 2;  // the user stops once two cards are full
    };
    const CompletionFunction complete = runner_complete(
        named_model_file(model_), std::nullopt, [&] { return stop; }, "cpu", env_);
    const GeneratedOutputs outputs =
        generate(talk, youtube_only(), complete, nullptr, std::nullopt, {}, live);

    ASSERT_FALSE(seen.empty());
    // The first update arrives before any answer text, so a reader of the progress must not assume
    // that fields or tokens are present.
    EXPECT_FALSE(seen.front().answering);
    std::size_t fields = 0;
    for (const LiveProgress& update : seen) {
        // The number of complete fields may stand still between updates but must not fall, or a
        // field already shown would disappear.
        EXPECT_GE(update.fields.size(), fields);
        fields = update.fields.size();
        if (update.answering && update.fields.size() == 1) {
            EXPECT_TRUE(update.fields.contains("youtube_titles"));
            EXPECT_GT(update.answer_tokens, 0u);
        }
    }
    // Title and description are complete; the open hashtag list must not become a third field.
    EXPECT_EQ(fields, 2u);
    // The partial result: marked first, the complete fields checked, the rest from the
    // transcript where the checks fill them, nothing of the unfinished hashtag field.
    ASSERT_FALSE(outputs.warnings.empty());
    EXPECT_EQ(outputs.warnings.front(), PARTIAL_RESULT_WARNING);
    EXPECT_EQ(outputs.youtube_titles,
              std::vector<std::string>{"Feeding a sourdough starter, folding and shaping"});
    EXPECT_EQ(outputs.youtube_description, "We feed the starter and fold the dough.");
    EXPECT_EQ(outputs.hashtags.size(), 10u);
    EXPECT_EQ(outputs.device_mode, "cpu");
    // Stopping a runner early must still remove the files it was given, such as the prompt file.
    EXPECT_TRUE(fs::is_empty(user_data_.path() / "temp"));

    // A stop before any field is complete keeps nothing.
    EXPECT_THROW(
        generate(talk, youtube_only(),
                 runner_complete(
                     named_model_file(model_), std::nullopt, [&] { return true; }, "cpu", env_),
                 nullptr, std::nullopt, {}, [](const LiveProgress&) {}),
        GenerationCancelled);
}

TEST(GenerateWithRealRunner, UnusableAnswerStillGivesACheckedRecord) {
    const fs::path runner_dir = CLIPWISE_TEST_RUNNER_DIR;
    const fs::path tiny_model = CLIPWISE_TEST_TINY_GGUF;
    ASSERT_TRUE(fs::is_regular_file(runner_dir / "llama-cli")) << "run scripts/setup";
    ASSERT_TRUE(fs::is_regular_file(tiny_model)) << "run scripts/setup";
    test_support::ScopedUserData user_data;

    // The tiny model answers every prompt with {"status":"ready"}.
    RunnerConfig config = RunnerConfig::cpu_baseline();
    config.max_tokens = 64;
    config.temperature = 0.0;
    config.seed = 1;
    const Transcript clip = talk_transcript({.minutes = 1});
    std::vector<std::string> stages;
    // As a runner that ignores the answer grammar would answer: the readers and checks alone.
    CompletionFunction complete = runner_complete(named_model_file(tiny_model), config);
    complete.constrained_call = nullptr;
    const GeneratedOutputs outputs =
        generate(clip, ContentSettings{}, complete, nullptr, std::nullopt,
                 [&](const std::string& stage) { stages.push_back(stage); });

    EXPECT_TRUE(contains(stages, "retrying_output"));
    EXPECT_TRUE(
        contains(outputs.warnings, "Local AI returned extra fields that were ignored: status"));
    EXPECT_TRUE(contains(outputs.warnings,
                         "The model returned no usable content for: ctas, shorts_hooks, "
                         "youtube_description, youtube_titles. Regenerate or fill these fields "
                         "manually."));
    EXPECT_TRUE(contains(outputs.warnings,
                         "Local generation completed, but the output may be too generic. Review "
                         "before using."));
    // Chapters, hashtags and clip ideas come from the transcript. Ten chapters do not fit a
    // minute at 10 seconds each: six do, spread up to the last ten seconds.
    EXPECT_EQ(test_support::platform_chapter_faults(outputs.chapters, clip),
              std::vector<std::string>{});
    EXPECT_EQ(outputs.chapters.size(), 6u);
    EXPECT_EQ(outputs.chapters.back().time, "00:00:50");
    EXPECT_EQ(outputs.hashtags.size(), 10u);
    EXPECT_EQ(outputs.shorts_ideas.size(), 3u);
    // Provenance of the real run: the file that ran and the runner that answered.
    EXPECT_EQ(outputs.model_id, "");
    EXPECT_EQ(outputs.model_name, "tiny-ready.gguf");
    EXPECT_EQ(outputs.model_sha256, net::sha256_file(tiny_model));
    EXPECT_EQ(outputs.model_path, fs::canonical(tiny_model).string());
    EXPECT_EQ(outputs.ai_model_version, outputs.model_sha256);
    EXPECT_EQ(outputs.device_mode, "cpu");
    RunnerConfig used = config;
    used.threads = complete.runs->threads;  // as many as were idle
    EXPECT_EQ(outputs.inference_settings, used.to_dict());
    EXPECT_EQ(outputs.runner_version, platform_runner_pins().cpu_release.tag);
    EXPECT_NE(outputs.runner_version, LLAMA_RUNNER_PIN);  // this runner is not the b9888 release
    EXPECT_EQ(outputs.transcript_revision, transcript_revision(clip));
    EXPECT_EQ(outputs.provenance_dict()["human_review_required"], true);
}

}  // namespace
}  // namespace clipwise::generation
