/*
 * Exercises TLS trust: which certificate sources a context uses, which servers a handshake
 * accepts, and how failures become diagnoses and user messages. The server tests issue
 * certificates from their own authority, write its root to a temporary bundle and connect over
 * loopback with fetch or diagnose, so acceptance and refusal both come from real handshakes. Tests
 * of the clock message pass in the time, which keeps them independent of the machine's date.
 * Refusals are also checked from the server's side, by looking at the requests it recorded.
 */
#include "core/net/tls_trust.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "core/net/http_client.h"
#include "test_support/https_test_bed.h"

namespace clipwise::net {
namespace {

using test_support::HttpsTestBed;
using test_support::Reply;

// Builds an instant from local wall-clock fields because the warning prints a local date. A fixed
// UTC instant of 2024-12-31 23:59 would already fall in 2025 in zones ahead of UTC and break the
// boundary cases.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour = 0,
                                                 int minute = 0) {
    const QDateTime local(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
    // Qt and system_clock both count from the Unix epoch, so the milliseconds carry over without
    // an offset.
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

// Builds a client around the given trust and reads at most 1 << 20 bytes, that is 1 MiB. Failures
// leave as exceptions, which the callers catch to inspect their type and text.
std::string fetch(const std::string& url, std::shared_ptr<const TlsContext> trust) {
    HttpOptions options;
    options.trust = std::move(trust);
    return HttpClient(options).get(url).read_all(1 << 20);
}

TEST(PackagedBundle, IsBuiltFromTheDistributionRootsAndUsedByTheSharedContext) {
    const auto bundle = ca_bundle_path();
    ASSERT_FALSE(bundle.empty()) << "the build did not place certs/cacert.pem beside the program";
    EXPECT_TRUE(bundle.is_absolute());
    // An unreadable file becomes empty text, so it shows up as a count of zero below.
    const std::string text = json::read_text_file(bundle).value_or("");
    std::size_t certificates = 0;
    // Each search resumes one character past the last hit. The phrase cannot overlap itself and
    // the END lines do not contain it, so each certificate is counted once.
    for (auto at = text.find("BEGIN CERTIFICATE"); at != std::string::npos;
         at = text.find("BEGIN CERTIFICATE", at + 1)) {
        ++certificates;
    }
    // A floor instead of an exact count lets the bundle gain or lose roots, while a nearly empty
    // one still fails.
    EXPECT_GT(certificates, 100U);

    // The vectors compare in order, so the system store has to be listed before the bundle.
    EXPECT_EQ(trust_sources(), (std::vector<std::string>{"os-store", "packaged-ca-bundle"}));
    EXPECT_EQ(ssl_context()->bundle_path(), bundle);
    // Two calls must return the same object, which shows the context is shared and not rebuilt for
    // each caller.
    EXPECT_EQ(ssl_context().get(), ssl_context().get());
}

TEST(TrustContext, AMissingBundleLeavesTheSystemStoreAlone) {
    // A bundle path that does not exist is no error: it is dropped from the sources, and
    // bundle_path() comes back empty.
    const auto context =
        TlsContext::create({.use_os_store = true, .ca_bundle = "/nonexistent.pem"});
    EXPECT_EQ(context->sources(), (std::vector<std::string>{"os-store"}));
    EXPECT_TRUE(context->bundle_path().empty());
}

TEST(TrustContext, AServerChainingOnlyToTheBundleIsAcceptedAndRefusedWithoutIt) {
    HttpsTestBed bed;
    bed.server.serve("/file", Reply::bytes("trusted"));
    const auto with_bundle =
        TlsContext::create({.use_os_store = true, .ca_bundle = bed.dir.path() / "test-ca.pem"});
    EXPECT_EQ(fetch(bed.url("/file"), with_bundle), "trusted");

    // Same server and same certificate as above; the bundle is the one difference, so it must be
    // what made the first fetch succeed.
    const auto system_only = TlsContext::create({.use_os_store = true, .ca_bundle = {}});
    // A catch block is used because the message has to be read too; an exception of another type
    // would escape and fail the test.
    try {
        fetch(bed.url("/file"), system_only);
        FAIL() << "a certificate from an unknown authority was accepted";
    } catch (const CertificateError& error) {
        EXPECT_TRUE(is_certificate_error(error)) << error.what();
        EXPECT_NE(std::string(error.what()).find("unable to get local issuer certificate"),
                  std::string::npos)
            << error.what();
    }
    // The refused handshake never reached the request.
    EXPECT_EQ(bed.server.requests().size(), 1U);
}

TEST(TrustContext, ACertificateForAnotherHostIsRefusedDespiteAValidChain) {
    test_support::TempDir dir;
    test_support::TestCa ca;
    // The issuing root is trusted and the system store is off, so the chain verifies and the host
    // name is left as the reason to refuse.
    const auto trust = TlsContext::create(
        {.use_os_store = false, .ca_bundle = ca.write_bundle(dir.path() / "ca.pem")});
    struct Case {
        const char* name;
        std::vector<std::string> dns;
        std::vector<std::string> ips;
        const char* host;
    };
    for (const Case& c : {Case{"other name", {"downloads.example"}, {}, "localhost"},
                          Case{"name but no address", {"localhost"}, {}, "127.0.0.1"},
                          Case{"partial wildcard", {"local*"}, {}, "localhost"}}) {
        SCOPED_TRACE(c.name);
        test_support::LoopbackServer server(ca.issue(c.dns, c.ips));
        server.serve("/file", Reply::bytes("secret"));
        EXPECT_THROW(fetch(server.url("/file", c.host), trust), CertificateError);
        EXPECT_TRUE(server.requests().empty());
    }
}

// Certificates outside their validity refuse the handshake before any request is sent: an
// expired or not yet valid server certificate, and a valid one issued by an expired root. The
// user reads the certificate message, and the diagnosis names the reason.
TEST(TrustContext, CertificatesOutsideTheirValidityAreRefused) {
    // Validity periods are pairs of offsets in seconds from now, so {-2 * kDay, -kDay} runs from
    // two days ago to yesterday.
    constexpr long kDay = 24 * 3600;
    struct Case {
        const char* name;
        // An empty pair keeps the default period, which the valid case relies on being current.
        test_support::Validity root;
        test_support::Validity server;
        const char* reason;  // OpenSSL's verification message; empty: accepted
    };
    // Each refused case shifts one period, either the root's or the server's, so the reason can be
    // traced to that certificate. The period starting in 60 seconds must still lie ahead when that
    // case's handshakes run, so do not shorten it much.
    const Case cases[] = {
        {"valid", {}, {}, ""},
        {"expired yesterday", {}, {-2 * kDay, -kDay}, "certificate has expired"},
        {"expired a second ago", {}, {-kDay, -1}, "certificate has expired"},
        {"valid from tomorrow", {}, {kDay, 2 * kDay}, "certificate is not yet valid"},
        {"valid in a minute", {}, {60, kDay}, "certificate is not yet valid"},
        {"issued by an expired root", {-2 * kDay, -kDay}, {}, "certificate has expired"},
        {"issued by a root valid from tomorrow",
         {kDay, 2 * kDay},
         {},
         "certificate is not yet valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        // A root's period is set when it is issued, so each case needs its own authority, bundle
        // and server.
        test_support::TestCa ca("Clipwise Test Root", c.root);
        const auto trust = TlsContext::create(
            {.use_os_store = false, .ca_bundle = ca.write_bundle(dir.path() / "ca.pem")});
        test_support::LoopbackServer server(ca.issue({"localhost"}, {"127.0.0.1"}, c.server));
        server.serve("/file", Reply::bytes("payload"));
        const std::string url = server.url("/file");
        // Taken before the fetch with the same address and trust, so both routes can be held to
        // the same verdict.
        const TlsDiagnosis diagnosis =
            diagnose(url, std::chrono::seconds(10), {.trust = trust, .now = std::nullopt});
        if (std::string_view(c.reason).empty()) {
            EXPECT_EQ(fetch(url, trust), "payload");
            EXPECT_TRUE(diagnosis.ok) << diagnosis.error;
            // The accepted fetch did reach the server, so the checks for refusals below would not
            // hold here.
            continue;
        }
        try {
            fetch(url, trust);
            // Non-fatal, unlike FAIL(), so the remaining cases still run.
            ADD_FAILURE() << "the handshake was accepted";
        } catch (const CertificateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
            // Calling rfind with position 0 can match at the very start only, which makes this a
            // prefix test. The advice that follows the first sentence is compared in full by a
            // later test.
            EXPECT_EQ(friendly_download_error(error).rfind(
                          "The secure connection to the download server could not be verified "
                          "(certificate problem).",
                          0),
                      0U);
        }
        EXPECT_TRUE(server.requests().empty());
        EXPECT_FALSE(diagnosis.ok);
        // Compared whole: a fixed prefix followed by OpenSSL's own reason.
        EXPECT_EQ(diagnosis.error, "certificate verification failed: " + std::string(c.reason));
    }
}

TEST(ClockWarning, FlagsDatesBefore2025InLocalTime) {
    // The last minute of 2024 is still flagged, and midnight on 2025-01-01 below is the first
    // instant that is not.
    EXPECT_EQ(clock_warning_at(local_time(2024, 12, 31, 23, 59)),
              "The system clock (2024-12-31) looks wrong; TLS certificates cannot validate with "
              "a badly wrong date.");
    EXPECT_EQ(clock_warning_at(local_time(2003, 2, 5)),
              "The system clock (2003-02-05) looks wrong; TLS certificates cannot validate with "
              "a badly wrong date.");
    EXPECT_EQ(clock_warning_at(local_time(2025, 1, 1)), "");
    EXPECT_EQ(clock_warning_at(local_time(2031, 6, 15, 12)), "");
}

TEST(Diagnose, ReportsHostPortTrustAndTheHandshakeOutcome) {
    HttpsTestBed bed;
    // The time is fixed after 2025 so that an empty clock warning is expected whatever date the
    // machine has.
    const TlsProbeOptions trusted{.trust = bed.trust, .now = local_time(2026, 3, 1)};
    const auto ok = diagnose(bed.url("/anything"), std::chrono::seconds(10), trusted);
    EXPECT_EQ(ok.host, "localhost");
    EXPECT_EQ(ok.port, bed.server.port());
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.error, "");
    // The bed's context leaves out the system store, and its test root is reported under the same
    // label as the packaged bundle.
    EXPECT_EQ(ok.trust_sources, (std::vector<std::string>{"packaged-ca-bundle"}));
    EXPECT_EQ(ok.ca_bundle, (bed.dir.path() / "test-ca.pem").string());
    EXPECT_EQ(ok.clock_warning, "");

    // Two problems at once, an unknown issuer and a clock in 2023. Each must appear in its own
    // field, with neither hiding the other.
    const TlsProbeOptions untrusted{
        .trust = TlsContext::create({.use_os_store = true, .ca_bundle = {}}),
        .now = local_time(2023, 7, 9)};
    const auto refused = diagnose(bed.url("/"), std::chrono::seconds(10), untrusted);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error,
              "certificate verification failed: unable to get local issuer certificate");
    EXPECT_EQ(refused.clock_warning,
              "The system clock (2023-07-09) looks wrong; TLS certificates cannot validate with "
              "a badly wrong date.");
}

TEST(Diagnose, ParsesAddressesWithoutConnectingWhereItNeedNot) {
    // A stopped server's port refuses connections, so no outside host is contacted.
    HttpsTestBed bed;
    const std::string closed_port = std::to_string(bed.server.port());
    bed.server.stop();
    const TlsProbeOptions options{.trust = bed.trust, .now = std::nullopt};

    // With no scheme and no port, the port defaults to 443. Something may be listening there on
    // the machine, but it would hold no certificate from the test authority, so ok is false either
    // way and the error text is left unchecked.
    const auto bare = diagnose("localhost", std::chrono::seconds(2), options);
    EXPECT_EQ(bare.host, "localhost");
    EXPECT_EQ(bare.port, 443);
    EXPECT_FALSE(bare.ok);

    // A host and port without a scheme must be split at the colon, not read as a scheme named
    // localhost.
    const auto refused = diagnose("localhost:" + closed_port, std::chrono::seconds(2), options);
    EXPECT_EQ(refused.port, bed.server.port());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.rfind("ConnectionError: connection to localhost failed", 0), 0U)
        << refused.error;

    // An empty host ends the diagnosis with its own message instead of a connection error.
    const auto no_host = diagnose("https://:8443/path", std::chrono::seconds(2), options);
    EXPECT_EQ(no_host.host, "");
    EXPECT_EQ(no_host.error, "No host in URL.");
    EXPECT_FALSE(no_host.ok);
}

TEST(FriendlyDownloadError, TurnsFailuresIntoPlainMessages) {
    const std::string unreachable =
        "The download server could not be reached. Check your internet connection and try again "
        "\u2014 a partial download resumes automatically.";
    struct Case {
        std::string text;
        std::string expected;
    };
    // Network phrases are matched regardless of case, as "Connection REFUSED" shows. Other text
    // passes through with outer whitespace trimmed, so "  HTTP Error 404: Not Found \n" loses its
    // spaces and newline, and an empty message becomes "Error".
    const std::vector<Case> cases = {
        {"[Errno -3] getaddrinfo failed", unreachable},
        {"connection to localhost failed: Could not resolve host: x.invalid", unreachable},
        {"read from host timed out after 30 s", unreachable},
        {"Connection REFUSED", unreachable},
        {"Network is unreachable", unreachable},
        {"  HTTP Error 404: Not Found \n", "HTTP Error 404: Not Found"},
        {"Downloaded component SHA-256 did not match the pinned value.",
         "Downloaded component SHA-256 did not match the pinned value."},
        {"", "Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(friendly_download_error(Error(c.text)), c.expected);
    }
    EXPECT_EQ(friendly_download_error(TimeoutError("")), unreachable);  // its kind says time-out
}

TEST(FriendlyDownloadError, CertificateProblemsNameTheHostAndAWrongClock) {
    const std::string tail =
        " Check your internet connection, system date/time, and any antivirus/proxy that "
        "intercepts HTTPS, then try again.";
    const CertificateError error("certificate verify failed for x: certificate has expired");
    // A plain Error counts when its text holds the verification marker; the wording "certificate
    // has expired" alone is not enough.
    EXPECT_TRUE(is_certificate_error(Error("[SSL: CERTIFICATE_VERIFY_FAILED] x")));
    EXPECT_FALSE(is_certificate_error(Error("certificate has expired")));

    // With no address the message speaks of the download server in general, and a date in 2026
    // adds no clock sentence. In the next check a 2019 date inserts that sentence between the
    // problem and the advice.
    EXPECT_EQ(friendly_download_error(error, "", {.trust = nullptr, .now = local_time(2026, 1, 2)}),
              "The secure connection to the download server could not be verified (certificate "
              "problem)." +
                  tail);
    EXPECT_EQ(
        friendly_download_error(error, "", {.trust = nullptr, .now = local_time(2019, 11, 30)}),
        "The secure connection to the download server could not be verified (certificate "
        "problem). The system clock (2019-11-30) looks wrong; TLS certificates cannot "
        "validate with a badly wrong date." +
            tail);

    // With an address one real handshake is made; the host comes from the address.
    HttpsTestBed bed;
    // The bed's certificate is trusted here, yet the message still reports the certificate problem
    // it was given. The handshake does not overrule the original error.
    EXPECT_EQ(friendly_download_error(error, bed.url("/model.bin"),
                                      {.trust = bed.trust, .now = local_time(2024, 2, 29)}),
              "The secure connection to localhost could not be verified (certificate problem). "
              "The system clock (2024-02-29) looks wrong; TLS certificates cannot validate with "
              "a badly wrong date." +
                  tail);
}

}  // namespace
}  // namespace clipwise::net
