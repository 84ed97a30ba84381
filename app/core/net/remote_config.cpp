/*
 * Finds the configuration the program runs with, from the network if possible, then from the copy
 * saved by an earlier successful fetch, then from built-in defaults; the result names which one it
 * was. A fetched or cached document is laid over the defaults and then flattened, so callers find
 * a top-level download address and checksum whichever layout was served. Transport errors, refused
 * addresses, bad statuses and unreadable JSON collapse into nullopt on the way up, which is what
 * moves get_config on to the next source.
 */
#include "core/net/remote_config.h"

#include "core/base/settings.h"
#include "core/net/app_identity.h"
#include "core/net/http_client.h"

namespace clipwise::net {

namespace {

using json::Json;

// The document is a few hundred bytes; anything far larger is not it.
constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;

// Python-like truth of a JSON value: null, false, 0, "" and empty containers are false.
bool truthy(const Json& value) {
    if (value.is_null()) {
        return false;
    }
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        return !value.get_ref<const std::string&>().empty();
    }
    if (value.is_array() || value.is_object()) {
        return !value.empty();
    }
    return true;
}

// The merge is shallow: a nested object replaces the default as a whole, an explicit null
// overrides it too, and unknown keys are kept. The defaults are copied first, so the shared object
// stays unchanged.
Json overlay_defaults(const Json& values) {
    Json merged = DEFAULT_CONFIG();
    for (const auto& [key, value] : values.items()) {
        merged[key] = value;
    }
    return merged;
}

}  // namespace

std::string config_url() {
    return "https://" + std::string(kMakerApiHost) + "/clipwise/config";
}

std::string default_download_url() {
    return "https://" + std::string(kMakerDownloadHost) +
           "/clipwise/0.9.0/CorvaneClipwise_0.9.0_Beta_Setup.exe";
}

const Json& DEFAULT_CONFIG() {
    static const Json defaults = [] {
        Json config = Json::object();
        config["app_id"] = std::string(APP_ID);
        config["latest_version"] = std::string(APP_VERSION);
        config["minimum_required_version"] = std::string(APP_VERSION);
        config["force_update"] = false;
        config["download_url"] = default_download_url();
        config["sha256"] = "";
        config["release_notes"] = Json::array({"Free Early Access beta", "Local transcription",
                                               "LLM-ready exports", "Universal prompt generator"});
        return config;
    }();
    return defaults;
}

RemoteConfigSource RemoteConfigSource::shipped() {
    RemoteConfigSource source;
    source.url = config_url();
    source.hosts.hosts = {std::string(kMakerApiHost), std::string(kMakerDownloadHost)};
    return source;
}

Json normalize_config(const Json& config) {
    Json result = config.is_object() ? config : Json::object();
    if (const auto downloads = result.find("downloads");
        downloads != result.end() && downloads->is_object()) {
        const auto url = downloads->find("windows_installer_url");
        // A nested address wins over the flat `download_url`; an empty or null one leaves the flat
        // value in place.
        if (url != downloads->end() && truthy(*url)) {
            result["download_url"] = *url;
        }
    }
    const auto sha = result.find("sha256");
    if (sha != result.end() && sha->is_object()) {
        const auto member = sha->find("windows_installer");
        // The conditional yields a copy, which matters because the member lies inside the object
        // being overwritten.
        result["sha256"] = member != sha->end() ? *member : Json("");
    } else if (sha == result.end() || !sha->is_string()) {
        result["sha256"] = "";
    }
    return result;
}

std::optional<Json> get_json(const std::string& url, std::chrono::milliseconds timeout,
                             const RemoteConfigSource& source) {
    try {
        HttpOptions options;
        options.trust = source.trust;
        // The same limit applies to connecting and to reading, so it does not bound the whole
        // call: 5 s allows up to about 10 s for the headers of each hop.
        options.connect_timeout = timeout;
        options.read_timeout = timeout;
        options.user_agent = "CorvaneClipwise/" + std::string(APP_VERSION);
        options.headers = {{"Content-Type", "application/json"},
                           {"Accept", "application/json"},
                           {"X-App-Id", std::string(APP_ID)},
                           {"X-App-Version", std::string(APP_VERSION)}};
        options.approve = [&source](const UrlParts& parts) {
            if (parts.scheme != "https" || !source.hosts.approves(parts.host)) {
                throw RequestError(
                    "The configuration service redirected to an address that is "
                    "not approved.");
            }
        };
        // The client is a temporary, but the response owns its State, so the body can still be
        // read on the next line.
        HttpResponse response = HttpClient(options).get(url);
        return json::parse(response.read_all(kMaxDocumentBytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Json> fetch_remote_config(const RemoteConfigSource& source) {
    auto document = get_json(source.url, source.timeout, source);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const auto app_id = document->find("app_id");
    // A missing or null app_id is accepted; a different string or a value of another type, such as
    // 7, rejects the document.
    if (app_id != document->end() && !app_id->is_null() &&
        !(app_id->is_string() && app_id->get<std::string>() == APP_ID)) {
        return std::nullopt;
    }
    return document;
}

std::optional<Json> cached_config() {
    Json cached = settings::load_state(REMOTE_CONFIG_CACHE_STATE);
    if (!cached.is_object() || cached.empty()) {
        return std::nullopt;
    }
    return cached;
}

RemoteConfig get_config(const RemoteConfigSource& source) {
    // An empty object counts as a failed fetch, so it does not overwrite the cached copy.
    if (const auto fetched = fetch_remote_config(source); fetched && !fetched->empty()) {
        Json config = normalize_config(overlay_defaults(*fetched));
        settings::save_state(REMOTE_CONFIG_CACHE_STATE, config);  // a failed write is ignored
        return {config, "network"};
    }
    if (const auto cached = cached_config()) {
        return {normalize_config(overlay_defaults(*cached)), "cache"};
    }
    return {normalize_config(DEFAULT_CONFIG()), "default"};
}

}  // namespace clipwise::net
