/*
 * Checks the receipt that vouches for a runner folder: when one may be written, when it still
 * counts as valid and what it is compared with. The tests on the fixture start from a freshly
 * built "cpu" folder with a valid receipt, change the files, the receipt or the pins, and look at
 * the verdict again. They share the pins and the folder path, so the same pins serve for building,
 * writing and validating. Files have to be in place before the receipt is written, because writing
 * compares the folder with the pins and throws on a mismatch. The last test stands apart and fixes
 * the exact text behind a manifest fingerprint.
 */
#include "core/generation/runner_receipts.h"

#include <gtest/gtest.h>

#include "core/generation/generation_errors.h"
#include "core/net/file_digest.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;
using test_support::make_runner_folder;
using test_support::read_bytes;
using test_support::write_bytes;

class RunnerReceiptTest : public ::testing::Test {
protected:
    // Builds the files first and writes the receipt second; the other way round the writer would
    // throw. One test also calls this by hand to get back to a valid receipt, so it has to work on
    // a folder that is already filled.
    void SetUp() override {
        folder_ = temp_.path() / "llama";
        make_runner_folder(folder_, "cpu", pins_);
        write_runner_receipt(folder_, pins_.cpu_release.archive_sha256, "cpu", pins_);
    }

    // Loads the receipt, lets the callback edit it and writes it straight back to disk. This goes
    // around write_runner_receipt and its checks, which is how a test can plant values that the
    // writer would refuse.
    void rewrite_receipt(const std::function<void(json::Json&)>& change) {
        json::Json receipt = load_runner_receipt(folder_);
        change(receipt);
        write_bytes(runner_receipt_path(folder_), json::dump(receipt));
    }

    test_support::TempDir temp_;
    RunnerPins pins_ = test_support::test_pins();
    fs::path folder_;
};

TEST_F(RunnerReceiptTest, WrittenReceiptValidatesAndHoldsThePins) {
    EXPECT_TRUE(validate_runner_receipt(folder_, std::nullopt, pins_));
    EXPECT_TRUE(validate_runner_receipt(folder_, "cpu", pins_));
    // The receipt was written for "cpu", so asking for "gpu" fails; with no type given, as above,
    // the type in the receipt decides.
    EXPECT_FALSE(validate_runner_receipt(folder_, "gpu", pins_));
    // A temporary file left behind would count as an extra file and spoil the folder that was just
    // validated.
    EXPECT_FALSE(fs::exists(folder_ / ".runner-receipt.tmp"));

    const json::Json receipt = load_runner_receipt(folder_);
    std::vector<std::string> keys;
    for (const auto& [key, value] : receipt.items()) {
        keys.push_back(key);
    }
    // Comparing vectors fixes the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "runner_tag", "runner_type",
                                              "archive_sha256", "cuda_runtime_sha256",
                                              "manifest_fingerprint", "validated_at"}));
    EXPECT_EQ(receipt["schema"], 2);
    EXPECT_EQ(receipt["runner_tag"], "b9888");
    EXPECT_EQ(receipt["cuda_runtime_sha256"], "");
    EXPECT_EQ(receipt["manifest_fingerprint"], runner_manifest_fingerprint("cpu", pins_));
    // Two-space indentation, as people read it.
    EXPECT_NE(read_bytes(runner_receipt_path(folder_)).find("\n  \"schema\": 2"),
              std::string::npos);
}

TEST_F(RunnerReceiptTest, ExtraFileFailsUntilRemovedWithoutRestart) {
    ASSERT_TRUE(validate_runner_receipt(folder_, "cpu", pins_));
    // The first name is that of the writer's own temporary file; it gets no exception from the
    // rule on extra files.
    for (const char* extra : {".runner-receipt.tmp", "notes.txt"}) {
        write_bytes(folder_ / extra, "left over");
        EXPECT_FALSE(validate_runner_receipt(folder_, "cpu", pins_)) << extra;
        fs::remove(folder_ / extra);
        EXPECT_TRUE(validate_runner_receipt(folder_, "cpu", pins_)) << extra;
    }
    // Sub-folders are not part of the runner.
    fs::create_directory(folder_ / "cache");
    EXPECT_TRUE(validate_runner_receipt(folder_, "cpu", pins_));
    // A link standing in for a pinned file is not the pinned file.
    fs::rename(folder_ / "libggml.so", folder_ / "cache" / "libggml.so");
    // The link leads to the very same bytes, so hashing through it would find nothing wrong; the
    // refusal has to come from the entry being a link.
    fs::create_symlink(folder_ / "cache" / "libggml.so", folder_ / "libggml.so");
    EXPECT_FALSE(validate_runner_receipt(folder_, "cpu", pins_));
}

TEST_F(RunnerReceiptTest, FilesAreHashedOncePerFolderState) {
    ASSERT_TRUE(validate_runner_receipt(folder_, "cpu", pins_));
    // The counter may already have grown before this point, so the test compares with this value
    // and not with a fixed number.
    const auto hashed = runner_file_validations_run();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(validate_runner_receipt(folder_, "cpu", pins_));
    }
    EXPECT_EQ(runner_file_validations_run(), hashed);

    // One changed byte with the same size and the old modification time is still seen.
    const fs::path library = folder_ / "libggml.so";
    const auto mtime = fs::last_write_time(library);
    std::string bytes = read_bytes(library);
    // Flipping the lowest bit is sure to change the byte and keeps the length.
    bytes[10] ^= 0x01;
    write_bytes(library, bytes);
    // Has to come after the write, which sets a new modification time. With size and time both as
    // before, neither can give the change away.
    fs::last_write_time(library, mtime);
    EXPECT_FALSE(validate_runner_receipt(folder_, "cpu", pins_));
    // Exactly one more run: the change made the remembered result useless, and the files were
    // checked once again.
    EXPECT_EQ(runner_file_validations_run(), hashed + 1);
}

TEST_F(RunnerReceiptTest, ReceiptFieldsMustMatchThePins) {
    struct Case {
        const char* what;
        std::function<void(json::Json&)> change;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](json::Json&) {}, true},
        {"type missing reads as cpu", [](json::Json& r) { r.erase("runner_type"); }, true},
        {"schema 1", [](json::Json& r) { r["schema"] = 1; }, false},
        {"schema 3", [](json::Json& r) { r["schema"] = 3; }, false},
        {"schema as text", [](json::Json& r) { r["schema"] = "2"; }, false},
        {"other tag", [](json::Json& r) { r["runner_tag"] = "b9887"; }, false},
        {"other archive", [](json::Json& r) { r["archive_sha256"] = std::string(64, 'f'); }, false},
        {"other manifest", [](json::Json& r) { r["manifest_fingerprint"] = "00"; }, false},
        {"claims gpu", [](json::Json& r) { r["runner_type"] = "gpu"; }, false},
        {"type not text", [](json::Json& r) { r["runner_type"] = 5; }, false},
    };
    for (const auto& c : cases) {
        // The framework runs SetUp once per test, not per case; without this call the edit of one
        // case would carry over into the next.
        SetUp();  // a fresh, valid receipt
        rewrite_receipt(c.change);
        // No type is passed, so the receipt's own claim picks the pins: "claims gpu" is held
        // against the gpu pins and fails, while a missing type falls back to cpu and passes.
        EXPECT_EQ(validate_runner_receipt(folder_, std::nullopt, pins_), c.valid) << c.what;
    }
    write_bytes(runner_receipt_path(folder_), "not json");
    EXPECT_FALSE(validate_runner_receipt(folder_, std::nullopt, pins_));
    // An unreadable receipt loads as an empty object instead of throwing, so callers need no error
    // handling around the load.
    EXPECT_EQ(load_runner_receipt(folder_), json::Json::object());
}

TEST_F(RunnerReceiptTest, WritingRefusesWhatDoesNotMatch) {
    const std::string message = "Runner files do not match the pinned b9888 manifest.";
    // Passes only if the writer throws GenerationError with this exact message, which is the same
    // whatever the reason for refusing. An exception of another type escapes the lambda and fails
    // the test.
    auto expect_refused = [&](const std::string& digest, std::string_view type,
                              const RunnerPins& pins) {
        try {
            write_runner_receipt(folder_, digest, type, pins);
            ADD_FAILURE() << "written for " << digest;
        } catch (const GenerationError& error) {
            EXPECT_EQ(error.what(), message);
        }
    };
    expect_refused(std::string(64, 'f'), "cpu", pins_);
    expect_refused(pins_.gpu_release.archive_sha256, "gpu", pins_);  // no gpu manifest here

    // The argument equals the pin here, so a plain comparison would accept it; an unknown digest
    // has to be refused in its own right.
    RunnerPins unknown_digest = pins_;
    unknown_digest.cpu_release.archive_sha256 = "";
    expect_refused("", "cpu", unknown_digest);

    // Works on a copy, so pins_ stays whole for the last case.
    RunnerPins unknown_files = pins_;
    for (auto& entry : unknown_files.cpu_manifest) {
        entry.sha256.clear();
    }
    expect_refused(pins_.cpu_release.archive_sha256, "cpu", unknown_files);

    // Kept for last because it changes the folder itself. The licence text is pinned like the
    // other runner files, so its absence is enough for a refusal.
    fs::remove(folder_ / "LICENSE.llama.cpp.txt");
    expect_refused(pins_.cpu_release.archive_sha256, "cpu", pins_);
}

// The entries go in as b.dll, a.dll, B and come out sorted by byte value, where capitals precede
// small letters: B, a.dll, b.dll. Each name maps to [size, digest], with no spaces, so the order
// of the manifest has no influence on the fingerprint.
TEST(RunnerManifestFingerprint, IsTheDigestOfSortedCompactJson) {
    const RunnerManifest manifest = {{"b.dll", 2, "bb"}, {"a.dll", 1, "aa"}, {"B", 30, ""}};
    EXPECT_EQ(manifest_fingerprint(manifest),
              net::sha256_hex(R"({"B":[30,""],"a.dll":[1,"aa"],"b.dll":[2,"bb"]})"));
    // The pinned Windows manifests differ, and a changed pin changes the fingerprint.
    RunnerPins pins;
    pins.cpu_manifest = RUNNER_FILE_MANIFEST;
    pins.gpu_manifest = GPU_RUNNER_FILE_MANIFEST;
    // These counts must be changed together with the manifests whenever a file is added or
    // dropped.
    EXPECT_EQ(RUNNER_FILE_MANIFEST.size(), 31u);
    EXPECT_EQ(GPU_RUNNER_FILE_MANIFEST.size(), 36u);
    EXPECT_NE(runner_manifest_fingerprint("cpu", pins), runner_manifest_fingerprint("gpu", pins));
    EXPECT_EQ(runner_manifest_fingerprint("anything", pins),
              runner_manifest_fingerprint("cpu", pins));
    // The pins hold a copy of the manifest, so the constant stays as it was and serves as the
    // reference. One byte more in one size is enough to change the fingerprint.
    pins.cpu_manifest[0].size += 1;
    EXPECT_NE(runner_manifest_fingerprint("cpu", pins), manifest_fingerprint(RUNNER_FILE_MANIFEST));
}

}  // namespace
}  // namespace clipwise::generation
