/*
 * Checks how the remote configuration is fetched, normalised, merged over the built-in defaults
 * and cached. Plain tests pin the defaults, the normalising step and the shipped source, while the
 * fixture tests run get_config end to end against a local HTTPS server and tell the network, cache
 * and default outcomes apart by the result's source field. The cache lives in a user-data
 * directory owned by the fixture, so what one get_config call stores is what later calls in the
 * same test fall back to, and the order of those calls matters.
 */
#include "core/net/remote_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/settings.h"
#include "core/net/app_identity.h"
#include "test_support/https_test_bed.h"
#include "test_support/temp_dir.h"

namespace clipwise::net {
namespace {

using namespace std::chrono_literals;
using json::Json;
using test_support::HttpsTestBed;
using test_support::Reply;

// Unwraps the result without checking it, so pass valid JSON only; malformed replies are served as
// raw bytes instead.
Json parse(const char* text) {
    return json::parse(text).value();
}

TEST(RemoteConfigDefaults, DescribeTheInstalledVersionWithNothingToUpdate) {
    const Json& defaults = DEFAULT_CONFIG();
    // Comparing the dumped text pins member order as well as values: the members are not
    // alphabetical, so they must come out in the order they were written.
    EXPECT_EQ(json::dump(defaults, -1),
              "{\"app_id\":\"corvane-clipwise\",\"latest_version\":\"0.9.0\","
              "\"minimum_required_version\":\"0.9.0\",\"force_update\":false,"
              "\"download_url\":\"https://download.corvaneclipwise.com/clipwise/0.9.0/"
              "CorvaneClipwise_0.9.0_Beta_Setup.exe\",\"sha256\":\"\",\"release_notes\":"
              "[\"Free Early Access beta\",\"Local transcription\",\"LLM-ready exports\","
              "\"Universal prompt generator\"]}");
    EXPECT_EQ(config_url(), "https://api.corvaneclipwise.com/clipwise/config");
}

TEST(RemoteConfigNormalize, FlattensTheReleaseMetadataShape) {
    struct Case {
        const char* name;
        const char* input;
        const char* output;
    };
    for (const Case& c : {
             Case{"flat stays flat", R"({"download_url":"https://a/x.exe","sha256":"ab"})",
                  R"({"download_url":"https://a/x.exe","sha256":"ab"})"},
             Case{"release metadata",
                  R"({"downloads":{"windows_installer_url":"https://b/y.exe"},)"
                  R"("sha256":{"windows_installer":"CD"},"download_url":"https://a/x.exe"})",
                  R"({"downloads":{"windows_installer_url":"https://b/y.exe"},)"
                  R"("sha256":"CD","download_url":"https://b/y.exe"})"},
             Case{"empty installer address is ignored",
                  R"({"downloads":{"windows_installer_url":""},"download_url":"https://a"})",
                  R"({"downloads":{"windows_installer_url":""},"download_url":"https://a",)"
                  R"("sha256":""})"},
             Case{"downloads that is no object", R"({"downloads":"https://b","sha256":"x"})",
                  R"({"downloads":"https://b","sha256":"x"})"},
             Case{"digest object without member", R"({"sha256":{"linux":"ef"}})",
                  R"({"sha256":""})"},
             Case{"digest as number", R"({"sha256":12})", R"({"sha256":""})"},
             Case{"digest null", R"({"sha256":null})", R"({"sha256":""})"},
             Case{"digest list", R"({"sha256":["ab"]})", R"({"sha256":""})"},
             Case{"digest missing", R"({"latest_version":"1.0"})",
                  R"({"latest_version":"1.0","sha256":""})"},
             Case{"no map at all", "[1,2]", R"({"sha256":""})"},
         }) {
        SCOPED_TRACE(c.name);
        // Both sides pass through the same compact dump, so spacing in the literals cannot matter
        // but member order does: a missing sha256 is appended last, an existing one is replaced in
        // place.
        EXPECT_EQ(json::dump(normalize_config(parse(c.input)), -1),
                  json::dump(parse(c.output), -1));
    }
}

class RemoteConfigTest : public ::testing::Test {
protected:
    RemoteConfigTest() {
        source.url = bed.url("/clipwise/config");
        source.hosts.hosts = {"localhost"};
        source.trust = bed.trust;
        source.timeout = 2s;
    }

    // Spells out the file name so that tests can plant a cache or inspect the one get_config
    // wrote.
    std::filesystem::path cache_file() const {
        return user_data.path() / "remote_config_cache.json";
    }

    // Declared before bed and so destroyed after it, which means the server is gone before the
    // user-data directory is given up.
    test_support::ScopedUserData user_data;
    HttpsTestBed bed;
    RemoteConfigSource source;
};

TEST_F(RemoteConfigTest, AFetchedDocumentIsMergedOverTheDefaultsAndCached) {
    bed.server.serve(
        "/clipwise/config",
        Reply::bytes(R"({"latest_version":"0.9.3","channel_note":"x"})", "application/json"));
    const RemoteConfig result = get_config(source);
    EXPECT_EQ(result.source, "network");
    // Fields the server left out keep their defaults, latest_version is overwritten, and the
    // unknown channel_note is carried along instead of being dropped.
    Json expected = DEFAULT_CONFIG();
    expected["latest_version"] = "0.9.3";
    expected["channel_note"] = "x";
    EXPECT_EQ(result.config, expected);
    // The cache stores the merged map, not the bare two-member reply.
    EXPECT_EQ(json::read_object_file(cache_file()), expected);

    const auto requests = bed.server.requests_for("/clipwise/config");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[0].header("user-agent"), "CorvaneClipwise/0.9.0");
    EXPECT_EQ(requests[0].header("x-app-id"), "corvane-clipwise");
    EXPECT_EQ(requests[0].header("x-app-version"), "0.9.0");
}

TEST_F(RemoteConfigTest, UnusableAnswersFallBackToTheCacheWithoutRewritingIt) {
    // A null app_id does not disqualify a reply, unlike the foreign text and the number 7 tried
    // below.
    bed.server.serve("/clipwise/config",
                     Reply::bytes(R"({"app_id":null,"latest_version":"1.1.0","force_update":true,)"
                                  R"("downloads":{"windows_installer_url":"https://x/s.exe"},)"
                                  R"("sha256":{"windows_installer":"AB"}})"));
    const RemoteConfig first = get_config(source);
    ASSERT_EQ(first.source, "network");
    EXPECT_EQ(first.config["download_url"], "https://x/s.exe");
    EXPECT_EQ(first.config["sha256"], "AB");
    // Kept as raw text, so even a change in formatting alone would show up later.
    const std::string cached = json::read_text_file(cache_file()).value();

    Reply slow = Reply::bytes(R"({"latest_version":"9.9.9"})");
    // Longer than the fixture's 2 s timeout, so the client gives up before the headers arrive.
    slow.header_delay = 5s;
    Reply other_product = Reply::bytes(R"({"app_id":"another-app","latest_version":"9.9.9"})");
    Reply numeric_id = Reply::bytes(R"({"app_id":7,"latest_version":"9.9.9"})");
    Reply failing = Reply::bytes(R"({"latest_version":"9.9.9"})");
    // The body is well formed and names a newer version, so the status alone must rule it out.
    failing.status = 503;
    bed.server.serve("/elsewhere", Reply::bytes(R"({"latest_version":"9.9.9"})"));
    struct Case {
        const char* name;
        Reply reply;
    };
    // Where a reply carries a version it differs from the cached 1.1.0, so one accepted by mistake
    // would change the result.
    const std::vector<Case> cases = {
        {"other product", other_product},
        {"app_id of another type", numeric_id},
        {"empty object", Reply::bytes("{}")},
        {"array", Reply::bytes(R"([{"latest_version":"9.9.9"}])")},
        {"not JSON", Reply::bytes("<html>maintenance</html>")},
        {"not UTF-8", Reply::bytes("{\"latest_version\":\"9.9\xff\"}")},
        {"server error", failing},
        {"silent server", slow},
        {"redirect off the approved hosts",
         Reply::redirect(bed.server.url("/elsewhere", "127.0.0.1"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bed.server.serve("/clipwise/config", c.reply);
        const RemoteConfig result = get_config(source);
        EXPECT_EQ(result.source, "cache");
        EXPECT_EQ(result.config, first.config);
        EXPECT_EQ(json::read_text_file(cache_file()).value(), cached);
    }
    // The redirect target is this same server under an unapproved name, so a followed redirect
    // would be recorded here.
    EXPECT_TRUE(bed.server.requests_for("/elsewhere").empty());

    // A certificate the client does not trust is one more failure.
    source.trust = TlsContext::create({.use_os_store = true, .ca_bundle = {}});
    EXPECT_EQ(get_config(source).source, "cache");
}

TEST_F(RemoteConfigTest, WithoutServiceOrCacheTheDefaultsOfferNoUpdate) {
    const std::string url = source.url;
    bed.server.stop();
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // get_config reads it.
    std::ofstream(cache_file()) << "{ damaged";
    const RemoteConfig result = get_config(source);
    EXPECT_EQ(result.source, "default");
    EXPECT_EQ(result.config, DEFAULT_CONFIG());
    // Versions equal to the installed one leave nothing to offer and nothing to force.
    EXPECT_EQ(compare_versions(result.config["latest_version"].get<std::string>(), APP_VERSION), 0);
    EXPECT_EQ(
        compare_versions(result.config["minimum_required_version"].get<std::string>(), APP_VERSION),
        0);
    EXPECT_FALSE(cached_config().has_value());
    // Falling back to the defaults does not write them over the damaged file.
    EXPECT_EQ(json::read_text_file(cache_file()).value(), "{ damaged");

    // An empty object parses, yet it counts as having no cache at all.
    std::ofstream(cache_file(), std::ios::trunc) << "{}";
    EXPECT_EQ(get_config(source).source, "default");

    // A cache from an older run is overlaid on today's defaults and normalised.
    std::ofstream(cache_file(), std::ios::trunc)
        << R"({"latest_version":"0.9.5","sha256":5,"legacy":true})";
    const RemoteConfig cached = get_config(source);
    EXPECT_EQ(cached.source, "cache");
    EXPECT_EQ(cached.config["latest_version"], "0.9.5");
    // The number 5 is no digest, so normalising turns it into empty text, while the unknown legacy
    // member survives.
    EXPECT_EQ(cached.config["sha256"], "");
    EXPECT_EQ(cached.config["legacy"], true);
    EXPECT_EQ(cached.config["release_notes"], DEFAULT_CONFIG()["release_notes"]);
}

TEST(RemoteConfigService, TheShippedSourceIsTheMakersHttpsService) {
    const auto shipped = RemoteConfigSource::shipped();
    EXPECT_EQ(shipped.url, config_url());
    EXPECT_EQ(shipped.timeout, 5s);
    EXPECT_EQ(shipped.trust, nullptr);
    EXPECT_TRUE(shipped.hosts.approves("api.corvaneclipwise.com"));
    EXPECT_TRUE(shipped.hosts.approves("download.corvaneclipwise.com"));
    // Approving two subdomains does not approve their bare parent domain.
    EXPECT_FALSE(shipped.hosts.approves("corvaneclipwise.com"));
    EXPECT_FALSE(shipped.hosts.approves("huggingface.co"));
}

}  // namespace
}  // namespace clipwise::net
