// The third-party notices and the SBOM must name every component the set-up pins: the versions of
// cmake/Dependencies.cmake and the Debian packages of scripts/setup that the program links or
// ships, at the versions installed on this machine.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/base/json_io.h"
#include "core/base/process_runner.h"
#include "test_support/tools.h"

namespace clipwise {
namespace {

using json::Json;

// Set by the build, so the tests read the same files whatever the working directory is.
const std::filesystem::path kSource = CLIPWISE_TEST_SOURCE_DIR;

// Reads a file below the source root. ASSERT macros return void and cannot be used in a function
// that returns a string, so an unreadable file is recorded with ADD_FAILURE and the caller goes on
// with an empty text. The test then fails even if its later checks pass.
std::string read_source(const std::filesystem::path& relative) {
    auto text = json::read_text_file(kSource / relative);
    if (!text) {
        ADD_FAILURE() << "cannot read " << relative;
        return {};
    }
    return *text;
}

// Pins of the form set(NAME "value").
std::map<std::string, std::string> dependency_pins() {
    std::map<std::string, std::string> pins;
    const std::string text = read_source("cmake/Dependencies.cmake");
    // With multiline, ^ matches at each line start, so an indented set, a lower-case name or a
    // call with further arguments after the value is not taken as a pin. An empty value is. The
    // delimiter "re" is needed because the pattern itself contains )" and would end a plain raw
    // string.
    const std::regex pin(R"re(^set\(([A-Z0-9_]+) "([^"]*)"\))re", std::regex::multiline);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pin);
         it != std::sregex_iterator(); ++it) {
        // Should a name be set twice, the later value replaces the earlier one.
        pins[(*it)[1]] = (*it)[2];
    }
    return pins;
}

// The words of the SYSTEM_PACKAGES list of scripts/setup, comments left out.
std::vector<std::string> setup_packages() {
    const std::string text = read_source("scripts/setup");
    const auto start = text.find("SYSTEM_PACKAGES=(");
    // The list ends at the first line that begins with a closing bracket, so a bracket inside a
    // comment further along a line does not cut it short. If the start was not found, this search
    // finds nothing either, and the check below covers both.
    const auto end = text.find("\n)", start);
    if (start == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "no SYSTEM_PACKAGES list in scripts/setup";
        return {};
    }
    std::vector<std::string> packages;
    // 17 is the length of "SYSTEM_PACKAGES=(", which is skipped at the front and taken off the
    // length.
    std::istringstream lines(text.substr(start + 17, end - start - 17));
    for (std::string line; std::getline(lines, line);) {
        // Without a '#', find gives npos and substr keeps the whole line. A line such as "cmake
        // git  # build tools" leaves two words, and a pure comment line none.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            packages.push_back(word);
        }
    }
    return packages;
}

// Gives the version dpkg reports for a package, or nothing when dpkg-query is absent, fails or
// reports any state other than fully installed. The caller then falls back to comparing the two
// documents with each other.
std::optional<std::string> installed_debian_version(const std::string& package) {
    if (!test_support::find_tool("dpkg-query")) {
        return std::nullopt;
    }
    const auto result =
        test_support::run_tool("dpkg-query", {"-W", "-f=${Status}|${Version}", package});
    if (!result.started || result.exit_code != 0) {
        return std::nullopt;
    }
    const std::string out = result.stdout_text;
    // A removed package whose configuration files remain is still known to dpkg-query, so a zero
    // exit code is not enough. The status must stand at the very start: "install ok
    // installed|1.2-3" passes and yields "1.2-3".
    if (out.find("install ok installed|") != 0) {
        return std::nullopt;
    }
    return out.substr(out.find('|') + 1);
}

// Loads both documents afresh for each test, as Google Test builds a new fixture object every
// time. An SBOM that does not parse becomes an empty object, so lookups in versions then fail by
// name instead of stopping the run.
class ThirdPartyInventory : public ::testing::Test {
protected:
    ThirdPartyInventory()
        : sbom(json::parse(read_source("legal_docs/SBOM.spdx.json")).value_or(Json::object())),
          notices(read_source("legal_docs/THIRD_PARTY_NOTICES.md")) {
        for (const auto& package : json::get_array(sbom, "packages")) {
            versions[json::get_string(package, "name")] = json::get_string(package, "versionInfo");
        }
    }

    // The component is in the SBOM at `version` and in a row of the notices with that version.
    void expect_listed(const std::string& name, const std::string& version) const {
        // find is used because operator[] would insert a missing name and is not allowed in a
        // const method. ASSERT_NE leaves only this helper, so a calling loop goes on to its next
        // component.
        const auto found = versions.find(name);
        ASSERT_NE(found, versions.end()) << name << " is missing from SBOM.spdx.json";
        EXPECT_EQ(found->second, version) << name << " in SBOM.spdx.json";
        // The row must start with name and version in this order, with single spaces around them.
        // The closing bar keeps "| zlib | 1.2 |" from matching a row for 1.2.13.
        EXPECT_NE(notices.find("| " + name + " | " + version + " |"), std::string::npos)
            << name << " " << version << " is missing from THIRD_PARTY_NOTICES.md";
    }

    Json sbom;
    std::string notices;
    std::map<std::string, std::string> versions;
};

TEST_F(ThirdPartyInventory, SbomIsWellFormedSpdx) {
    EXPECT_EQ(json::get_string(sbom, "spdxVersion"), "SPDX-2.3");
    EXPECT_EQ(json::get_string(sbom, "dataLicense"), "CC0-1.0");
    EXPECT_EQ(json::get_string(sbom, "SPDXID"), "SPDXRef-DOCUMENT");
    std::set<std::string> ids;
    for (const auto& package : json::get_array(sbom, "packages")) {
        const std::string id = json::get_string(package, "SPDXID");
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(id.rfind("SPDXRef-", 0), 0U) << id;
        EXPECT_TRUE(ids.insert(id).second) << "duplicate " << id;
        for (const char* field : {"name", "versionInfo", "downloadLocation", "licenseDeclared"}) {
            EXPECT_FALSE(json::get_string(package, field).empty()) << id << " " << field;
        }
    }
    // Runs after the package loop because a relationship may refer to any package, so ids must be
    // complete. The document's own id is not among the packages and is accepted separately.
    for (const auto& relation : json::get_array(sbom, "relationships")) {
        for (const char* end : {"spdxElementId", "relatedSpdxElement"}) {
            const std::string id = json::get_string(relation, end);
            EXPECT_TRUE(id == "SPDXRef-DOCUMENT" || ids.count(id)) << "dangling " << id;
        }
    }
    // The loops above pass on an empty package list; this lower bound does not.
    EXPECT_GE(ids.size(), 20U);
}

TEST_F(ThirdPartyInventory, EveryPinnedComponentIsListed) {
    // Pins of shipped components, by the name they carry in the SBOM and the notices.
    const std::map<std::string, std::string> shipped{
        {"CTRANSLATE2_VERSION", "CTranslate2"},
        {"CT2RS_CRATE_VERSION", "ct2rs"},
        {"MKL_VERSION", "Intel oneAPI Math Kernel Library"},
        {"ONEDNN_VERSION", "oneDNN"},
        {"SHERPA_ONNX_VERSION", "sherpa-onnx"},
        {"SILERO_VAD_PACKAGE_VERSION", "Silero VAD weights"},
        {"LLAMA_NPM_VERSION", "node-llama-cpp"},
        {"LLAMA_SOURCE_COMMIT", "llama.cpp"},
    };
    // Pins that only build test data.
    const std::set<std::string> test_only{"WHISPER_TEST_MODEL_PACKAGE_VERSION",
                                          "SMOLLM2_TEST_MODEL_PACKAGE_VERSION",
                                          "SPEECH_LIBRIVOX_VERSION",
                                          "SPEECH_SONNET_VERSION",
                                          "SPEECH_JFK_VERSION",
                                          "WHISPER_BASE_VERSION",
                                          "DIARIZATION_SEGMENTATION_VERSION",
                                          "DIARIZATION_EMBEDDING_VERSION",
                                          "DIARIZATION_SAMPLE_VERSION",
                                          "DIARIZATION_REAL_PYTHON_VERSION"};

    const auto pins = dependency_pins();
    ASSERT_FALSE(pins.empty());
    for (const auto& [name, value] : pins) {
        const bool version_pin = std::regex_search(name, std::regex("_(VERSION|COMMIT)$"));
        const bool python_pin = value.find("==") != std::string::npos;
        if (python_pin) {
            continue;  // the Python packages of test-model generators
        }
        if (!version_pin) {
            continue;  // digests, package names and folders
        }
        SCOPED_TRACE(name);
        const auto component = shipped.find(name);
        if (component == shipped.end()) {
            EXPECT_TRUE(test_only.count(name))
                << "a new pin must be listed in the SBOM and the notices, or declared test-only";
            continue;
        }
        expect_listed(component->second, value);
    }
    for (const auto& [pin, component] : shipped) {
        EXPECT_TRUE(pins.count(pin)) << pin << " is no longer pinned; update this table";
    }
}

TEST_F(ThirdPartyInventory, EveryShippedDebianPackageIsListedAtItsInstalledVersion) {
    // Debian packages of the set-up whose code the program links, loads or ships, by the name
    // they carry in the SBOM and the notices.
    const std::map<std::string, std::string> shipped{
        {"qt6-base-dev", "Qt Base (Core, Gui, Widgets)"},
        {"qt6-svg-dev", "Qt SVG"},
        {"qt6-multimedia-dev", "Qt Multimedia"},
        {"qt6-translations-l10n", "Qt Translations"},
        {"gstreamer1.0-plugins-good", "GStreamer Good Plugins"},
        {"gstreamer1.0-libav", "GStreamer libav plugin"},
        {"libssl-dev", "OpenSSL"},
        {"libcurl4-openssl-dev", "libcurl"},
        {"libarchive-dev", "libarchive"},
        {"nlohmann-json3-dev", "nlohmann-json"},
        {"libsimdjson-dev", "simdjson"},
        {"zlib1g-dev", "zlib"},
        {"ffmpeg", "FFmpeg"},
        {"yt-dlp", "yt-dlp"},
        {"ca-certificates", "CA certificates (Mozilla roots)"},
        {"fonts-dejavu-core", "DejaVu fonts"},
        {"fonts-wqy-microhei", "WenQuanYi Micro Hei font"},
        {"fonts-inter", "Inter font"},
    };
    // Packages that only build, test or fetch: nothing of them reaches the program.
    const std::set<std::string> build_only{
        "build-essential",
        "cmake",
        "ninja-build",
        "pkg-config",
        "git",
        "python3",
        "python3-venv",
        "python3-pip",
        "ccache",
        "qt6-base-dev-tools",
        "qt6-tools-dev",
        "qt6-tools-dev-tools",
        "qt6-l10n-tools",
        "qt6-qpa-plugins",
        "libgl-dev",
        "libxkbcommon-dev",
        "libgtest-dev",
        "libcpuinfo-dev",
        "clang",
        "libclang-rt-14-dev",
        "clang-format",
        "espeak-ng",
        "sox",
        "xvfb",
        "xauth",
        "npm",
        "g++-mingw-w64-x86-64",
        "unzip",
        "desktop-file-utils",
    };

    const auto packages = setup_packages();
    ASSERT_FALSE(packages.empty());
    for (const auto& package : packages) {
        SCOPED_TRACE(package);
        const auto component = shipped.find(package);
        if (component == shipped.end()) {
            EXPECT_TRUE(build_only.count(package))
                << "a new set-up package must be listed in the SBOM and the notices, or declared "
                   "build-only";
            continue;
        }
        const auto listed = versions.find(component->second);
        ASSERT_NE(listed, versions.end()) << component->second << " is missing from the SBOM";
        if (const auto installed = installed_debian_version(package)) {
            expect_listed(component->second, *installed);
        } else {
            EXPECT_NE(notices.find("| " + component->second + " | " + listed->second + " |"),
                      std::string::npos);
        }
    }
    for (const auto& [package, component] : shipped) {
        EXPECT_NE(std::find(packages.begin(), packages.end(), package), packages.end())
            << package << " is no longer installed by the set-up; update this table";
    }
}

}  // namespace
}  // namespace clipwise
