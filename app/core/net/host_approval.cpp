/*
 * Decides whether a download address is acceptable: it must parse, use https and name a host found
 * in an exact list or below a listed parent domain. Only the incoming host is normalised, so list
 * entries must already be lower case without trailing dots or they never match.
 */
#include "core/net/host_approval.h"

#include "core/net/http_client.h"

namespace clipwise::net {

std::string normalize_host(std::string_view host) {
    while (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    std::string out(host);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool HostApproval::approves(std::string_view host) const {
    const std::string name = normalize_host(host);
    if (name.empty()) {
        return false;
    }
    for (const auto& exact : hosts) {
        if (name == exact) {
            return true;
        }
    }
    for (const auto& parent : subdomains_of) {
        // The leading dot makes "cdn.hf.co" match "hf.co" but not "nothf.co"; the last test below
        // refuses an empty label, as in "a..hf.co".
        const std::string suffix = "." + parent;
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name[name.size() - suffix.size() - 1] != '.') {
            return true;
        }
    }
    return false;
}

HostApproval component_download_hosts() {
    return HostApproval{
        .hosts = {std::string(kCodeHost), std::string(kModelHubHost)},
        .subdomains_of = {std::string(kUserContentDomain), std::string(kModelHubHost),
                          std::string(kModelHubContentDomain)},
    };
}

bool is_approved_https_url(std::string_view url, const HostApproval& approval) {
    // The same parser as the requests, so the approved host is the host that is contacted.
    const auto parts = parse_url(url);
    return parts && parts->scheme == "https" && approval.approves(parts->host);
}

}  // namespace clipwise::net
