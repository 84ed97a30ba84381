/*
 * Extracts named members from small tar.bz2 archives built for each case, then compares the files
 * left on disk and the error message with what is expected. The fixture gives each test a fresh
 * temporary folder with the archive beside work/staging. wanted() ties member names to sizes,
 * digests and target paths, and failure() turns an extraction into a string, so tables can hold
 * success and errors alike. Because the archive lies outside work, a listing of work shows just
 * the staging folder and what extraction added.
 */
#include "core/speech/archive_members.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/net/file_digest.h"
#include "test_support/tar_builder.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech {
namespace {

namespace ts = test_support;

const std::string kModelName = "sherpa-onnx-pyannote-segmentation-3-0/model.int8.onnx";
const std::string kLicenseName = "sherpa-onnx-pyannote-segmentation-3-0/LICENSE";
const std::string kModel = "model bytes that stand in for the segmentation network";
const std::string kLicense = "MIT License, as a test stands it in";

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Extraction runs in work/staging; anything written anywhere else below work is a fault.
class ArchiveMembers : public ::testing::Test {
protected:
    void SetUp() override {
        staging_ = dir_.path() / "work" / "staging";
        std::filesystem::create_directories(staging_);
        archive_ = dir_.path() / "archive.tar.bz2";
    }

    // Sizes and digests are computed from kModel and kLicense, so an archive holding those exact
    // bytes passes and one changed byte does not. The target file names differ from the member
    // names (model.int8.onnx becomes segmentation.int8.onnx), which shows that the output path
    // comes from this list and not from the archive.
    std::vector<ArchiveMember> wanted() const {
        return {{kModelName, static_cast<std::int64_t>(kModel.size()), net::sha256_hex(kModel),
                 staging_ / "segmentation.int8.onnx"},
                {kLicenseName, static_cast<std::int64_t>(kLicense.size()),
                 net::sha256_hex(kLicense), staging_ / "LICENSE.pyannote-segmentation.txt"}};
    }

    // The message extraction of `entries` fails with.
    std::string failure(const std::vector<ts::TarEntry>& entries) {
        // Each call writes to the same archive path, so in a loop over cases the archive read is
        // the one of the current case.
        ts::write_tar_bz2(archive_, entries);
        try {
            extract_verified_members(archive_, wanted());
        } catch (const Error& error) {
            return error.what();
        }
        // Marks success with a text that is no error message, so a table can expect it like any
        // other outcome.
        return "(extracted)";
    }

    ts::TempDir dir_;
    std::filesystem::path staging_;
    std::filesystem::path archive_;
};

TEST_F(ArchiveMembers, WritesOnlyTheTwoNamedMembersToTheirTargets) {
    // The directory, README.md and model.onnx are not in wanted(); they must be skipped without an
    // error, even though they share the folder of the two wanted members.
    ts::write_tar_bz2(
        archive_, {ts::TarEntry::directory("sherpa-onnx-pyannote-segmentation-3-0"),
                   ts::TarEntry::file("sherpa-onnx-pyannote-segmentation-3-0/README.md", "read me"),
                   ts::TarEntry::file(kModelName, kModel),
                   ts::TarEntry::file("sherpa-onnx-pyannote-segmentation-3-0/model.onnx", "fp32"),
                   ts::TarEntry::file(kLicenseName, kLicense)});
    extract_verified_members(archive_, wanted());
    // Listing work instead of staging also catches a file written beside the staging folder.
    EXPECT_EQ(ts::list_tree(dir_.path() / "work"),
              (std::vector<std::string>{"staging", "staging/LICENSE.pyannote-segmentation.txt",
                                        "staging/segmentation.int8.onnx"}));
    EXPECT_EQ(read(staging_ / "segmentation.int8.onnx"), kModel);
    EXPECT_EQ(read(staging_ / "LICENSE.pyannote-segmentation.txt"), kLicense);
}

TEST_F(ArchiveMembers, EachFaultHasItsMessage) {
    // Shared by two cases. The directory case has no LICENSE either, yet expects this message, so
    // a member with the wanted name counts as found and its size is judged before absent members
    // are reported.
    const std::string size = "Diarization archive member has an unexpected size.";
    const std::vector<ts::ArchiveCase> cases{
        {"no LICENSE member",
         {ts::TarEntry::file(kModelName, kModel)},
         "Diarization archive is missing " + kLicenseName + "."},
        {"no model member",
         {ts::TarEntry::file(kLicenseName, kLicense)},
         "Diarization archive is missing " + kModelName + "."},
        {"a member of another size",
         {ts::TarEntry::file(kModelName, kModel + "!"), ts::TarEntry::file(kLicenseName, kLicense)},
         size},
        {"a member of the right size and other bytes",
         {ts::TarEntry::file(kModelName, std::string(kModel.size(), 'x')),
          ts::TarEntry::file(kLicenseName, kLicense)},
         "Extracted diarization model failed SHA-256 verification."},
        {"a directory under the member's name", {ts::TarEntry::directory(kModelName)}, size},
    };
    // Staging is not emptied between cases, so the check after the loop sees what the whole run
    // left at the model's target. The case with 'x' bytes has exactly kModel.size() of them, which
    // gets it past the size check and leaves the digest to refuse it.
    for (const auto& test : cases) {
        EXPECT_EQ(failure(test.entries), test.expected) << test.name;
    }
    // A digest mismatch deletes what it wrote.
    EXPECT_FALSE(std::filesystem::exists(staging_ / "segmentation.int8.onnx"));
}

TEST_F(ArchiveMembers, HostileArchivesWriteNothingOutsideTheStagingFolder) {
    // Used as the link target of the symbolic link case. Writing through that link would create
    // this file, so its absence shows the link was not followed.
    const auto outside = dir_.path() / "outside-target";
    const std::string absolute = (dir_.path() / "absolute-target").string();
    const std::string size = "Diarization archive member has an unexpected size.";
    // The first case expects success: names nobody asked for are passed over, not refused. The
    // link cases and the 8 MiB member do use the model's name, so they are measured against the
    // wanted size and fail there.
    const std::vector<ts::ArchiveCase> cases{
        {"absolute and climbing names beside the members",
         {ts::TarEntry::file(absolute, "evil"), ts::TarEntry::file("../outside-target", "evil"),
          ts::TarEntry::file("sherpa-onnx-pyannote-segmentation-3-0/../../outside-target", "evil"),
          ts::TarEntry::file(kModelName, kModel), ts::TarEntry::file(kLicenseName, kLicense)},
         "(extracted)"},
        {"the model as a symbolic link",
         {ts::TarEntry::symlink(kModelName, outside.string()),
          ts::TarEntry::file(kLicenseName, kLicense)},
         size},
        {"the model as a hard link",
         {ts::TarEntry::file(kLicenseName, kLicense),
          ts::TarEntry::hardlink(kModelName, kLicenseName)},
         size},
        {"a huge member under the model's name",
         {ts::TarEntry::file(kModelName, std::string(8 * 1024 * 1024, '\0')),
          ts::TarEntry::file(kLicenseName, kLicense)},
         size},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(failure(test.entries), test.expected) << test.name;
        EXPECT_FALSE(std::filesystem::exists(outside)) << test.name;
        EXPECT_FALSE(std::filesystem::exists(absolute)) << test.name;
        // Catches the climbing names. Resolved from work/staging, ../outside-target is
        // work/outside-target, which is a different path from outside above. Searching with rfind
        // from position 0 tests for the prefix "staging/".
        for (const auto& path : ts::list_tree(dir_.path() / "work")) {
            EXPECT_TRUE(path == "staging" || path.rfind("staging/", 0) == 0) << path;
        }
        // Either target may be absent, since an archive can fail after one member has been
        // written; what matters is that no other name appears.
        for (const auto& path : ts::list_tree(staging_)) {
            EXPECT_TRUE(path == "segmentation.int8.onnx" ||
                        path == "LICENSE.pyannote-segmentation.txt")
                << test.name << ": " << path;
            // is_symlink looks at the entry itself and does not follow it, so even a link whose
            // target is absent would be noticed.
            EXPECT_FALSE(std::filesystem::is_symlink(staging_ / path)) << path;
        }
        // Starts the next case with an empty folder, so that a file left by this one cannot be
        // taken for its result.
        std::filesystem::remove_all(staging_);
        std::filesystem::create_directories(staging_);
    }
}

TEST_F(ArchiveMembers, AnythingButAReadableBzip2TarIsUnreadable) {
    const std::string unreadable = "Could not read the diarization archive.";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // extraction opens the file.
    std::ofstream(archive_) << "plain text, no archive";
    EXPECT_THROW(extract_verified_members(archive_, wanted()), ArchiveMemberError);

    ts::write_tar_bz2(archive_, {ts::TarEntry::file(kModelName, kModel),
                                 ts::TarEntry::file(kLicenseName, kLicense)});
    const std::string whole = read(archive_);
    // The first 40 bytes keep the bzip2 signature, so this file begins like a real archive and
    // then ends too soon, unlike the plain text above.
    std::ofstream(archive_, std::ios::binary | std::ios::trunc) << whole.substr(0, 40);
    try {
        extract_verified_members(archive_, wanted());
        FAIL() << "a truncated archive was extracted";
    } catch (const ArchiveMemberError& error) {
        EXPECT_EQ(std::string(error.what()), unreadable);
    }
    // Covers both attempts: neither the plain text nor the cut archive may leave anything behind.
    EXPECT_EQ(ts::list_tree(staging_), std::vector<std::string>{});
}

}  // namespace
}  // namespace clipwise::speech
