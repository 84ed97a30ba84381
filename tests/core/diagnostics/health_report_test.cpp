/*
 * Checks how separate availability answers combine into one health verdict, first from plain
 * values and then from a probe of a prepared environment. The first test hands booleans to
 * build_report and compares overall state, readiness and component statuses. The second calls
 * probe_health repeatedly while pieces are installed one at a time, so the verdict moves from
 * setup to partial to ready. Its steps build on files left by earlier ones, so their order
 * matters.
 */
#include "core/diagnostics/health_report.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/media_tools.h"
#include "core/speech/whisper_models.h"
#include "test_support/scoped_variable.h"
#include "test_support/temp_dir.h"
#include "test_support/whisper_model_files.h"

namespace clipwise::diagnostics {
namespace {

namespace fs = std::filesystem;

// Keeps the order of components(), so expected lists are read by position: ffmpeg, ffprobe,
// whisper_runtime, whisper_model, gpu. The key check at the end of the first test pins that order.
std::vector<std::string> statuses(const HealthReport& report) {
    std::vector<std::string> out;
    for (const auto& component : report.components()) {
        out.push_back(component.status);
    }
    return out;
}

TEST(HealthReportBuild, OverallStateAndReadinessFromPlainAnswers) {
    struct Case {
        const char* what;
        bool ffmpeg, ffprobe, runtime, model;
        // No value means the answer could not be found out and gives "unknown", while false gives
        // "missing".
        std::optional<bool> gpu;
        std::string overall;
        bool ready;
        std::vector<std::string> statuses;
    };
    // A missing ffmpeg or engine gives "setup", which outranks the "partial" of a missing model:
    // with engine and model both gone the result is still "setup". ffprobe and the GPU change just
    // their own status, so losing either leaves the report ready.
    const std::vector<Case> cases = {
        {"everything present",
         true,
         true,
         true,
         true,
         true,
         "ready",
         true,
         {"ok", "ok", "ok", "ok", "ok"}},
        {"model missing",
         true,
         true,
         true,
         false,
         true,
         "partial",
         false,
         {"ok", "ok", "ok", "missing", "ok"}},
        {"ffmpeg missing",
         false,
         true,
         true,
         true,
         true,
         "setup",
         false,
         {"missing", "ok", "ok", "ok", "ok"}},
        {"engine missing",
         true,
         true,
         false,
         true,
         true,
         "setup",
         false,
         {"ok", "ok", "missing", "ok", "ok"}},
        {"engine and model missing",
         true,
         true,
         false,
         false,
         false,
         "setup",
         false,
         {"ok", "ok", "missing", "missing", "missing"}},
        {"only ffprobe missing",
         true,
         false,
         true,
         true,
         true,
         "ready",
         true,
         {"ok", "missing", "ok", "ok", "ok"}},
        {"no GPU",
         true,
         true,
         true,
         true,
         false,
         "ready",
         true,
         {"ok", "ok", "ok", "ok", "missing"}},
        {"GPU not known",
         true,
         true,
         true,
         true,
         std::nullopt,
         "ready",
         true,
         {"ok", "ok", "ok", "ok", "unknown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HealthReport report = build_report(c.ffmpeg, c.ffprobe, c.runtime, c.model, c.gpu);
        EXPECT_EQ(report.overall(), c.overall);
        EXPECT_EQ(report.transcription_ready(), c.ready);
        EXPECT_EQ(statuses(report), c.statuses);
    }

    // The model is passed as absent here, yet its detail must still carry the label.
    const HealthReport labelled = build_report(true, true, true, false, false, "large-v3");
    std::vector<std::string> keys;
    for (const auto& component : labelled.components()) {
        keys.push_back(component.key);
        EXPECT_EQ(component.ok(), component.status == "ok");
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"ffmpeg", "ffprobe", "whisper_runtime",
                                              "whisper_model", "gpu"}));
    EXPECT_EQ(labelled.whisper_model.detail, "large-v3");
    EXPECT_EQ(labelled.ffmpeg.detail, "");
}

TEST(HealthReportProbe, ReadsTheToolsTheEngineAndTheModelOfTheQuality) {
    test_support::ScopedUserData user_data;
    test_support::TempDir empty_path;
    // PATH points at an empty folder, so an ffmpeg installed on the machine running the test
    // cannot be found through it and change the result.
    test_support::ScopedVariable path("PATH", empty_path.path().string());

    // No ffmpeg anywhere: setup is required, whatever else is there.
    HealthReport report = probe_health("Balanced");
    EXPECT_EQ(report.ffmpeg.status, "missing");
    EXPECT_EQ(report.ffprobe.status, "missing");
    EXPECT_EQ(report.whisper_runtime.status, "ok");
    EXPECT_EQ(report.whisper_model.status, "missing");
    // The detail names the model the quality asks for even while it is not installed: "Balanced"
    // means medium, and "Fast" further down means small.
    EXPECT_EQ(report.whisper_model.detail, "medium");
    EXPECT_EQ(report.gpu.status, "missing");  // a CPU build of the runtime
    EXPECT_EQ(report.overall(), "setup");

    // ffmpeg in the app-managed folder, ffprobe still missing: a model is needed.
    const fs::path ffmpeg = media::ffmpeg_runtime_dir() / "ffmpeg";
    // An ofstream does not create folders, so the parent must exist before the script is written.
    fs::create_directories(ffmpeg.parent_path());
    std::ofstream(ffmpeg) << "#!/bin/sh\n";
    fs::permissions(ffmpeg, fs::perms::owner_exec, fs::perm_options::add);
    report = probe_health("Fast");
    EXPECT_EQ(report.ffmpeg.status, "ok");
    EXPECT_EQ(report.ffprobe.status, "missing");
    EXPECT_EQ(report.whisper_model.detail, "small");
    EXPECT_EQ(report.overall(), "partial");

    // The model of the chosen quality is installed; another quality's model is not.
    test_support::write_whisper_model_files(speech::whisper_model_dir("small"));
    report = probe_health("Fast");
    EXPECT_EQ(report.whisper_model.status, "ok");
    EXPECT_EQ(report.overall(), "ready");
    EXPECT_TRUE(report.transcription_ready());
    // An unrecognised quality falls back to medium. Just small was written, so the verdict drops
    // back to partial although nothing was removed.
    report = probe_health("something else");
    EXPECT_EQ(report.whisper_model.detail, "medium");
    EXPECT_EQ(report.overall(), "partial");
}

}  // namespace
}  // namespace clipwise::diagnostics
