/*
 * Follows an update from decision to launch: get_update_status turns a configuration into an
 * offered or forced update, download_installer fetches and verifies the file, and launch_installer
 * hands it to an opener. The download fixture runs a local HTTPS server, signs configurations with
 * a test key, and keeps the host list, trust and public key in one UpdatePolicy that tests alter
 * to provoke refusals. Address, digest format and signature must be settled before a connection is
 * made; the file's own SHA-256 is compared afterwards. Refusals share the UpdateError type, so
 * they are told apart by their exact messages.
 */
#include "core/net/update_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/net/app_identity.h"
#include "core/net/file_digest.h"
#include "core/net/remote_config.h"
#include "test_support/https_test_bed.h"
#include "test_support/signing_key.h"
#include "test_support/temp_dir.h"

namespace clipwise::net {
namespace {

using namespace std::chrono_literals;
using json::Json;
using test_support::HttpsTestBed;
using test_support::Reply;

Json parse(const char* text) {
    return json::parse(text).value();
}

// An installer of a few blocks, so that progress is reported more than once.
std::string make_installer() {
    // Three full blocks and 777 bytes make a short fourth one, so the download has to handle a
    // partial last read and can report progress at least four times.
    std::string bytes(3 * INSTALLER_BLOCK_SIZE + 777, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Gives repeatable bytes that differ from their neighbours: index 0 yields 7, index 1
        // yields 138, and index 2 yields 269 % 251 = 18. The pattern repeats every 251 bytes, so
        // dropping or shifting a few bytes changes the content.
        bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    }
    return bytes;
}

// An unreadable file yields a marker text that matches no expected content, so the comparison
// fails with a readable value.
std::string read_bytes(const std::filesystem::path& path) {
    return json::read_text_file(path).value_or("<missing>");
}

// Waits for a file that another process writes, with a limit that only catches hangs.
bool wait_for_file(const std::filesystem::path& path) {
    // A steady clock keeps the limit correct even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Existence is not enough, because the shell creates the redirected file empty before
        // printf fills it. The order matters too: file_size throws for a file that is not there.
        if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(UpdateRule, DecidesOfferedAndForcedUpdatesFromTheConfiguration) {
    struct Case {
        const char* name;
        const char* config;
        bool up_to_date;
        bool optional;
        bool forced;
    };
    // An update is offered when the installed 0.9.0 is older than latest_version, and forced when
    // it is also older than the minimum and force_update is the boolean true. With latest 0.9.1
    // and minimum 0.9.0 the flag has no effect, since 0.9.0 is not below the minimum. A forced
    // update is still marked optional as well, so callers must look at forced_update first.
    for (const Case& c : {
             Case{"newer release above the minimum offers without forcing",
                  R"({"latest_version":"0.9.1","minimum_required_version":"0.9.0",)"
                  R"("force_update":true})",
                  false, true, false},
             Case{"below the minimum without force",
                  R"({"latest_version":"1.0.0",)"
                  R"("minimum_required_version":"1.0.0","force_update":false})",
                  false, true, false},
             Case{"below the minimum with force",
                  R"({"latest_version":"1.0.0",)"
                  R"("minimum_required_version":"1.0.0","force_update":true})",
                  false, true, true},
             Case{"force as text does not force",
                  R"({"latest_version":"1.0.0",)"
                  R"("minimum_required_version":"1.0.0","force_update":"true"})",
                  false, true, false},
             Case{"newer installation",
                  R"({"latest_version":"0.8.0",)"
                  R"("minimum_required_version":"0.8.0","force_update":true})",
                  true, false, false},
             Case{"missing versions mean the installed one", R"({"force_update":true})", true,
                  false, false},
         }) {
        SCOPED_TRACE(c.name);
        const UpdateStatus status = get_update_status(parse(c.config));
        EXPECT_EQ(status.installed, APP_VERSION);
        EXPECT_EQ(status.up_to_date, c.up_to_date);
        EXPECT_EQ(status.optional_update, c.optional);
        EXPECT_EQ(status.forced_update, c.forced);
    }
}

TEST(UpdateRule, BuiltInDefaultsNeverOfferOrForce) {
    const UpdateStatus status = get_update_status(DEFAULT_CONFIG());
    EXPECT_TRUE(status.up_to_date);
    EXPECT_FALSE(status.optional_update);
    EXPECT_FALSE(status.forced_update);
    EXPECT_EQ(status.latest, "0.9.0");
    EXPECT_EQ(status.minimum_required, "0.9.0");
    EXPECT_EQ(status.download_url, default_download_url());
    EXPECT_EQ(status.release_notes.size(), 4U);

    // Missing fields are not borrowed from the defaults: a null digest and an absent address both
    // come out empty, and absent notes give an empty list.
    const UpdateStatus bare = get_update_status(parse(R"({"sha256":null})"));
    EXPECT_EQ(bare.sha256, "");
    EXPECT_EQ(bare.download_url, "");
    EXPECT_TRUE(bare.release_notes.empty());
}

TEST(UpdateRelease, MessageAndInstallerNames) {
    // The signed text is version, address and digest joined by bars. The digest is trimmed and
    // lowercased first, so " ABCdef \n" and "abcdef" sign the same.
    EXPECT_EQ(release_message(parse(R"({"latest_version":"1.2.0",)"
                                    R"("download_url":"https://h/a.exe","sha256":" ABCdef \n"})")),
              "1.2.0|https://h/a.exe|abcdef");
    // Nested release metadata is flattened before the message is built. A missing version leaves
    // its field empty but keeps the bar, so the other fields do not shift.
    EXPECT_EQ(release_message(parse(R"({"downloads":{"windows_installer_url":"https://h/b.exe"},)"
                                    R"("sha256":{"windows_installer":"FF"}})")),
              "|https://h/b.exe|ff");

    struct Case {
        const char* url;
        const char* name;
    };
    // The name is the last part of the address. An empty part, a dot entry or a name with a
    // backslash, which Windows reads as a separator, gives way to the default, since joined to a
    // directory it would not name a file directly inside it.
    for (const Case& c : {Case{"https://h/clipwise/Setup_1.exe", "Setup_1.exe"},
                          Case{"https://h/clipwise/", DEFAULT_INSTALLER_NAME},
                          Case{"https://h/..", DEFAULT_INSTALLER_NAME},
                          Case{"https://h/a\\b.exe", DEFAULT_INSTALLER_NAME},
                          Case{"https://h/.", DEFAULT_INSTALLER_NAME}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(installer_file_name(c.url), c.name);
    }
}

// Holds what a successful download needs: a served installer, its digest and a policy that matches
// both. Each test spoils one part and checks the refusal.
class InstallerDownload : public ::testing::Test {
protected:
    InstallerDownload() : installer(make_installer()), digest(sha256_hex(installer)) {
        policy.hosts = HttpsTestBed::approval();
        policy.trust = bed.trust;
        policy.public_key_b64 = release_key.public_key_b64();
        policy.timeout = 10s;
        bed.server.serve("/clipwise/Setup.exe", Reply::bytes(installer));
    }

    // Signed with the release key, as a real release is.
    Json config(const std::string& url, const std::string& sha) const {
        Json c = Json::object();
        c["latest_version"] = "1.0.0";
        c["download_url"] = url;
        c["sha256"] = sha;
        // Signed last, because the message covers the three fields set above; changing any of them
        // afterwards makes the signature invalid.
        c["signature"] = release_key.sign_b64(release_message(c));
        return c;
    }
    Json good_config() const { return config(bed.url("/clipwise/Setup.exe"), digest); }

    // Turns the outcome into text so that tables can compare it. An exception other than
    // UpdateError gets a prefix and a success reads "no error", so neither can pass for an
    // expected refusal.
    std::string failure(const Json& c) {
        try {
            download_installer(c, {}, policy);
        } catch (const UpdateError& error) {
            return error.what();
        } catch (const std::exception& error) {
            return std::string("wrong kind of error: ") + error.what();
        }
        return "no error";
    }

    test_support::ScopedUserData user_data;
    HttpsTestBed bed;
    // Each key object must hold a different key pair, as the test with a second signer depends on
    // it.
    const test_support::Ed25519TestKey release_key;
    // Has to stay declared before digest: members are initialised in declaration order, and the
    // constructor hashes this string to set digest.
    std::string installer;
    std::string digest;
    UpdatePolicy policy;
};

TEST_F(InstallerDownload, RefusesBadSourcesAndDigestsBeforeAnyConnection) {
    // One hex digit short, while the next value has the full 64 characters but starts with one
    // that is not hexadecimal. Length and alphabet are thus tested separately.
    std::string digest63 = digest.substr(0, 63);
    std::string digest_g = "g" + digest.substr(1);
    struct Case {
        const char* name;
        Json config;
        std::string message;
    };
    // These configurations are signed correctly for their own fields, so the refusal must come
    // from the address or the digest. A digest of spaces counts as absent, not as malformed.
    for (const Case& c : {
             Case{"no address", config("", digest),
                  "No download URL is configured for this update."},
             Case{"plain http",
                  config("http://localhost:" + std::to_string(bed.server.port()) +
                             "/clipwise/Setup.exe",
                         digest),
                  "Update source must use HTTPS. Aborted for safety."},
             Case{"host outside the list",
                  config(bed.server.url("/clipwise/Setup.exe", "127.0.0.1"), digest),
                  "Update host '127.0.0.1' is not on the trusted list. Aborted for safety."},
             Case{"no digest", config(bed.url("/clipwise/Setup.exe"), "  "),
                  "Update has no SHA-256 checksum. Aborted for safety."},
             Case{"digest of 63 characters", config(bed.url("/clipwise/Setup.exe"), digest63),
                  "Update SHA-256 checksum is malformed. Aborted for safety."},
             Case{"digest with a g", config(bed.url("/clipwise/Setup.exe"), digest_g),
                  "Update SHA-256 checksum is malformed. Aborted for safety."},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.config), c.message);
    }
    EXPECT_TRUE(bed.server.requests().empty());
    const auto temp = user_data.path() / "temp";
    // The directory may not have been created at all, and is_empty would throw on a missing path,
    // so existence is tested first.
    EXPECT_TRUE(!std::filesystem::exists(temp) || std::filesystem::is_empty(temp));
}

TEST_F(InstallerDownload, SignatureIsCheckedBeforeAnyConnection) {
    const test_support::Ed25519TestKey other_key;

    Json unsigned_config = good_config();
    unsigned_config.erase("signature");
    Json wrong_message = good_config();
    // The right key signs version 1.0.1 while the configuration says 1.0.0, so a genuine signature
    // for one release cannot be carried over to another.
    wrong_message["signature"] =
        release_key.sign_b64("1.0.1|" + bed.url("/clipwise/Setup.exe") + "|" + digest);
    Json foreign = good_config();
    foreign["signature"] = other_key.sign_b64(release_message(foreign));
    Json not_base64 = good_config();
    not_base64["signature"] = "%%%not-base64%%%";
    Json blank = good_config();
    // Whitespace alone is treated as no signature, which gives a different message from an invalid
    // one.
    blank["signature"] = "   ";
    struct Case {
        const char* name;
        // Refers to the named objects above, which must outlive the loop.
        const Json& config;
        const char* message;
    };
    for (const Case& c : {
             Case{"no signature", unsigned_config,
                  "Update metadata is not signed. Aborted for safety."},
             Case{"blank signature", blank, "Update metadata is not signed. Aborted for safety."},
             Case{"signature over another message", wrong_message,
                  "Update signature is invalid. Aborted for safety."},
             Case{"signature by another key", foreign,
                  "Update signature is invalid. Aborted for safety."},
             Case{"signature that is not Base64", not_base64,
                  "Update signature is invalid. Aborted for safety."},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.config), c.message);
    }
    EXPECT_TRUE(bed.server.requests().empty());

    // A key of the wrong length never verifies anything.
    const Json good_signature = good_config();
    // Valid Base64, but it decodes to 3 bytes, whereas an Ed25519 public key has 32.
    policy.public_key_b64 = "AAAA";
    EXPECT_EQ(failure(good_signature), "Update signature is invalid. Aborted for safety.");

    // A build without a key refuses every update, signed or not, before any connection.
    for (const char* missing : {"", "  "}) {
        policy.public_key_b64 = missing;
        // The unsigned configuration gets the same message as the signed one, so the lack of a key
        // has to be noticed before the signature is looked at.
        for (const Json& config : {good_signature, unsigned_config}) {
            EXPECT_EQ(failure(config),
                      "This build has no release signing key, so the update cannot be verified. "
                      "Aborted for safety.");
        }
    }
    EXPECT_TRUE(bed.server.requests().empty());

    // With the key restored the same configuration downloads, which shows that the refusals above
    // were due to the key alone.
    policy.public_key_b64 = release_key.public_key_b64();
    const auto path = download_installer(good_signature, {}, policy);
    EXPECT_EQ(read_bytes(path), installer);
}

TEST_F(InstallerDownload, DownloadsVerifiesAndReportsProgress) {
    // A digest in capital letters is the same digest.
    std::string upper = digest;
    for (char& c : upper) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // and char may be signed.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::vector<int> percents;
    const auto path = download_installer(
        config(bed.url("/clipwise/Setup.exe"), upper),
        [&percents](int p) { percents.push_back(p); }, policy);
    // The file lands in the temp folder of the user-data directory under the last part of the
    // address.
    EXPECT_EQ(path, user_data.path() / "temp" / "Setup.exe");
    EXPECT_EQ(read_bytes(path), installer);
    // One report at least for each of the installer's four blocks; the index-free checks below
    // then need no guard against an empty list.
    ASSERT_GE(percents.size(), 4U);
    // Equal neighbours are allowed, so a percentage may be reported twice but may not go
    // backwards.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);

    const auto requests = bed.server.requests_for("/clipwise/Setup.exe");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("User-Agent").value_or(""),
              "CorvaneClipwise/" + std::string(APP_VERSION));

    // Without a size no progress is reported, and the file is still verified.
    Reply no_length = Reply::bytes(installer);
    no_length.send_content_length = false;
    bed.server.serve("/clipwise/NoLength.exe", no_length);
    // Emptied so that the final check sees reports from the second download only.
    percents.clear();
    const auto second = download_installer(
        config(bed.url("/clipwise/NoLength.exe"), digest),
        [&percents](int p) { percents.push_back(p); }, policy);
    EXPECT_EQ(read_bytes(second), installer);
    EXPECT_TRUE(percents.empty());
}

TEST_F(InstallerDownload, TamperedInstallerIsDeleted) {
    std::string tampered = installer;
    // Flips the lowest bit of one byte, turning 236 into 237. The size stays the same, so the
    // digest is what must reveal the change.
    tampered[1000] ^= 0x01;
    bed.server.serve("/clipwise/Tampered.exe", Reply::bytes(tampered));
    EXPECT_EQ(failure(config(bed.url("/clipwise/Tampered.exe"), digest)),
              "Update verification failed (SHA-256 mismatch). Aborted for safety.");
    // The file had already been written when the mismatch was found, so it has to be removed
    // again.
    EXPECT_FALSE(std::filesystem::exists(user_data.path() / "temp" / "Tampered.exe"));
}

TEST_F(InstallerDownload, TransportFailuresAndForeignRedirectsAreDownloadFailures) {
    bed.server.serve("/missing.exe", Reply::status_only(404));
    // An HTTP failure is wrapped with a fixed prefix, unlike the refused redirect below, which
    // keeps its own host message.
    EXPECT_EQ(failure(config(bed.url("/missing.exe"), digest)),
              "Download failed: HTTP Error 404: Not Found");

    Reply bad_length = Reply::bytes(installer);
    // The automatic header is switched off so that the unparsable length is sent in its place.
    bad_length.send_content_length = false;
    bad_length.headers = {{"Content-Length", "many"}};
    bed.server.serve("/bad-length.exe", bad_length);
    const std::string bad_length_error = failure(config(bed.url("/bad-length.exe"), digest));
    // Only the prefix is compared, as the rest of the text comes from the transport layer.
    EXPECT_EQ(bad_length_error.rfind("Download failed: ", 0), 0U) << bad_length_error;

    // A redirect may not leave the trusted hosts: the other host is never asked.
    bed.server.serve("/moved.exe",
                     Reply::redirect(bed.server.url("/clipwise/Setup.exe", "127.0.0.1")));
    EXPECT_EQ(failure(config(bed.url("/moved.exe"), digest)),
              "Update host '127.0.0.1' is not on the trusted list. Aborted for safety.");
    // The fixture does serve this path, so a followed redirect would have succeeded and left a
    // request here.
    EXPECT_TRUE(bed.server.requests_for("/clipwise/Setup.exe").empty());

    // An address ending in "/" saves the installer under the default name.
    bed.server.serve("/clipwise/latest/", Reply::bytes(installer));
    const auto path = download_installer(config(bed.url("/clipwise/latest/"), digest), {}, policy);
    EXPECT_EQ(path.filename(), DEFAULT_INSTALLER_NAME);
}

TEST(InstallerLaunch, StartsTheOpenerWithThePathAndReportsFailures) {
    test_support::TempDir dir;
    const auto installer = dir.path() / "Setup.exe";
    std::ofstream(installer) << "installer";
    const auto marker = dir.path() / "started.txt";
    const auto stand_in = dir.path() / "stand-in-installer.sh";
    std::ofstream(stand_in) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << "'\n";
    // A newly written file has no execute permission, and the opener is started as a program.
    std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);

    UpdatePolicy policy;
    policy.opener = stand_in;
    try {
        launch_installer(dir.path() / "absent.exe", policy);
        ADD_FAILURE() << "a missing installer was launched";
    } catch (const UpdateError& error) {
        EXPECT_STREQ(error.what(), "Installer file not found.");
    }
    // The missing installer must be noticed before the opener is started, or the marker would
    // exist.
    EXPECT_FALSE(std::filesystem::exists(marker));

    launch_installer(installer, policy);
    // The opener is a separate process and may write the marker after launch_installer has
    // returned, hence the wait.
    ASSERT_TRUE(wait_for_file(marker));
    EXPECT_EQ(read_bytes(marker), installer.string());

    // The installer still exists at this point, so the error can only concern the opener. Its
    // prefix alone is compared, because the remainder may vary.
    policy.opener = dir.path() / "no-such-opener";
    try {
        launch_installer(installer, policy);
        ADD_FAILURE() << "a missing opener reported success";
    } catch (const UpdateError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Could not launch installer: ", 0), 0U)
            << error.what();
    }
}

}  // namespace
}  // namespace clipwise::net
