// The check modes called as the entry point calls them, for what needs a test seam (the model
// hub over loopback HTTPS with a test CA) or no tool at all. The runs through the program
// binary are in tests/core/base/entry_point_test.cpp.

#include "core/diagnostics/release_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/json_io.h"
#include "core/net/file_digest.h"
#include "test_support/https_test_bed.h"
#include "test_support/temp_dir.h"

namespace clipwise::diagnostics {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

// A report that cannot be read is recorded as a failure but does not stop the test; the caller
// then gets an empty list, which is why callers check the size before indexing. A final newline
// adds no empty last line.
std::vector<std::string> report_lines(const fs::path& path) {
    std::vector<std::string> lines;
    const auto text = json::read_text_file(path);
    EXPECT_TRUE(text.has_value()) << "no report at " << path;
    std::istringstream in(text.value_or(""));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The switch value is a report path followed by fields split at "|". All three tails leave the
// address empty, so the report holds the verdict and no detail line. Each round writes to the same
// path, so the exact one-line match also shows that a new report replaces the old one.
TEST(OnlineImportCheck, WithoutAnAddressFailsWithTheVerdictAlone) {
    ts::ScopedUserData user_data;
    for (const std::string tail : {"", "|", "||"}) {
        SCOPED_TRACE("value tail \"" + tail + "\"");
        const fs::path report = user_data.path() / "report.txt";
        const CheckResult result = run_yt_check(report.string() + tail);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(report_lines(report), std::vector<std::string>{"YT_CHECK: FAIL"});
    }
}

TEST(OnlineImportCheck, AnAddressThatIsNoAddressFailsWithTheErrorType) {
    ts::ScopedUserData user_data;
    // The part before "|" is empty, so there is no report path and the lines are read from the
    // result instead. The detail line comes before the verdict.
    const CheckResult result = run_yt_check("|not an address");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.lines, (std::vector<std::string>{
                                "YT_CHECK: FAIL not an address - InvalidVideoAddressError: Please "
                                "paste a valid http(s) YouTube URL.",
                                "YT_CHECK: FAIL"}));
}

// A loopback model hub with the real tiny.en files under the "small" repository.
class WhisperInstallCheck : public ::testing::Test {
protected:
    // Serves all four files, model.bin included, but not the listing, which each test must add
    // through serve_listing. A test that leaves model.bin out of the listing therefore fails
    // because of the listing, not because the file cannot be downloaded.
    void SetUp() override {
        for (const char* name : {"config.json", "tokenizer.json", "vocabulary.txt", "model.bin"}) {
            bed_.server.serve(kFilePrefix + name, ts::Reply::from_file(kModelDir / name));
        }
        hub_.base_url = bed_.url("");
        hub_.policy.hosts = ts::HttpsTestBed::approval();
        hub_.policy.trust = bed_.trust;
    }

    // Digest and size are computed from the same files that SetUp serves, so they match the
    // downloaded bytes.
    void serve_listing(bool with_model) {
        json::Json siblings = json::Json::array();
        for (const char* name : {"config.json", "tokenizer.json", "vocabulary.txt", "model.bin"}) {
            if (std::string(name) == "model.bin" && !with_model) {
                continue;
            }
            siblings.push_back(
                {{"rfilename", name},
                 {"lfs",
                  {{"sha256", net::sha256_file(kModelDir / name)},
                   {"size", static_cast<std::int64_t>(fs::file_size(kModelDir / name))}}}});
        }
        bed_.server.serve(
            "/api/models/" + kRepository,
            ts::Reply::bytes(json::dump({{"id", kRepository}, {"siblings", siblings}}),
                             "application/json"));
    }

    inline static const fs::path kModelDir = CLIPWISE_TEST_WHISPER_MODEL_DIR;
    inline static const std::string kRepository = "Systran/faster-whisper-small";
    // Built from kRepository, so it must stay declared after it.
    inline static const std::string kFilePrefix = "/" + kRepository + "/resolve/main/";

    ts::ScopedUserData user_data_;
    ts::HttpsTestBed bed_;
    speech::ModelHubAccess hub_;
};

// A report path without "|" installs "small" and names no model in its line.
TEST_F(WhisperInstallCheck, InstallsSmallWhenTheSwitchNamesNoModel) {
    serve_listing(true);
    const fs::path report = user_data_.path() / "install report.txt";
    const CheckResult result = run_whisper_install_check(report.string(), hub_);
    EXPECT_EQ(result.exit_code, 0);

    const auto lines = report_lines(report);
    ASSERT_EQ(lines.size(), 2u);
    // "model=" is followed directly by a space because no model was named. The target group
    // accepts spaces, since a folder name may contain them.
    const std::regex first(
        "WHISPER_INSTALL_CHECK: model= target=(.+) model\\.bin=present "
        "progress_ticks=([0-9]+)");
    // The match refers into lines[0] rather than copying it, so the lines must stay alive and
    // unchanged while its groups are read.
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, first)) << lines[0];
    EXPECT_EQ(fs::path(match[1].str()), speech::whisper_model_dir("small"));
    // Download and verification each pass at least one tenth of their way.
    EXPECT_GE(std::stoi(match[2].str()), 2);
    EXPECT_EQ(net::sha256_file(speech::whisper_model_dir("small") / "model.bin"),
              net::sha256_file(kModelDir / "model.bin"));
    EXPECT_EQ(lines[1], "WHISPER_INSTALL_CHECK: PASS");
}

TEST_F(WhisperInstallCheck, AFailedInstallReportsTheErrorAndItsSteps) {
    serve_listing(false);
    const fs::path report = user_data_.path() / "report.txt";
    const CheckResult result = run_whisper_install_check(report.string() + "|small", hub_);
    EXPECT_EQ(result.exit_code, 1);

    const auto lines = report_lines(report);
    // The shortest failure report has four lines: the failure, the heading, one step and the
    // closing error. The last line must equal the first with its "WHISPER_INSTALL_CHECK: FAIL - "
    // prefix cut off.
    ASSERT_GE(lines.size(), 4u);
    const std::string fail = "WHISPER_INSTALL_CHECK: FAIL - ";
    EXPECT_TRUE(lines[0].starts_with(fail + "WhisperModelSetupError: ")) << lines[0];
    EXPECT_EQ(lines[1], "Whisper install check steps (the last one failed):");
    EXPECT_EQ(lines[2], "  install_whisper_model(small) from " + hub_.base_url);
    // The trace ends with the error it explains.
    EXPECT_EQ(lines.back(), lines[0].substr(fail.size()));
    EXPECT_FALSE(fs::exists(speech::whisper_model_dir("small") / "model.bin"));
}

}  // namespace
}  // namespace clipwise::diagnostics
