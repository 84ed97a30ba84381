// Installation and verification of the local AI components against a loopback HTTPS server,
// with test catalogue entries for the models. The archive cases install a scripted runner; the
// smoke test, its receipt and the readiness states run the real llama.cpp runner that the build
// placed (served as a runner archive) on the generated tiny GGUF models, which answer every
// prompt with {"status":"ready"} (tiny-ready) or with "I am ready." (tiny-chatty).

#include "core/generation/local_ai_setup.h"
#include "core/generation/readiness.h"
#include "core/generation/runner_archive.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/generation/generation_errors.h"
#include "core/generation/model_hash_record.h"
#include "core/generation/runner_receipts.h"
#include "core/net/file_digest.h"
#include "core/net/setup_errors.h"
#include "test_support/https_test_bed.h"
#include "test_support/runner_fixtures.h"
#include "test_support/tar_builder.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::TarEntry;
using test_support::write_bytes;

constexpr const char* kReadyRunner = "printf 'banner\\n> %s\\n{\"status\": \"ready\"}\\n' \"$4\"\n";
// The size matters in two places: the size-limit case subtracts these 3000 bytes from the maximum,
// and the changed-library case uses 3000 other bytes so that only the digest differs.
const std::string kLibrary = std::string(3000, 'L');

// Turns a thrown error into its text so that refusals can be compared as strings. A call that
// returns normally yields "no error", which makes a missing refusal show up as a plain mismatch.
// Exceptions not derived from std::exception pass through.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// A folder that does not exist gives an empty list, because the error code keeps the iterator from
// throwing when it opens. Directory order is unspecified, so the names are sorted to be comparable
// with a fixed list.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test its own user data folder, HTTPS server and set of pins. Tests change pins_ or
// serve other files and then call env() again, so the environment should be built after such
// changes and not kept across them.
class LocalAiSetupTest : public ::testing::Test {
protected:
    // The order counts: the licence must exist in the resources before it is copied into the
    // sample, the sample must be complete before the manifest is made from it, and pins_ must be
    // filled before serve_runner overwrites its release fields.
    void SetUp() override {
        write_bytes(resources() / "licenses" / "LICENSE.llama.cpp.txt", "MIT License\n");
        write_bytes(resources() / "licenses" / "models" / "QWEN_MODELS_NOTICE.txt", "Qwen\n");
        write_bytes(resources() / "licenses" / "Apache-2.0.txt", "Apache\n");
        pins_ = test_support::test_pins();
        // The manifest: the runner and its library from the archive, the licence from resources.
        const fs::path sample = bed_.dir.path() / "sample";
        write_bytes(sample / "libggml.so", kLibrary);
        test_support::write_script(sample / "llama-cli", kReadyRunner);
        fs::copy_file(resources() / "licenses" / "LICENSE.llama.cpp.txt",
                      sample / "LICENSE.llama.cpp.txt");
        // README.md is in the served archive but not in this manifest, which lets the install test
        // show that unlisted files are left out.
        pins_.cpu_manifest =
            test_support::manifest_of(sample, {"llama-cli", "libggml.so", "LICENSE.llama.cpp.txt"});
        // This first call creates archive-1.zip, a name that the partial-archive test relies on.
        serve_runner(runner_archive());
    }

    fs::path resources() const { return bed_.dir.path() / "resources"; }
    fs::path runtime() const { return user_data_.path() / "runtime"; }

    // With the default library the contents match the manifest made in SetUp. Passing another
    // library gives an archive that downloads correctly but fails the manifest check. Everything
    // sits under one top folder, while the manifest lists bare file names.
    std::vector<TarEntry> runner_archive(const std::string& library = kLibrary) const {
        return {TarEntry::directory("llama-b9888-bin/"),
                TarEntry::program("llama-b9888-bin/llama-cli",
                                  std::string("#!/bin/sh\n") + kReadyRunner),
                TarEntry::file("llama-b9888-bin/libggml.so", library),
                TarEntry::file("llama-b9888-bin/README.md", "not part of the runner")};
    }

    // Serves the archive and pins it as the CPU runner release.
    void serve_runner(const std::vector<TarEntry>& entries, const char* path = "/runner.zip") {
        // The counter goes up before it is used, so the files are archive-1.zip, archive-2.zip and
        // so on. A new name for each call leaves the earlier archives on disk unchanged.
        const fs::path zip = bed_.dir.path() / ("archive-" + std::to_string(++archives_) + ".zip");
        test_support::write_zip(zip, entries);
        pins_.cpu_release.archive_url = bed_.url(path);
        // Size and digest are taken from the finished zip, so the download itself passes
        // verification and a test that expects a refusal gets it from the archive's contents.
        pins_.cpu_release.archive_size = static_cast<std::int64_t>(fs::file_size(zip));
        pins_.cpu_release.archive_sha256 = net::sha256_file(zip);
        bed_.server.serve(path, test_support::Reply::from_file(zip));
    }

    // Builds a fresh environment from the current pins. The gpu flag decides whether the test
    // environment offers a usable GPU.
    LocalAiEnvironment env(bool gpu = false) const {
        LocalAiEnvironment env;
        env.runner = test_support::test_environment(pins_, bed_.dir.path() / "shipped",
                                                    user_data_.path(), gpu);
        env.downloads.hosts = test_support::HttpsTestBed::approval();
        env.downloads.trust = bed_.trust;
        // Reports 1 TiB free (2 to the power of 40 bytes) whatever the path, so that results do
        // not depend on the disk of the machine running the tests.
        env.downloads.free_space = [](const fs::path&) { return std::uintmax_t{1} << 40; };
        env.resource_dir = resources();
        return env;
    }

    // Serves the real runner, the files the build placed in its folder "llama", as the CPU
    // release; the manifest is those files and the licence the installation copies.
    void serve_real_runner() {
        const fs::path real = CLIPWISE_TEST_RUNNER_DIR;
        std::vector<TarEntry> entries = {TarEntry::directory("llama-bin/")};
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(real)) {
            const std::string name = entry.path().filename().string();
            // The licence is skipped here because the installation takes it from the resources.
            // Its manifest entry must describe that text, not a copy that may lie beside the real
            // runner. Names starting with a dot are no part of the set either.
            if (!name.starts_with(".") && name != "LICENSE.llama.cpp.txt") {
                entries.push_back(TarEntry::program("llama-bin/" + name, read_bytes(entry.path())));
                names.push_back(name);
            }
        }
        serve_runner(entries, "/real-runner.zip");
        // Assigning replaces the scripted runner's manifest from SetUp; the licence entry is
        // appended afterwards, so swapping these steps would lose it.
        pins_.cpu_manifest = test_support::manifest_of(real, names);
        const auto licence =
            test_support::manifest_of(resources() / "licenses", {"LICENSE.llama.cpp.txt"});
        pins_.cpu_manifest.push_back(licence.front());
    }

    // A catalogue entry for one of the generated tiny GGUF models.
    TextModel serve_tiny_model(const fs::path& file = CLIPWISE_TEST_TINY_GGUF) {
        // The file stem becomes the model id, which gives each generated model its own address and
        // file name, so two of them can be served in one test.
        return serve_model(read_bytes(file), file.stem().string());
    }

    // A catalogue entry for `bytes`, served at /model.gguf.
    TextModel serve_model(const std::string& bytes, const std::string& id = "tiny-test") {
        // The id names the file on the server's side, the request path and the catalogue file
        // name, so models with different ids do not overwrite each other. Serving a second model
        // under the same id replaces the first one's bytes.
        const fs::path file = bed_.dir.path() / (id + ".served");
        write_bytes(file, bytes);
        bed_.server.serve("/" + id + ".gguf", test_support::Reply::from_file(file));
        TextModel model;
        model.model_id = id;
        model.display_name = "Tiny test model";
        model.filename = id + ".gguf";
        model.url = bed_.url("/" + id + ".gguf");
        // Digest and size describe exactly the served bytes. Tests that need a mismatch copy the
        // returned entry and alter one field.
        model.sha256 = net::sha256_hex(bytes);
        model.size_bytes = static_cast<std::int64_t>(bytes.size());
        return model;
    }

    // Finds staging and backup folders in the runtime folder. The match is by prefix because more
    // characters follow the dash. If the runtime folder does not exist, the result is empty.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& name : names_in(runtime())) {
            if (name.starts_with("llama.installing-") || name.starts_with("llama.backup-")) {
                found.push_back(name);
            }
        }
        return found;
    }

    // Declared first, so it is constructed before the server and the pins and destroyed after
    // them.
    test_support::ScopedUserData user_data_;
    test_support::HttpsTestBed bed_;
    RunnerPins pins_;
    // Number of archives written so far. It names the zip files, and the archive refusal test also
    // uses it to form a separate address for each case.
    int archives_ = 0;
};

// Builds bytes that begin with the GGUF marker and have exactly the given size: 1'100'000 gives
// the 4 marker bytes and 1'099'996 fill characters. The size must be at least 4, or the unsigned
// subtraction wraps round. Changing the fill gives another digest at the same size.
std::string model_bytes(std::size_t size, char fill = 'm') {
    return "GGUF" + std::string(size - 4, fill);
}

TEST_F(LocalAiSetupTest, InstallsExactlyTheManifestFilesWithAReceipt) {
    std::vector<std::string> stages;
    const fs::path runner = install_runner(
        [&](const std::string& stage, std::int64_t, std::int64_t) {
            // Progress can be reported many times within one stage, so a stage is recorded only
            // when it differs from the last one. A stage that came back later would be listed
            // again.
            if (stages.empty() || stages.back() != stage)
                stages.push_back(stage);
        },
        {}, "auto", env());
    // The returned path is canonical, so the expected one is resolved too; otherwise a symbolic
    // link in the temporary folder's path would make equal files compare as different.
    EXPECT_EQ(runner, fs::canonical(runtime() / "llama" / "llama-cli"));
    // The order is that of plain character codes: the dot first, then capitals, then small
    // letters. README.md from the archive must not appear.
    EXPECT_EQ(names_in(runtime() / "llama"),
              (std::vector<std::string>{".runner-receipt.json", "LICENSE.llama.cpp.txt",
                                        "libggml.so", "llama-cli"}));
    EXPECT_TRUE(validate_runner_receipt(runtime() / "llama", "cpu", pins_));
    // "auto" without a GPU goes straight to the CPU runner, so no fallback stage is reported.
    EXPECT_EQ(stages, (std::vector<std::string>{"runner", "verify_runner"}));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(fs::exists(runtime() / "downloads" / "llama-b9888.zip.part"));
    EXPECT_FALSE(fs::exists(runtime() / ".llama-cpu-setup.lock"));
}

TEST_F(LocalAiSetupTest, VerifiedPartialArchiveIsUsedWithoutNetwork) {
    const auto archive_url = pins_.cpu_release.archive_url;
    // The archive is already complete in its partial; the server no longer has it.
    const fs::path partial = runtime() / "downloads" / "llama-b9888.zip.part";
    fs::create_directories(partial.parent_path());
    fs::copy_file(bed_.dir.path() / "archive-1.zip", partial);
    // With a 404 in place of the archive, the installation could not succeed by downloading again.
    // The request log is cleared next, so that the final check counts only what the installation
    // itself asked for.
    bed_.server.serve("/runner.zip", test_support::Reply::status_only(404));
    bed_.server.clear_requests();
    install_runner({}, {}, "cpu", env());
    EXPECT_TRUE(bed_.server.requests().empty());
    EXPECT_TRUE(validate_runner_receipt(runtime() / "llama", "cpu", pins_));
}

TEST_F(LocalAiSetupTest, RefusalsBeforeAnyDownload) {
    RunnerPins placed_by_build = pins_;
    placed_by_build.download_supported = false;
    LocalAiEnvironment linux_like = env();
    // The environment holds a pointer to the pins, so the local copy must live until the call has
    // returned.
    linux_like.runner.pins = &placed_by_build;
    EXPECT_EQ(message_of([&] { install_runner({}, {}, "cpu", linux_like); }),
              "The pinned Phase-3 llama.cpp runtime currently supports Windows x64 only.");
    // An explicit "gpu" is refused when there is no GPU; unlike "auto", it does not fall back to
    // the CPU.
    EXPECT_EQ(message_of([&] { install_runner({}, {}, "gpu", env(false)); }),
              "Force GPU is selected, but no compatible NVIDIA GPU/driver is available.");
    // One missing digest is enough to refuse the whole runner, even though the size, the address
    // and the other entries are still filled in.
    pins_.cpu_manifest[0].sha256.clear();
    EXPECT_EQ(message_of([&] { install_runner({}, {}, "cpu", env()); }),
              "The llama.cpp runner cannot be downloaded by this version: its published "
              "checksums are not known yet.");
    // The program's own Windows pins lack the runner digests: nothing is ever fetched for them.
    LocalAiEnvironment windows_pins = env();
    RunnerPins program_pins;
    program_pins.cpu_release = RUNNER_RELEASE;
    program_pins.cpu_manifest = RUNNER_FILE_MANIFEST;
    // Without this the platform refusal tested above could come first, and the missing digests
    // would not be what stops the installation.
    program_pins.download_supported = true;
    windows_pins.runner.pins = &program_pins;
    EXPECT_THROW(install_runner({}, {}, "cpu", windows_pins), net::SetupError);
    // Checked once at the end, so it covers all four refusals: none of them may have reached the
    // server.
    EXPECT_TRUE(bed_.server.requests().empty());
}

TEST_F(LocalAiSetupTest, HostileArchivesNeverWriteOutsideStaging) {
    // A good runner is installed first. Its receipt serves as a witness: if it is unchanged after
    // each refusal, the installed set was not replaced.
    install_runner({}, {}, "cpu", env());
    const std::string installed_receipt = read_bytes(runtime() / "llama" / ".runner-receipt.json");
    // Staging is runtime/llama.installing-XXXXXXXX/extract: three levels up is the runtime folder.
    const fs::path outside = bed_.dir.path() / "evil.txt";
    struct Case {
        const char* what;
        std::vector<TarEntry> extra;
        std::string message;
    };
    std::vector<TarEntry> many;
    // The ordinary archive has 4 entries, the folder, the script, the library and the README, so
    // 497 more make 501.
    for (int i = 0; i < 497; ++i) {
        many.push_back(TarEntry::file("llama-b9888-bin/f" + std::to_string(i), "x"));
    }
    // In the size case the zeros and the 3000-byte library together reach the maximum exactly, and
    // the script and README push the total past it. In the parent folder case the first ".."
    // leaves llama-b9888-bin, the second leaves extract and the third leaves the staging folder,
    // so the file would land in the runtime folder.
    const std::vector<Case> cases = {
        {"parent folder",
         {TarEntry::file("llama-b9888-bin/../../../evil.txt", "x")},
         "Runner archive contains an unsafe path."},
        {"absolute",
         {TarEntry::file(outside.string(), "x")},
         "Runner archive contains an unsafe path."},
        {"drive letter",
         {TarEntry::file("C:/evil.txt", "x")},
         "Runner archive contains an unsafe path."},
        {"backslashes",
         {TarEntry::file("llama-b9888-bin\\..\\..\\..\\evil.txt", "x")},
         "Runner archive contains an unsafe path."},
        {"symbolic link",
         {TarEntry::symlink("llama-b9888-bin/link", outside.string())},
         "Runner archive contains an unsupported symbolic link."},
        {"501 entries", many, "Runner archive contains too many files."},
        {"more than 700 MiB in all",
         {TarEntry::zeros("llama-b9888-bin/big.bin", MAX_RUNNER_ARCHIVE_BYTES - 3000)},
         "Runner archive is unexpectedly large after extraction."},
    };
    // Each archive is the complete valid runner plus the extra entries, so the extras alone can be
    // the cause of the refusal.
    for (const auto& c : cases) {
        auto entries = runner_archive();
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        // The counter is read before serve_runner raises it, so each case gets an address of its
        // own, starting with /hostile-1.zip.
        serve_runner(entries, ("/hostile-" + std::to_string(archives_) + ".zip").c_str());
        EXPECT_EQ(message_of([&] { install_runner({}, {}, "cpu", env()); }), c.message) << c.what;
        EXPECT_FALSE(fs::exists(outside)) << c.what;
        // This is where the parent folder and backslash entries would end up; the absolute path
        // and the link point at the other location.
        EXPECT_FALSE(fs::exists(runtime() / "evil.txt")) << c.what;
        EXPECT_TRUE(leftovers().empty()) << c.what;
        EXPECT_EQ(read_bytes(runtime() / "llama" / ".runner-receipt.json"), installed_receipt)
            << c.what;
        // A refused archive stays in its partial: it is verified, only its content is refused.
        fs::remove(runtime() / "downloads" / "llama-b9888.zip.part");
    }
    // An archive that unpacks without trouble is still refused when the runner program is not in
    // it.
    serve_runner({TarEntry::file("llama-b9888-bin/other", "x")}, "/empty.zip");
    EXPECT_EQ(message_of([&] { install_runner({}, {}, "cpu", env()); }),
              "Runner archive did not contain llama-cli.");
}

TEST_F(LocalAiSetupTest, FailedInstallKeepsThePreviousRunner) {
    install_runner({}, {}, "cpu", env());
    const std::string receipt = read_bytes(runtime() / "llama" / ".runner-receipt.json");
    // The archive's library no longer matches the pinned manifest: the receipt is refused.
    serve_runner(runner_archive(std::string(3000, 'X')), "/changed.zip");
    EXPECT_EQ(message_of([&] { install_runner({}, {}, "cpu", env()); }),
              "Runner files do not match the pinned b9888 manifest.");
    // This script also differs from the pinned one, yet the message names the absent library:
    // required files are looked for before contents are compared with the manifest.
    serve_runner({TarEntry::program("llama-b9888-bin/llama-cli", "#!/bin/sh\n")},
                 "/incomplete.zip");
    EXPECT_EQ(message_of([&] { install_runner({}, {}, "cpu", env()); }),
              "Runner archive is missing required file: libggml.so");
    // Both the receipt and the library are compared, since an unchanged receipt alone would not
    // show that the files beside it were left as they were.
    EXPECT_EQ(read_bytes(runtime() / "llama" / ".runner-receipt.json"), receipt);
    EXPECT_EQ(read_bytes(runtime() / "llama" / "libggml.so"), kLibrary);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(LocalAiSetupTest, SwapRestoresTheOldSetWhenTheNewOneCannotMoveIn) {
    const fs::path target = runtime() / "llama";
    write_bytes(target / "old.txt", "old");
    // The prepared folder does not exist, so the move must fail. Afterwards the old file has to be
    // back under the target and nothing may remain at the backup path.
    EXPECT_THROW(swap_into_place(runtime() / "missing-prepared", target, runtime() / "backup"),
                 fs::filesystem_error);
    EXPECT_EQ(read_bytes(target / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(runtime() / "backup"));

    write_bytes(runtime() / "prepared" / "new.txt", "new");
    swap_into_place(runtime() / "prepared", target, runtime() / "backup");
    // The swap replaces the folder as a whole and does not merge: old.txt is gone, and the backup
    // is removed once the new set is in place.
    EXPECT_EQ(names_in(target), std::vector<std::string>{"new.txt"});
    EXPECT_FALSE(fs::exists(runtime() / "backup"));
}

TEST_F(LocalAiSetupTest, LockRefusesASecondSetup) {
    // The lock names a running process, this one, and the present time, so nothing about it
    // suggests that it was left behind by a setup that ended.
    const std::string lock = json::dump(json::Json{{"pid", static_cast<std::int64_t>(::getpid())},
                                                   {"created", clock::unix_seconds()}});
    write_bytes(runtime() / ".llama-cpu-setup.lock", lock);
    EXPECT_THROW(install_runner({}, {}, "cpu", env()), net::SetupBusyError);
    EXPECT_TRUE(bed_.server.requests().empty());
    // The runner lock has to go, because the second part expects the same error type and must get
    // it from the lock in the model's folder.
    fs::remove(runtime() / ".llama-cpu-setup.lock");

    const TextModel model = serve_model(model_bytes(1'100'000));
    const fs::path folder = model_path(model).parent_path();
    write_bytes(folder / ".local-ai-setup.lock", lock);
    EXPECT_THROW(setup_local_ai(false, {}, {}, model, std::nullopt, "cpu", env()),
                 net::SetupBusyError);
    EXPECT_FALSE(fs::exists(model_path(model)));
    // A setup that was refused must leave the other setup's lock in place.
    EXPECT_TRUE(fs::exists(folder / ".local-ai-setup.lock"));
}

TEST_F(LocalAiSetupTest, ModelDownloadResumesAndCopiesTheNotices) {
    const std::string bytes = model_bytes(1'200'000, 'r');
    const TextModel model = serve_model(bytes);
    const fs::path path = model_path(model);
    // The first 500'000 of 1'200'000 bytes are already there, so the download should ask for the
    // rest with the range "bytes=500000-" and join the two parts.
    write_bytes(path.string() + ".part", bytes.substr(0, 500'000));
    // A receipt left from an earlier file must not vouch for the new one; the download is expected
    // to delete it.
    write_bytes(model_receipt_path(model), "{}");
    bed_.server.clear_requests();

    EXPECT_EQ(download_model(model, {}, {}, std::nullopt, env()), path);
    EXPECT_EQ(read_bytes(path), bytes);
    // This is an ASSERT because the next line reads the first request and must not run on an empty
    // list.
    ASSERT_EQ(bed_.server.requests().size(), 1u);
    EXPECT_EQ(bed_.server.requests()[0].header("range"), "bytes=500000-");
    EXPECT_FALSE(fs::exists(path.string() + ".part"));
    EXPECT_FALSE(fs::exists(model_receipt_path(model)));
    EXPECT_EQ(read_bytes(path.parent_path() / "NOTICE.model.txt"), "Qwen\n");
    EXPECT_EQ(read_bytes(path.parent_path() / "LICENSE.model.txt"), "Apache\n");
    EXPECT_TRUE(verify_model_file(model, true, {}, {}, std::nullopt));

    // A program whose resources lack a notice says so instead of installing the model without
    // its licence.
    fs::remove(resources() / "licenses" / "models" / "QWEN_MODELS_NOTICE.txt");
    // The installed copy is removed as well, so that the last check can tell whether a notice was
    // written. The model is still in place and verified, which shows that the notices are required
    // even when nothing has to be downloaded.
    fs::remove(path.parent_path() / "NOTICE.model.txt");
    // The error type matters here as well as its text, so message_of would not be enough.
    try {
        download_model(model, {}, {}, std::nullopt, env());
        ADD_FAILURE() << "a model was installed without its licence notice";
    } catch (const net::VerificationError& error) {
        EXPECT_STREQ(error.what(),
                     "The licence notice licenses/models/QWEN_MODELS_NOTICE.txt is missing from "
                     "the program's files; reinstall Corvane Clipwise.");
    }
    EXPECT_FALSE(fs::exists(path.parent_path() / "NOTICE.model.txt"));
}

TEST_F(LocalAiSetupTest, ModelDownloadRefusals) {
    const std::string bytes = model_bytes(1'100'000);
    TextModel model = serve_model(bytes);
    // Served bytes that do not match the pinned digest.
    TextModel wrong = model;
    // The digest belongs to other bytes of the same length, so the size agrees and only the hash
    // can reveal the difference. Id and file name are unchanged, which is why the paths of the
    // original entry can be checked below.
    wrong.sha256 = net::sha256_hex(model_bytes(1'100'000, 'w'));
    EXPECT_EQ(message_of([&] { download_model(wrong, {}, {}, std::nullopt, env()); }),
              "Downloaded component SHA-256 did not match the pinned value.");
    EXPECT_FALSE(fs::exists(model_path(model)));
    // The partial must go too: it is complete but wrong, and keeping it would leave nothing useful
    // to resume.
    EXPECT_FALSE(fs::exists(model_path(model).string() + ".part"));

    // Size and digest match what is served, so the missing GGUF marker is the one reason for this
    // refusal.
    const TextModel not_gguf = serve_model(std::string(1'100'000, 'n'), "not-gguf");
    EXPECT_EQ(message_of([&] { download_model(not_gguf, {}, {}, std::nullopt, env()); }),
              "Downloaded model is not a GGUF file.");
    EXPECT_FALSE(fs::exists(model_path(not_gguf)));
    EXPECT_FALSE(fs::exists(model_path(not_gguf).string() + ".part"));

    TextModel unpinned = model;
    unpinned.sha256.clear();
    EXPECT_EQ(message_of([&] { download_model(unpinned, {}, {}, std::nullopt, env()); }),
              "The selected model does not have complete pinned metadata.");

    // A corrupt installed file needs a repair, which downloads it again.
    write_bytes(model_path(model), model_bytes(1'100'000, 'c'));
    // The file has the pinned size and the GGUF marker, so only its hash shows the damage. A plain
    // download reports this and does not replace the file; replacing it is left to repair_model.
    EXPECT_THROW(download_model(model, {}, {}, std::nullopt, env()), net::RepairRequiredError);
    EXPECT_EQ(repair_model(model, {}, {}, std::nullopt, env()), model_path(model));
    EXPECT_EQ(read_bytes(model_path(model)), bytes);
}

// Starts each test with the real runner and a tiny model installed but no smoke test run, so no
// validation receipt exists until the test makes one.
class ModelReceiptTest : public LocalAiSetupTest {
protected:
    void SetUp() override {
        // The base setup must run first, since it provides the resources and pins that
        // serve_real_runner then changes to describe the real runner.
        LocalAiSetupTest::SetUp();
        serve_real_runner();
        install_runner({}, {}, "cpu", env());
        model_ = serve_tiny_model();
        download_model(model_, {}, {}, std::nullopt, env());
        path_ = model_path(model_);
    }
    // Checks the receipt on disk against the current model file and pins. The environment has no
    // GPU, so "auto" means the CPU runner here.
    bool valid(std::string_view mode = "auto") {
        return validation_receipt_valid(model_, std::nullopt, mode, env());
    }
    // Puts new bytes in place under a new file identity with the old modification time.
    void replace_keeping_time(const std::string& bytes) {
        // The time is read before anything is written and set on the new file before the rename,
        // so the path goes from the old file to the new one in one step and shows the same time
        // throughout. Writing over the old file would keep its identity.
        const auto mtime = fs::last_write_time(path_);
        write_bytes(path_.string() + ".new", bytes);
        fs::last_write_time(path_.string() + ".new", mtime);
        fs::rename(path_.string() + ".new", path_);
    }
    TextModel model_;
    fs::path path_;
};

TEST_F(ModelReceiptTest, SmokeTestWritesTheReceiptThatValidates) {
    // A verified download and an installed runner are not enough; the receipt comes from a
    // successful smoke test.
    EXPECT_FALSE(valid());
    const fs::path receipt_path = run_smoke_test(model_, {}, {}, std::nullopt, "auto", env());
    EXPECT_EQ(receipt_path, path_.parent_path() / ".validation-receipt.json");
    EXPECT_FALSE(fs::exists(path_.parent_path() / ".validation-receipt.tmp"));
    const json::Json receipt = json::read_object_file(receipt_path);
    EXPECT_EQ(receipt["schema"], 3);
    EXPECT_EQ(receipt["smoke_version"], "smoke-1");
    EXPECT_EQ(receipt["model_size"], model_.size_bytes);
    EXPECT_EQ(receipt["runners"]["cpu"]["runner_tag"], pins_.tag);
    EXPECT_EQ(receipt["runners"]["cpu"]["runner_fingerprint"],
              runner_manifest_fingerprint("cpu", pins_));
    EXPECT_TRUE(valid());
    EXPECT_TRUE(valid("cpu"));
    EXPECT_FALSE(valid("gpu"));
    // The model's speed on this computer, as the runner measured it, kept for time limits.
    const auto speed = measured_runner_speed(model_, "cpu", path_);
    // The value is dereferenced below, so the test must stop here if there is none.
    ASSERT_TRUE(speed.has_value());
    EXPECT_EQ(receipt["runners"]["cpu"]["prompt_tokens_per_second"],
              speed->prompt_tokens_per_second);
    EXPECT_EQ(receipt["runners"]["cpu"]["answer_tokens_per_second"],
              speed->answer_tokens_per_second);
    EXPECT_GT(speed->prompt_tokens_per_second, 0.0);
    EXPECT_GT(speed->answer_tokens_per_second, 0.0);
    EXPECT_FALSE(measured_runner_speed(model_, "gpu", path_).has_value());
}

TEST_F(ModelReceiptTest, HashRecordRehashesOnlyWhenTheFileStateChanges) {
    run_smoke_test(model_, {}, {}, std::nullopt, "cpu", env());
    // Hashes were already computed during setup and the smoke test, so the later checks compare
    // against this starting count and not against zero.
    const auto hashed = model_hashes_computed();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(valid());
    }
    EXPECT_EQ(model_hashes_computed(), hashed);

    // The same bytes under a new identity: hashed once more, still valid.
    replace_keeping_time(read_bytes(path_));
    EXPECT_TRUE(valid());
    EXPECT_EQ(model_hashes_computed(), hashed + 1);
    EXPECT_TRUE(valid());
    EXPECT_EQ(model_hashes_computed(), hashed + 1);

    // One changed byte, same size and time: the digest no longer matches.
    const std::string original = read_bytes(path_);
    std::string bytes = original;
    // Flipping bits with a nonzero mask is certain to change the byte, whatever its value, and the
    // length stays the same.
    bytes[bytes.size() / 2] ^= 0x55;
    replace_keeping_time(bytes);
    EXPECT_FALSE(valid());
    EXPECT_EQ(model_hashes_computed(), hashed + 2);

    // Touching the file invalidates the receipt without hashing.
    replace_keeping_time(original);
    // The original bytes return under yet another identity with the time the receipt recorded, so
    // validity comes back without a new smoke test. This shows that the failure after the next
    // line is due to the time alone.
    EXPECT_TRUE(valid());
    fs::last_write_time(path_, fs::last_write_time(path_) + std::chrono::seconds(5));
    EXPECT_FALSE(valid());
}

TEST_F(ModelReceiptTest, ReceiptFieldsAndEarlierSchemas) {
    run_smoke_test(model_, {}, {}, std::nullopt, "cpu", env());
    const json::Json good = json::read_object_file(model_receipt_path(model_));
    const json::Json cpu_entry = good["runners"]["cpu"];
    // Builds the earlier receipt shape, in which the runner's tag and fingerprint stand at the top
    // level instead of under "runners" with one entry per runner type.
    json::Json flat = good;
    flat.erase("runners");
    flat["schema"] = 2;
    flat["runner_tag"] = cpu_entry["runner_tag"];
    flat["runner_fingerprint"] = cpu_entry["runner_fingerprint"];
    flat["runner_type"] = "cpu";

    struct Case {
        const char* what;
        json::Json receipt;
        bool valid;
    };
    // The receipt is taken by value, so each case alters its own copy and good and flat stay
    // intact for the next ones.
    auto changed = [](json::Json receipt, const std::function<void(json::Json&)>& change) {
        change(receipt);
        return receipt;
    };
    // Most cases change one thing in a receipt that is otherwise accepted, so a wrong result
    // points at that field. The flat shape passes as schema 1 or 2 and counts as a CPU receipt
    // when its type is absent.
    const std::vector<Case> cases = {
        {"schema 3", good, true},
        {"schema 2, flat, cpu", flat, true},
        {"schema 2 without type", changed(flat, [](auto& r) { r.erase("runner_type"); }), true},
        {"schema 1", changed(flat, [](auto& r) { r["schema"] = 1; }), true},
        {"schema 2 for gpu", changed(flat, [](auto& r) { r["runner_type"] = "gpu"; }), false},
        {"schema 4", changed(good, [](auto& r) { r["schema"] = 4; }), false},
        {"other smoke", changed(good, [](auto& r) { r["smoke_version"] = "smoke-0"; }), false},
        {"other model", changed(good, [](auto& r) { r["model_id"] = "qwen3-4b"; }), false},
        {"other digest", changed(good, [](auto& r) { r["model_sha256"] = std::string(64, 'e'); }),
         false},
        {"other size", changed(good, [&](auto& r) { r["model_size"] = model_.size_bytes - 1; }),
         false},
        {"other time", changed(good, [](auto& r) { r["model_mtime_ns"] = 1; }), false},
        {"other tag", changed(good, [](auto& r) { r["runners"]["cpu"]["runner_tag"] = "b1"; }),
         false},
        {"other runner",
         changed(good, [](auto& r) { r["runners"]["cpu"]["runner_fingerprint"] = "0"; }), false},
        {"gpu entry only",
         changed(good,
                 [](auto& r) {
                     // The right side copies the CPU entry into a new object before the assignment
                     // replaces "runners". The result holds a GPU entry only, which cannot vouch
                     // for the CPU runner in use.
                     r["runners"] = {{"gpu", r["runners"]["cpu"]}};
                 }),
         false},
        {"not an object", json::Json::array(), false},
    };
    // The model file and runner stay the same throughout; only the receipt is rewritten, so it
    // alone decides each result.
    for (const auto& c : cases) {
        write_bytes(model_receipt_path(model_), json::dump(c.receipt));
        EXPECT_EQ(valid(), c.valid) << c.what;
    }
}

TEST_F(ModelReceiptTest, SmokeTestKeepsOtherRunnerEntriesUntilARepair) {
    run_smoke_test(model_, {}, {}, std::nullopt, "cpu", env());
    json::Json receipt = json::read_object_file(model_receipt_path(model_));
    // A copied entry is enough here, because the test asks only whether the GPU entry is kept, not
    // whether it would validate.
    receipt["runners"]["gpu"] = receipt["runners"]["cpu"];
    write_bytes(model_receipt_path(model_), json::dump(receipt));

    setup_local_ai(false, {}, {}, model_, std::nullopt, "cpu", env());
    receipt = json::read_object_file(model_receipt_path(model_));
    EXPECT_TRUE(receipt["runners"].contains("gpu"));
    EXPECT_TRUE(receipt["runners"].contains("cpu"));

    // The first argument asks for a repair. The receipt is then started afresh and holds just the
    // runner tested in this run, so the GPU entry disappears.
    setup_local_ai(true, {}, {}, model_, std::nullopt, "cpu", env());
    receipt = json::read_object_file(model_receipt_path(model_));
    EXPECT_FALSE(receipt["runners"].contains("gpu"));
    EXPECT_TRUE(valid("cpu"));
}

TEST_F(ModelReceiptTest, SmokeTestRefusals) {
    // A model that answers something else.
    const TextModel chatty = serve_tiny_model(CLIPWISE_TEST_TINY_CHATTY_GGUF);
    download_model(chatty, {}, {}, std::nullopt, env());
    EXPECT_EQ(message_of([&] { run_smoke_test(chatty, {}, {}, std::nullopt, "cpu", env()); }),
              "Local AI smoke test returned an unexpected response.");
    EXPECT_FALSE(fs::exists(model_receipt_path(chatty)));

    // The length equals the pinned size, so a check of the size alone would let this file through;
    // the smoke test has to hash it before running it.
    write_bytes(path_, std::string(static_cast<std::size_t>(model_.size_bytes), 'x'));
    EXPECT_EQ(message_of([&] { run_smoke_test(model_, {}, {}, std::nullopt, "cpu", env()); }),
              "The model failed full verification before the smoke test.");
    // The model is made good again first, so that the next refusal can come only from the missing
    // runner receipt.
    repair_model(model_, {}, {}, std::nullopt, env());
    fs::remove(runtime() / "llama" / ".runner-receipt.json");
    EXPECT_EQ(message_of([&] { run_smoke_test(model_, {}, {}, std::nullopt, "cpu", env()); }),
              "The llama.cpp runner is not validated.");
}

TEST_F(LocalAiSetupTest, WholeSetupFallsBackToCpuWhenTheGpuRunnerFails) {
    serve_real_runner();
    const TextModel model = serve_tiny_model();
    // Neither GPU address is served, so fetching the GPU runner must fail and "auto" has to go on
    // with the CPU runner.
    pins_.gpu_release.archive_url = bed_.url("/missing-gpu.zip");
    pins_.gpu_release.archive_size = 1000;
    pins_.cuda_runtime_release.archive_url = bed_.url("/missing-cudart.zip");
    pins_.cuda_runtime_release.archive_size = 1000;
    pins_.gpu_manifest = pins_.cpu_manifest;
    for (auto& entry : pins_.gpu_manifest) {
        entry.size += 1;  // a different set, never fetched
    }
    std::vector<std::string> stages;
    setup_local_ai(
        false,
        [&](const std::string& stage, std::int64_t, std::int64_t) {
            if (stages.empty() || stages.back() != stage)
                stages.push_back(stage);
        },
        {}, model, std::nullopt, "auto", env(true));
    // The fallback comes first in the list: the failed GPU attempt reports no stage of its own
    // before it, and the CPU installation then goes through its usual stages.
    EXPECT_EQ(stages, (std::vector<std::string>{"gpu_fallback_cpu", "runner", "verify_runner",
                                                "model", "verify_model", "smoke"}));
    EXPECT_TRUE(validation_receipt_valid(model, std::nullopt, "cpu", env(true)));
    EXPECT_FALSE(fs::exists(runtime() / "llama-cuda12"));
}

TEST_F(LocalAiSetupTest, StatesFollowWhatIsOnDisk) {
    serve_real_runner();
    const TextModel model = serve_tiny_model();
    // Both lambdas read the disk again on each call, because the test changes the files between
    // checks. They give two views of one situation: a model without a runner is "missing_runner"
    // in the report but "detected" in the status.
    auto state = [&] { return component_report(model, "auto", env()).state; };
    auto status = [&] { return resolve_status(model, "auto", env()); };

    EXPECT_EQ(state(), "not_installed");
    EXPECT_EQ(status().state, "not_installed");
    EXPECT_EQ(status().detail, "Model not downloaded.");

    download_model(model, {}, {}, std::nullopt, env());
    EXPECT_EQ(state(), "missing_runner");
    EXPECT_EQ(status().state, "detected");
    EXPECT_EQ(status().detail, "Model present but no validated runner is available.");
    EXPECT_FALSE(status().runner_available);

    // The model is taken away before the runner is installed, so that the state with a runner but
    // no model can be seen by itself.
    fs::remove(model_path(model));
    install_runner({}, {}, "cpu", env());
    EXPECT_EQ(state(), "missing_model");

    download_model(model, {}, {}, std::nullopt, env());
    EXPECT_EQ(state(), "validation_required");
    EXPECT_EQ(status().detail, "Model and selected runner require a real local smoke test.");
    EXPECT_TRUE(status().runner_available);

    // The smoke test is the single step between "validation_required" and "ready"; no other file
    // changes in between.
    run_smoke_test(model, {}, {}, std::nullopt, "auto", env());
    const LocalAiComponentReport report = component_report(model, "auto", env());
    EXPECT_EQ(report.state, "ready");
    EXPECT_EQ(report.model_path, fs::canonical(model_path(model)).string());
    EXPECT_EQ(report.runner_path, fs::canonical(runtime() / "llama" / "llama-cli").string());
    EXPECT_TRUE(report.model_present && report.runner_present);
    EXPECT_EQ(report.device, "CPU");
    EXPECT_EQ(report.gpu_status, "not_available");
    EXPECT_EQ(report.runner_type, "cpu_only");
    EXPECT_EQ(status().state, "ready");
    EXPECT_EQ(status().detail, "Runner and model passed the selected-device smoke test.");

    // A runner whose folder no longer validates still counts as present: a repair is offered.
    fs::remove(runtime() / "llama" / ".runner-receipt.json");
    EXPECT_EQ(state(), "validation_required");
    EXPECT_EQ(component_report(model, "auto", env()).runner_path,
              fs::canonical(runtime() / "llama" / "llama-cli").string());

    // The size is right but the contents are not a GGUF model. The runner's receipt is still
    // missing at this point, so the result also shows that an invalid model is reported ahead of a
    // runner that needs validation.
    write_bytes(model_path(model), std::string(static_cast<std::size_t>(model.size_bytes), 'n'));
    EXPECT_EQ(state(), "invalid_model");
    EXPECT_EQ(status().state, "invalid");
    EXPECT_EQ(status().detail, "Model file is invalid or incomplete.");
}

TEST_F(LocalAiSetupTest, RemovingAModel) {
    const TextModel model = serve_model(model_bytes(1'100'000));
    const fs::path path = model_path(model);
    // Nothing installed: the receipt still goes, and the result is true.
    write_bytes(model_receipt_path(model), "{}");
    EXPECT_TRUE(remove_model(model));
    EXPECT_FALSE(fs::exists(model_receipt_path(model)));

    download_model(model, {}, {}, std::nullopt, env());
    EXPECT_TRUE(remove_model(model));
    EXPECT_FALSE(fs::exists(path));
    // The licence texts stay behind, and because of them the folder stays too.
    EXPECT_EQ(names_in(path.parent_path()),
              (std::vector<std::string>{"LICENSE.model.txt", "NOTICE.model.txt"}));
    fs::remove(path.parent_path() / "LICENSE.model.txt");
    fs::remove(path.parent_path() / "NOTICE.model.txt");
    // With the notices gone, the model is the last file in the folder, so removing it should take
    // the folder away as well. One byte is enough, since removal does not ask for a valid model.
    write_bytes(path, "x");
    EXPECT_TRUE(remove_model(model));
    EXPECT_FALSE(fs::exists(path.parent_path()));

    TextModel escaping = model;
    // This id makes the model's path climb two folders up, out of the place where models are kept.
    // The file is really created there, so its survival shows that remove_model refused and did
    // not merely find nothing.
    escaping.model_id = "../..";
    escaping.filename = "kept.gguf";
    write_bytes(model_path(escaping), "x");
    EXPECT_FALSE(remove_model(escaping));
    EXPECT_TRUE(fs::exists(model_path(escaping)));
}

}  // namespace
}  // namespace clipwise::generation
