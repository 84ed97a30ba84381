// The Whisper model install against a loopback model hub that serves the real tiny.en files
// under the "small" repository, with a model-information answer generated from them.

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json_io.h"
#include "core/net/file_digest.h"
#include "core/net/http_client.h"
#include "core/speech/whisper_engine.h"
#include "core/speech/whisper_models.h"
#include "test_support/https_test_bed.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

const fs::path kModelDir = CLIPWISE_TEST_WHISPER_MODEL_DIR;
const std::string kRepository = "Systran/faster-whisper-small";
const std::string kListingPath = "/api/models/" + kRepository;
const std::string kFilePrefix = "/" + kRepository + "/resolve/main/";
// Free space the install must find on top of the bytes it still has to fetch. The value has to
// agree with the installer's own reserve, because one test expects total() + kReserve in the error
// message and another installs with exactly this much free.
constexpr std::int64_t kReserve = 64LL * 1024 * 1024;

// The cast keeps sizes signed, like the progress counts and manifest sizes they are compared with.
// file_size throws when the model folder lacks the file.
std::int64_t size_of(const std::string& name) {
    return static_cast<std::int64_t>(fs::file_size(kModelDir / name));
}

// Hashes a file at the first request and then answers from a map that lives as long as the
// process, so model.bin is not hashed again each time SetUp builds the listing. An empty string
// marks a digest not computed yet, and std::map keeps the returned reference valid when other
// names are added.
const std::string& digest_of(const std::string& name) {
    static std::map<std::string, std::string> digests;
    auto& digest = digests[name];
    if (digest.empty()) {
        digest = net::sha256_file(kModelDir / name);
    }
    return digest;
}

// The hub's answer for the repository: each file in one of the shapes the hub uses (hash under
// "sha256" of "lfs", hash only under "oid", no hash at all), plus files a model does not need.
json::Json listing(bool with_model = true) {
    json::Json siblings = json::Json::array();
    siblings.push_back({{"rfilename", ".gitattributes"}, {"size", 1519}});
    siblings.push_back({{"rfilename", "README.md"}, {"size", 2041}});
    // Same file name as the real model but inside a subfolder: it must not enter the manifest,
    // which the manifest test expects to hold exactly four files.
    siblings.push_back({{"rfilename", "extra/model.bin"}, {"size", 7}});
    siblings.push_back({{"rfilename", "vocabulary.txt"}, {"size", size_of("vocabulary.txt")}});
    // The outer size of 5 disagrees with the one under "lfs". The manifest test expects the real
    // size, so the "lfs" entry has to win.
    siblings.push_back(
        {{"rfilename", "tokenizer.json"},
         {"size", 5},
         {"lfs", {{"oid", digest_of("tokenizer.json")}, {"size", size_of("tokenizer.json")}}}});
    if (with_model) {
        // This entry has no outer size at all, so its size can be learned only from "lfs".
        siblings.push_back({{"rfilename", "model.bin"},
                            {"lfs",
                             {{"sha256", digest_of("model.bin")},
                              {"oid", std::string(64, '0')},
                              {"size", size_of("model.bin")}}}});
    }
    // Listed last but requested first: the order of downloads is the installer's own and does not
    // follow the listing.
    siblings.push_back({{"rfilename", "config.json"}, {"size", size_of("config.json")}});
    return {{"id", kRepository}, {"siblings", siblings}};
}

// One progress call as the installer made it; current and total are bytes over the whole model,
// not over one file.
struct Report {
    std::string stage;
    std::int64_t current = 0;
    std::int64_t total = 0;
};

// Each test runs against a fresh server filled by SetUp, and changes single replies or hub_ before
// calling install(). Members are destroyed in reverse order, so the server goes away before
// user_data_ does.
class WhisperInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // Serving a path again replaces its earlier reply, which is how tests swap in another
        // listing or a damaged file after SetUp.
        serve_listing(listing());
        for (const char* name : {"config.json", "tokenizer.json", "vocabulary.txt", "model.bin"}) {
            bed_.server.serve(kFilePrefix + name, ts::Reply::from_file(kModelDir / name));
        }
        // The base has no path of its own, because kListingPath and kFilePrefix already begin with
        // a slash.
        hub_.base_url = bed_.url("");
        hub_.policy.hosts = ts::HttpsTestBed::approval();
        hub_.policy.trust = bed_.trust;
    }

    void serve_listing(const json::Json& answer) {
        bed_.server.serve(kListingPath, ts::Reply::bytes(json::dump(answer), "application/json"));
    }

    fs::path install(const CancelFn& cancel = {}) {
        // Cleared first so that a test can index the reports of one run, and so that a cancel
        // callable reading reports_ does not see the end of the run before.
        reports_.clear();
        return install_whisper_model(
            "small",
            [this](const std::string& stage, std::int64_t current, std::int64_t total) {
                reports_.push_back({stage, current, total});
            },
            cancel, hub_);
    }

    // The file names requested from the hub, in order.
    std::vector<std::string> file_requests() const {
        std::vector<std::string> names;
        for (const auto& request : bed_.server.requests()) {
            // rfind with position 0 matches only at the start, so this is a prefix test; it drops
            // the listing request, whose path begins with /api/models/.
            if (request.path.rfind(kFilePrefix, 0) == 0) {
                names.push_back(request.path.substr(kFilePrefix.size()));
            }
        }
        return names;
    }

    // The four files the manifest keeps. README.md, .gitattributes and extra/model.bin are listed
    // by the hub but must not count towards progress or needed space.
    std::int64_t total() const {
        return size_of("config.json") + size_of("tokenizer.json") + size_of("vocabulary.txt") +
               size_of("model.bin");
    }

    ts::ScopedUserData user_data_;
    ts::HttpsTestBed bed_;
    ModelHubAccess hub_;
    std::vector<Report> reports_;
};

TEST_F(WhisperInstall, DownloadsTheModelFilesWithModelBinLastAndSkipsThemWhenComplete) {
    const fs::path folder = install();
    EXPECT_EQ(folder, whisper_model_dir("small"));
    EXPECT_TRUE(whisper_model_installed("small"));
    EXPECT_EQ(resolve_whisper_model_source("small").folder, folder);

    const auto listing_requests = bed_.server.requests_for(kListingPath);
    ASSERT_EQ(listing_requests.size(), 1u);
    EXPECT_EQ(listing_requests[0].target, kListingPath + "?blobs=true");
    EXPECT_EQ(listing_requests[0].header("user-agent"), "Corvane-Clipwise/0.9");
    EXPECT_EQ(file_requests(), (std::vector<std::string>{"config.json", "tokenizer.json",
                                                         "vocabulary.txt", "model.bin"}));
    for (const char* name : {"config.json", "tokenizer.json", "vocabulary.txt", "model.bin"}) {
        EXPECT_EQ(net::sha256_file(folder / name), digest_of(name)) << name;
    }
    EXPECT_FALSE(fs::exists(folder / "README.md"));

    // Progress counts bytes over the whole model and never goes back within a stage.
    ASSERT_FALSE(reports_.empty());
    std::int64_t last_download = 0;
    for (const auto& report : reports_) {
        EXPECT_EQ(report.total, total());
        EXPECT_LE(report.current, report.total);
        if (report.stage == "downloading") {
            // Only the download stage is compared with its own past, since verification reports
            // its counts under a separate stage name.
            EXPECT_GE(report.current, last_download);
            last_download = report.current;
        }
    }
    EXPECT_EQ(last_download, total());
    const auto hashed = std::count_if(reports_.begin(), reports_.end(), [](const Report& r) {
        return r.stage == "verify_downloading";
    });
    EXPECT_GT(hashed, 0);
    EXPECT_EQ(reports_.back().stage, "ready");
    EXPECT_EQ(reports_.back().current, total());

    // The installed folder is a model the engine loads.
    WhisperLoadOptions options;
    options.model_dir = folder;
    EXPECT_NO_THROW(load_whisper_engine(options));

    // Again: nothing is missing, so the reserve alone must be free, and nothing is transferred.
    bed_.server.clear_requests();
    // Exactly the reserve is free, the smallest amount that passes. If bytes already on disk were
    // still counted as needed, this install would fail.
    hub_.policy.free_space = [](const fs::path&) { return std::uintmax_t(kReserve); };
    EXPECT_EQ(install(), folder);
    EXPECT_TRUE(file_requests().empty());
    ASSERT_EQ(reports_.size(), 5u);
    // Nothing was requested this time, yet the count already stands at the full total: complete
    // files on disk count as downloaded.
    EXPECT_EQ(reports_[3].stage, "downloading");
    EXPECT_EQ(reports_[3].current, total());
    EXPECT_EQ(reports_[4].stage, "ready");
}

TEST_F(WhisperInstall, StopDuringModelBinKeepsThePartialAndTheNextInstallResumesIt) {
    const std::int64_t companions = total() - size_of("model.bin");
    // model.bin comes last, so the count passes the size of the companions only once bytes of
    // model.bin arrive. Stopping 5 MiB beyond that, 5242880 bytes, is certain to land inside
    // model.bin.
    const std::int64_t stop_after = companions + 5 * 1024 * 1024;
    // The callable may be asked before the first report, hence the check for an empty list ahead
    // of back().
    auto cancel = [this, stop_after] {
        return !reports_.empty() && reports_.back().stage == "downloading" &&
               reports_.back().current >= stop_after;
    };
    EXPECT_THROW(install(cancel), WhisperDownloadCancelled);

    const fs::path folder = whisper_model_dir("small");
    for (const char* name : {"config.json", "tokenizer.json", "vocabulary.txt"}) {
        EXPECT_EQ(fs::file_size(folder / name), static_cast<std::uintmax_t>(size_of(name))) << name;
    }
    EXPECT_FALSE(fs::exists(folder / "model.bin"));
    ASSERT_TRUE(fs::exists(folder / "model.bin.part"));
    const auto partial = static_cast<std::int64_t>(fs::file_size(folder / "model.bin.part"));
    // The count included at least 5 MiB of model.bin when the stop came, so the partial file must
    // hold at least as much; a smaller one would mean that progress ran ahead of what was kept.
    EXPECT_GE(partial, stop_after - companions);
    EXPECT_LT(partial, size_of("model.bin"));
    EXPECT_FALSE(whisper_model_installed("small"));
    EXPECT_FALSE(resolve_whisper_model_source("small").folder);

    bed_.server.clear_requests();
    install();
    EXPECT_EQ(file_requests(), std::vector<std::string>{"model.bin"});
    // An open-ended range that starts at the first missing byte: a partial of 5242880 bytes asks
    // for "bytes=5242880-". The digest check below then covers the kept and the new bytes
    // together.
    EXPECT_EQ(bed_.server.requests_for(kFilePrefix + "model.bin")[0].header("range"),
              "bytes=" + std::to_string(partial) + "-");
    EXPECT_EQ(net::sha256_file(folder / "model.bin"), digest_of("model.bin"));
    EXPECT_FALSE(fs::exists(folder / "model.bin.part"));
    EXPECT_TRUE(whisper_model_installed("small"));
}

TEST_F(WhisperInstall, RefusesAListingWithoutModelBinAndUnknownModels) {
    serve_listing(listing(/*with_model=*/false));
    try {
        install();
        FAIL() << "expected a refusal";
    } catch (const WhisperModelSetupError& error) {
        EXPECT_STREQ(error.what(),
                     "The model repository Systran/faster-whisper-small did not "
                     "list model.bin.");
    }
    // The listing itself was fetched, but the refusal comes before any file is requested or the
    // model folder is created.
    EXPECT_TRUE(file_requests().empty());
    EXPECT_FALSE(fs::exists(whisper_model_dir("small")));

    bed_.server.clear_requests();
    try {
        install_whisper_model("tiny", {}, {}, hub_);
        FAIL() << "expected a refusal";
    } catch (const WhisperModelSetupError& error) {
        EXPECT_STREQ(error.what(), "Unknown whisper model: tiny");
    }
    EXPECT_THROW(fetch_whisper_manifest("medium.en", hub_), WhisperModelSetupError);
    // Both unknown names are turned down locally, without even asking for a listing.
    EXPECT_TRUE(bed_.server.requests().empty());

    // For a known model the listing is requested, and an answer that is not JSON must surface as a
    // setup error, not as the parser's own exception.
    bed_.server.serve(kListingPath, ts::Reply::bytes("<html>busy</html>", "text/html"));
    EXPECT_THROW(fetch_whisper_manifest("small", hub_), WhisperModelSetupError);
}

// A repository whose listing leaves out what the engine needs besides model.bin installs what
// it lists, and then says the model is incomplete instead of reporting it installed.
TEST_F(WhisperInstall, AListingWithoutAVocabularyEndsAsAnIncompleteModel) {
    json::Json answer = listing();
    auto& siblings = answer["siblings"];
    for (auto it = siblings.begin(); it != siblings.end();) {
        // The name is copied out because erase destroys the element it came from.
        const std::string name = (*it)["rfilename"];
        // The condition covers both names, as || binds tighter than ?:. erase returns the element
        // after the removed one, so the loop header must not advance the iterator as well.
        it = name == "vocabulary.txt" || name == "tokenizer.json" ? siblings.erase(it) : it + 1;
    }
    serve_listing(answer);
    try {
        install();
        FAIL() << "an incomplete model was reported installed";
    } catch (const WhisperModelSetupError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Download finished but the model in " + whisper_model_dir("small").string() +
                      " is incomplete: it has no vocabulary (vocabulary.json, vocabulary.txt or "
                      "tokenizer.json).");
    }
    // model.bin arrived whole and still the model does not count as installed, so its presence
    // alone is not enough.
    EXPECT_TRUE(fs::exists(whisper_model_dir("small") / "model.bin"));
    EXPECT_FALSE(whisper_model_installed("small"));
    EXPECT_FALSE(resolve_whisper_model_source("small").folder);
}

TEST_F(WhisperInstall, ManifestKeepsModelFilesWithTheHashesTheHubPublishes) {
    const auto manifest = fetch_whisper_manifest("small", hub_);
    ASSERT_EQ(manifest.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"config.json", ""},
        {"tokenizer.json", digest_of("tokenizer.json")},  // "oid" only
        {"vocabulary.txt", ""},
        {"model.bin", digest_of("model.bin")},  // "sha256" wins over "oid"
    };
    // The order matters too: it is the order of download, with model.bin at the end. The size
    // check above keeps the indexing within the manifest.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(manifest[i].name, expected[i].first);
        EXPECT_EQ(manifest[i].sha256, expected[i].second) << expected[i].first;
        EXPECT_EQ(manifest[i].size, size_of(expected[i].first)) << expected[i].first;
    }
}

TEST_F(WhisperInstall, AHashOnlyUnderOidIsVerifiedAndAMismatchStopsBeforeModelBin) {
    std::string altered;
    {
        std::ifstream in(kModelDir / "tokenizer.json", std::ios::binary);
        altered.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Flips one bit in the middle and leaves the length unchanged, so a size check cannot notice
    // it and only the hash can.
    altered[altered.size() / 2] ^= 0x20;
    bed_.server.serve(kFilePrefix + "tokenizer.json", ts::Reply::bytes(altered));

    try {
        install();
        FAIL() << "expected a verification error";
    } catch (const net::VerificationError& error) {
        EXPECT_STREQ(error.what(), "Downloaded component SHA-256 did not match the pinned value.");
    }
    const fs::path folder = whisper_model_dir("small");
    EXPECT_TRUE(fs::exists(folder / "config.json"));
    EXPECT_FALSE(fs::exists(folder / "tokenizer.json"));
    // Unlike a cancelled download, a failed verification leaves no partial file, so a later
    // install cannot resume from the wrong bytes. The files verified before it stay.
    EXPECT_FALSE(fs::exists(folder / "tokenizer.json.part"));
    EXPECT_EQ(file_requests(), (std::vector<std::string>{"config.json", "tokenizer.json"}));
    EXPECT_FALSE(whisper_model_installed("small"));
}

TEST_F(WhisperInstall, TooLittleFreeSpaceStopsBeforeAnyDownload) {
    const std::int64_t needed = total() + kReserve;
    // One byte short of the need. Together with the repeated install above, which passes with
    // exactly enough, this pins the limit from both sides.
    hub_.policy.free_space = [needed](const fs::path&) { return std::uintmax_t(needed - 1); };
    try {
        install();
        FAIL() << "expected a lack of space";
    } catch (const net::InsufficientSpaceError& error) {
        EXPECT_EQ(std::string(error.what()), "Not enough free space for local AI setup: need " +
                                                 std::to_string(needed) + " bytes, have " +
                                                 std::to_string(needed - 1) + ".");
    }
    EXPECT_TRUE(file_requests().empty());
}

TEST_F(WhisperInstall, HubErrorsAndUnapprovedHostsEndTheInstall) {
    // The extra path segment makes the listing address one the server has no reply for, which
    // gives the 404.
    hub_.base_url = bed_.url("/elsewhere");
    try {
        install();
        FAIL() << "expected an HTTP error";
    } catch (const net::HttpStatusError& error) {
        EXPECT_EQ(error.status(), 404);
    }

    // The test server under a name the approval does not list: refused before any request.
    bed_.server.clear_requests();
    hub_.base_url = bed_.server.url("", "127.0.0.1");
    EXPECT_THROW(install(), net::DownloadError);
    EXPECT_TRUE(bed_.server.requests().empty());
    EXPECT_FALSE(whisper_model_installed("small"));
}

}  // namespace
}  // namespace clipwise::speech
