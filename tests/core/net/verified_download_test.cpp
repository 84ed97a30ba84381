/*
 * Exercises a resumable, digest-checked download against an HTTPS server on this machine, covering
 * resume, restart, stalls, redirects, cancellation and failures. The fixture holds a pseudo-random
 * payload with its SHA-256, a policy that trusts the test server, and the path of a partial file.
 * Tests put replies on the server, call the download through the fixture or directly, then compare
 * three things: the error text, the bytes left in the partial, and the requests the server saw.
 * What is left in the partial matters as much as the error, because the next attempt builds its
 * Range header from that length. A separate test at the end checks the free-space comparison by
 * itself.
 */
#include "core/net/verified_download.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/json_io.h"
#include "core/net/file_digest.h"
#include "core/net/tls_trust.h"
#include "test_support/https_test_bed.h"

namespace clipwise::net {
namespace {

using namespace std::chrono_literals;
using test_support::HttpsTestBed;
using test_support::Reply;
using test_support::Stall;

// Three full blocks and a bit, so that block boundaries are crossed.
std::string make_payload() {
    std::string payload(3 * DOWNLOAD_BLOCK_SIZE + 4321, '\0');
    // The fixed seed gives the same bytes on each run, so digests and cut-off points are
    // reproducible.
    std::uint32_t state = 12345;
    for (char& c : payload) {
        state = state * 1103515245U + 12345U;
        // The top byte is used because the low bits of a generator modulo 2^32 repeat quickly: the
        // lowest byte has a period of only 256. Repeating data could hide a block written twice or
        // in the wrong place.
        c = static_cast<char>(state >> 24);
    }
    return payload;
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    // Truncation matters when a longer file is already there, since its old tail would otherwise
    // remain. The stream closes on return, so callers can use the file at once.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const std::filesystem::path& path) {
    // The substitute text makes a comparison with the payload fail normally when the file could
    // not be read.
    return json::read_text_file(path).value_or("<missing>");
}

// One call of the progress callback. The order of the records is part of what the tests check.
struct ProgressRecord {
    std::string stage;
    std::int64_t current;
    std::int64_t total;
};

class VerifiedDownloadTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so payload must stay declared
    // before digest, which is computed from it.
    VerifiedDownloadTest() : payload(make_payload()), digest(sha256_hex(payload)) {
        policy.hosts = HttpsTestBed::approval();
        policy.trust = bed.trust;
        // Kept short because the stall test has to sit through several read time-outs; a test that
        // needs more time raises it before its download.
        policy.read_timeout = 600ms;
        policy.connect_timeout = 5s;
        // The fixture itself creates this folder only in prepare_partial, so a first download has
        // to work without that preparation.
        partial = bed.dir.path() / "models" / "model.bin.part";
    }

    // Signed, to match the progress counts and the size parameter without mixed comparisons.
    std::int64_t size() const { return static_cast<std::int64_t>(payload.size()); }

    // Reads digest and policy at the time of the call, so a test changes them beforehand. The
    // margin is free space demanded on top of the bytes still to be fetched.
    std::filesystem::path download(const std::string& path, const CancelFn& cancel = {},
                                   std::int64_t margin = 0) {
        return download_verified_file(
            bed.url(path), partial, size(), digest, "model", margin,
            [this](const std::string& stage, std::int64_t current, std::int64_t total) {
                progress.push_back({stage, current, total});
            },
            cancel, policy);
    }

    // Turns the outcome into text that one EXPECT_EQ can check. The handler for Error comes first
    // because the first matching handler wins; any other standard exception gets a prefix, so a
    // right message on a wrong type still fails the test.
    template <typename Error>
    std::string failure(const std::string& path, const CancelFn& cancel = {}) {
        try {
            download(path, cancel);
        } catch (const Error& error) {
            return error.what();
        } catch (const std::exception& error) {
            return std::string("wrong kind of error: ") + error.what();
        }
        return "no error";
    }

    // Replaces whatever partial an earlier step left, so it can be called again within one test.
    void prepare_partial(std::string_view bytes) {
        std::filesystem::create_directories(partial.parent_path());
        write_bytes(partial, bytes);
    }

    HttpsTestBed bed;
    std::string payload;
    std::string digest;
    DownloadPolicy policy;
    std::filesystem::path partial;
    // Grows over all calls of download() in a test and is not cleared between them.
    std::vector<ProgressRecord> progress;
};

TEST_F(VerifiedDownloadTest, DownloadsVerifiesAndReportsEachStage) {
    bed.server.serve("/model.bin", Reply::bytes(payload));
    EXPECT_EQ(download("/model.bin"), partial);
    EXPECT_TRUE(read_bytes(partial) == payload);

    const auto requests = bed.server.requests_for("/model.bin");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("user-agent"), "Corvane-Clipwise/0.9");
    // With no partial on disk there is nothing to resume, so no range may be requested.
    EXPECT_EQ(requests[0].header("range"), std::nullopt);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().stage, "model");
    EXPECT_EQ(progress.front().current, 0);
    // Starts below zero so that the first report, which is 0, passes the check for not going
    // backwards.
    std::int64_t last = -1;
    std::size_t i = 0;
    for (; i < progress.size() && progress[i].stage == "model"; ++i) {
        EXPECT_EQ(progress[i].total, size());
        EXPECT_GE(progress[i].current, last);
        // Clamping to 0 keeps the starting value of -1 from adding a byte to the first step. A
        // step larger than one block would mean that progress is reported too rarely.
        EXPECT_LE(progress[i].current - std::max<std::int64_t>(last, 0),
                  static_cast<std::int64_t>(DOWNLOAD_BLOCK_SIZE));
        last = progress[i].current;
    }
    EXPECT_EQ(last, size());
    // Then the verification pass: its start, then each hashed block.
    ASSERT_EQ(progress.size() - i, 1 + 4U);
    // Three full blocks and the 4321 remaining bytes make four hashed blocks, plus one record for
    // the start of the pass.
    for (std::size_t j = i; j < progress.size(); ++j) {
        EXPECT_EQ(progress[j].stage, "verify_model");
        EXPECT_EQ(progress[j].total, size());
    }
    // The pass opens by reporting the full size and then counts up from the first block, so the
    // count drops here. Progress is steady within a stage, not across the change to verification.
    EXPECT_EQ(progress[i].current, size());
    EXPECT_EQ(progress[i + 1].current, static_cast<std::int64_t>(DOWNLOAD_BLOCK_SIZE));
    EXPECT_EQ(progress.back().current, size());
}

TEST_F(VerifiedDownloadTest, ResumesWithACorrectPartialContent) {
    // Seven bytes past a block boundary, so the resume cannot depend on the partial ending at a
    // whole block.
    const std::int64_t offset = DOWNLOAD_BLOCK_SIZE + 7;
    prepare_partial(std::string_view(payload).substr(0, offset));
    bed.server.serve("/model.bin", Reply::bytes(payload));
    download("/model.bin");
    EXPECT_TRUE(read_bytes(partial) == payload);
    EXPECT_EQ(bed.server.requests_for("/model.bin").at(0).header("range"),
              "bytes=" + std::to_string(offset) + "-");
    // Bytes already on disk count as done, so the first report is the offset and not 0.
    EXPECT_EQ(progress.front().current, offset);
}

TEST_F(VerifiedDownloadTest, AFullAnswerToAResumeRestartsAndOverwrites) {
    prepare_partial(std::string(50, 'X'));  // wrong bytes that must not survive
    Reply reply = Reply::bytes(payload);
    // The server answers the range request with the whole file. Appending that to the 50 old bytes
    // would corrupt the result, so a second request without a range follows.
    reply.honour_range = false;
    bed.server.serve("/model.bin", reply);
    int space_asked = 0;
    policy.free_space = [&](const std::filesystem::path&) {
        ++space_asked;
        return std::uintmax_t{1} << 40;
    };
    download("/model.bin", {}, 1000);
    EXPECT_TRUE(read_bytes(partial) == payload);
    const auto requests = bed.server.requests_for("/model.bin");
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].header("range"), "bytes=50-");
    EXPECT_EQ(requests[1].header("range"), std::nullopt);
    EXPECT_EQ(space_asked, 2);  // before the download and again for the full restart
}

TEST_F(VerifiedDownloadTest, TheRestartNeedsRoomForTheWholeFile) {
    const std::string head = payload.substr(0, 50);
    prepare_partial(head);
    Reply reply = Reply::bytes(payload);
    reply.honour_range = false;
    bed.server.serve("/model.bin", reply);
    // Room for the missing bytes plus the margin, not for the whole file plus the margin.
    policy.free_space = [this](const std::filesystem::path&) {
        // The resume needs (size - 50) + 100 = size + 50 bytes, exactly what is offered, so the
        // first check passes on equality. The restart needs size + 100 and falls 50 bytes short.
        return static_cast<std::uintmax_t>(size() + 50);
    };
    try {
        download("/model.bin", {}, 100);
        FAIL() << "the restart ignored the free space";
    } catch (const InsufficientSpaceError& error) {
        EXPECT_EQ(std::string(error.what()), "Not enough free space for local AI setup: need " +
                                                 std::to_string(size() + 100) + " bytes, have " +
                                                 std::to_string(size() + 50) + ".");
    }
    // The space check has to come before the partial is truncated; otherwise a full disk would
    // cost the user the bytes already fetched.
    EXPECT_TRUE(read_bytes(partial) == head);
    // The request for the whole file has already gone out when the restart is refused.
    EXPECT_EQ(bed.server.requests_for("/model.bin").size(), 2U);
}

TEST_F(VerifiedDownloadTest, WrongResumeRangesFailAndKeepThePartial) {
    const std::string head = payload.substr(0, 50);
    const std::string tail = payload.substr(50);
    const std::string total = std::to_string(size());
    struct Case {
        const char* name;
        // An empty optional sends the 206 reply without a Content-Range header.
        std::optional<std::string> content_range;
        // Points into the two message strings below, which must live as long as the table.
        const char* message;
    };
    const std::string malformed = "The server returned a malformed resume range.";
    const std::string inconsistent = "The server returned an inconsistent resume range.";
    // Malformed means that the text does not have the form "bytes start-end/total" in plain
    // digits. Inconsistent means that the form is right but the numbers do not fit the offset of
    // 50, the pinned size or each other. The last valid end is size - 1, so an end equal to the
    // total is one too far. A number too large for 64 bits still has the right form and counts as
    // inconsistent.
    const std::vector<Case> cases = {
        {"starts at 0 for offset 50", "bytes 0-" + std::to_string(size() - 1) + "/" + total,
         inconsistent.c_str()},
        {"asterisk total", "bytes 50-" + std::to_string(size() - 1) + "/*", malformed.c_str()},
        {"header missing", std::nullopt, malformed.c_str()},
        {"unit missing", "50-99/" + total, malformed.c_str()},
        {"signed start", "bytes +50-99/" + total, malformed.c_str()},
        {"other total", "bytes 50-99/" + std::to_string(size() + 1), inconsistent.c_str()},
        {"end before start", "bytes 50-49/" + total, inconsistent.c_str()},
        {"end at the total", "bytes 50-" + total + "/" + total, inconsistent.c_str()},
        {"huge numbers", "bytes 50-99999999999999999999999/" + total, inconsistent.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so that one case cannot influence the next.
        prepare_partial(head);
        // The body holds the correct remaining bytes, so the header alone can cause the failure.
        Reply reply = Reply::bytes(tail);
        reply.status = 206;
        if (c.content_range) {
            reply.headers.emplace_back("Content-Range", *c.content_range);
        }
        bed.server.serve("/model.bin", reply);
        EXPECT_EQ(failure<DownloadError>("/model.bin"), c.message);
        // The range must be judged before the body is written, or the tail would already be
        // appended here.
        EXPECT_TRUE(read_bytes(partial) == head);
    }
    // Surrounding white space alone is tolerated.
    Reply padded = Reply::bytes(tail);
    padded.status = 206;
    padded.headers.emplace_back("Content-Range",
                                " bytes 50-" + std::to_string(size() - 1) + "/" + total + " ");
    bed.server.serve("/padded.bin", padded);
    prepare_partial(head);
    // Passing also means that head and tail together matched the pinned digest.
    EXPECT_NO_THROW(download("/padded.bin"));
}

TEST_F(VerifiedDownloadTest, TwoStallsAreSurvivedAndAThirdFailsKeepingThePartial) {
    // The stall lasts until the download has timed out twice. The download asks whether to stop
    // before each read and again after each time-out, so with no progress in between its fourth
    // question follows the second time-out.
    const test_support::Release release = test_support::make_release();
    std::size_t progress_seen = 0;
    int questions = 0;
    auto after_two_timeouts = [&] {
        // A new progress record restarts the count, so questions asked before the stall are not
        // counted.
        if (progress.size() != progress_seen) {
            progress_seen = progress.size();
            questions = 0;
        }
        // Question 1 precedes the first read, 2 follows its time-out, 3 precedes the second read
        // and 4 follows the second time-out.
        if (++questions == 4) {
            *release = true;
        }
        // The callback only observes; returning true would cancel the download.
        return false;
    };
    Reply patient = Reply::bytes(payload);
    patient.stalls = {Stall{0, 60s, release}};
    bed.server.serve("/patient.bin", patient);
    policy.read_timeout = 2s;  // ample for the data to follow the release
    EXPECT_EQ(download("/patient.bin", after_two_timeouts), partial);
    EXPECT_TRUE(read_bytes(partial) == payload);
    EXPECT_TRUE(*release);

    // The partial is complete by now and would merely be verified, without any request to the
    // stalling reply.
    std::filesystem::remove(partial);
    policy.read_timeout = 600ms;
    Reply stuck = Reply::bytes(payload);
    stuck.stalls = {Stall{.after_bytes = 100000,
                          .duration = 60s,
                          .release = {}}};  // ended by the server's stop at the end of the test
    bed.server.serve("/stuck.bin", stuck);
    EXPECT_EQ(failure<DownloadError>("/stuck.bin"),
              "The download connection stopped responding. Retry setup to resume the verified "
              "partial download.");
    // Everything that arrived before the stall must be on disk, since the message promises a
    // resume.
    EXPECT_TRUE(read_bytes(partial) == payload.substr(0, 100000));
}

TEST_F(VerifiedDownloadTest, UnapprovedAddressesFailBeforeAnythingIsWritten) {
    const std::string refused = "The component download URL is not an approved HTTPS host.";
    bed.server.serve("/file.bin", Reply::bytes(payload));
    // The same server under another host name. Approval goes by the name in the URL, not by the
    // machine it reaches.
    bed.server.serve("/away", Reply::redirect(bed.server.url("/file.bin", "127.0.0.1")));
    // The first hop stays on the approved host and the second leaves it, so each redirect target
    // needs its own check.
    bed.server.serve("/twice", Reply::redirect("/away", 301));
    test_support::LoopbackServer plain;
    plain.serve("/file.bin", Reply::bytes(payload));
    bed.server.serve("/downgrade", Reply::redirect(plain.url("/file.bin")));

    for (const char* path : {"/away", "/twice", "/downgrade"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failure<DownloadError>(path), refused);
        EXPECT_FALSE(std::filesystem::exists(partial));
    }
    // The refusal comes before the request, so the target has seen nothing.
    EXPECT_TRUE(bed.server.requests_for("/file.bin").empty());

    for (const std::string& url : {plain.url("/file.bin"), bed.server.url("/file.bin", "127.0.0.1"),
                                   std::string("not a url")}) {
        SCOPED_TRACE(url);
        try {
            // Called directly because download() builds its URL from the bed and could not pass
            // these addresses.
            download_verified_file(url, partial, size(), digest, "model", 0, {}, {}, policy);
            ADD_FAILURE() << "accepted";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.what(), refused);
        }
    }
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(bed.server.requests_for("/file.bin").empty());
}

TEST_F(VerifiedDownloadTest, AnOversizeBodyFailsAndTheLongPartialIsDiscardedNextTime) {
    bed.server.serve("/model.bin", Reply::bytes(payload + "trailing junk"));
    EXPECT_EQ(failure<VerificationError>("/model.bin"), "The download exceeded its pinned size.");
    // The overlong partial stays on disk after the failure; the next attempt has to deal with it.
    EXPECT_GT(static_cast<std::int64_t>(std::filesystem::file_size(partial)), size());

    bed.server.serve("/model.bin", Reply::bytes(payload));
    // Makes the first recorded request below belong to the second attempt.
    bed.server.clear_requests();
    download("/model.bin");
    EXPECT_TRUE(read_bytes(partial) == payload);
    EXPECT_EQ(bed.server.requests_for("/model.bin").at(0).header("range"), std::nullopt);
}

TEST_F(VerifiedDownloadTest, ADigestMismatchDeletesThePartial) {
    std::string tampered = payload;
    // One flipped bit leaves the length unchanged, so the size check passes and only the digest
    // can notice.
    tampered[tampered.size() / 2] ^= 0x01;
    bed.server.serve("/model.bin", Reply::bytes(tampered));
    EXPECT_EQ(failure<VerificationError>("/model.bin"),
              "Downloaded component SHA-256 did not match the pinned value.");
    // A partial of full length would be verified again without a download and fail on each retry,
    // so it has to go.
    EXPECT_FALSE(std::filesystem::exists(partial));

    // The pinned digest may be written in capitals.
    bed.server.serve("/model.bin", Reply::bytes(payload));
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(download("/model.bin"), partial);
}

TEST_F(VerifiedDownloadTest, ACancelKeepsThePartialForTheNextAttempt) {
    Reply slow = Reply::bytes(payload);
    // Slow enough for the stop to arrive while most of the payload is still to come.
    slow.bytes_per_second = 4 * 1024 * 1024;
    bed.server.serve("/model.bin", slow);
    bool stop = false;
    std::int64_t seen = 0;
    const CancelFn cancel = [&] { return stop; };
    auto watch = [&](const std::string&, std::int64_t current, std::int64_t) {
        seen = current;
        stop = current >= static_cast<std::int64_t>(DOWNLOAD_BLOCK_SIZE);
    };
    try {
        // Called directly because download() passes its own progress callback, and here the
        // callback has to set the stop flag.
        download_verified_file(bed.url("/model.bin"), partial, size(), digest, "model", 0, watch,
                               cancel, policy);
        FAIL() << "not cancelled";
    } catch (const DownloadCancelled& error) {
        EXPECT_STREQ(error.what(), "Download cancelled; the verified partial is kept for resume.");
    }
    const auto kept = static_cast<std::int64_t>(std::filesystem::file_size(partial));
    // The file length equals the last reported count, so bytes are on disk when they are reported
    // and none are added after the stop.
    EXPECT_EQ(kept, seen);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, size());

    download("/model.bin");
    EXPECT_TRUE(read_bytes(partial) == payload);
    EXPECT_EQ(bed.server.requests_for("/model.bin").back().header("range"),
              "bytes=" + std::to_string(kept) + "-");
}

TEST_F(VerifiedDownloadTest, ACompletePartialIsOnlyVerified) {
    prepare_partial(payload);
    const std::string url = bed.url("/model.bin");
    // The URL was taken before this, and a partial of full length must need no request.
    bed.server.stop();  // no network at all
    EXPECT_EQ(download_verified_file(url, partial, size(), digest, "model", 0, {}, {}, policy),
              partial);

    int asked = 0;
    // Answers yes to the second question only, which lets the verification begin before it is
    // stopped.
    const CancelFn cancel_in_second_block = [&] { return ++asked == 2; };
    try {
        download_verified_file(url, partial, size(), digest, "model", 0, {}, cancel_in_second_block,
                               policy);
        FAIL() << "not cancelled";
    } catch (const DownloadCancelled& error) {
        EXPECT_STREQ(error.what(), "Verification cancelled; the partial download is kept.");
    }
    // A cancelled verification says nothing about the content, so the partial stays, unlike after
    // a digest mismatch.
    EXPECT_TRUE(read_bytes(partial) == payload);

    // Without a pinned digest the size alone decides.
    prepare_partial(std::string(size(), 'z'));
    EXPECT_EQ(download_verified_file(url, partial, size(), "", "model", 0, {}, {}, policy),
              partial);
}

TEST_F(VerifiedDownloadTest, ServerAndConnectionFailuresBecomeDownloadErrors) {
    Reply no_content = Reply::status_only(204);
    bed.server.serve("/empty", no_content);
    Reply cut = Reply::bytes(payload);
    cut.close_after = 200000;
    bed.server.serve("/cut", cut);
    Reply short_body = Reply::bytes(payload.substr(0, payload.size() - 10));
    // Without a Content-Length the early end looks like a normal one, so only the comparison with
    // the pinned size shows that 10 bytes are missing.
    short_body.send_content_length = false;
    bed.server.serve("/short", short_body);

    EXPECT_EQ(failure<DownloadError>("/missing"),
              "Component download failed: HTTP Error 404: Not Found");
    EXPECT_EQ(failure<DownloadError>("/empty"), "Download server returned HTTP 204.");
    // Neither error status may leave a partial behind.
    EXPECT_FALSE(std::filesystem::exists(partial));

    const std::string broken = failure<DownloadError>("/cut");
    // Searching backwards from position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(broken.rfind("Component download failed: connection to localhost broke off", 0), 0U)
        << broken;
    EXPECT_TRUE(read_bytes(partial) == payload.substr(0, 200000));  // kept for the resume

    // Otherwise the next download would resume at byte 200000 instead of starting fresh.
    std::filesystem::remove(partial);
    EXPECT_EQ(failure<DownloadError>("/short"),
              "Download incomplete (" + std::to_string(size() - 10) + " of " +
                  std::to_string(size()) + " bytes); retry to resume.");
    EXPECT_EQ(std::filesystem::file_size(partial), payload.size() - 10);
}

TEST_F(VerifiedDownloadTest, UntrustedServersFailWithACertificateError) {
    bed.server.serve("/model.bin", Reply::bytes(payload));
    // The operating system's store does not know the issuer of the test certificate, so the
    // handshake must fail.
    policy.trust = TlsContext::create({.use_os_store = true, .ca_bundle = {}});
    const std::string message = failure<DownloadError>("/model.bin");
    EXPECT_EQ(message.rfind("Component download failed: certificate verify failed", 0), 0U)
        << message;
    // The error is rebuilt from its text alone, so the wording has to be enough for the
    // classification.
    EXPECT_TRUE(is_certificate_error(DownloadError(message)));
    // The handshake fails before any HTTP request is sent.
    EXPECT_TRUE(bed.server.requests().empty());
}

TEST(FreeSpace, ComparesTheVolumesFreeBytesWithTheNeed) {
    test_support::TempDir dir;
    // Neither folder exists, so the check has to find the volume through a parent that does.
    const auto not_yet_there = dir.path() / "a" / "b" / "file.part";
    EXPECT_NO_THROW(_require_free_space(not_yet_there, 1));
    const auto free = std::filesystem::space(dir.path()).available;
    // 2^50 bytes above the present free space, so that other programs freeing space meanwhile
    // cannot make the request fit.
    const auto need = static_cast<std::int64_t>(free + (std::uintmax_t{1} << 50));
    try {
        _require_free_space(not_yet_there, need);
        FAIL() << "a petabyte fitted";
    } catch (const InsufficientSpaceError& error) {
        const std::string text = error.what();
        // The "have" figure is not compared, because free space can change between the two
        // measurements.
        EXPECT_EQ(text.rfind("Not enough free space for local AI setup: need " +
                                 std::to_string(need) + " bytes, have ",
                             0),
                  0U)
            << text;
        EXPECT_EQ(text.back(), '.');
    }
}

}  // namespace
}  // namespace clipwise::net
