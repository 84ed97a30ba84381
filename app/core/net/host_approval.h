#pragma once

// The hosts the program talks to, and the rule that approves a download address. The host names
// are constants of the build: nothing read at run time (environment, settings, files) can add
// to them. Tests build their own HostApproval and pass it explicitly.

#include <string>
#include <string_view>
#include <vector>

namespace clipwise::net {

// Code host of the runner project and of the diarization models' releases.
inline constexpr std::string_view kCodeHost = "github.com";
// Its user-content domain; release assets are served from a sub-domain of it.
inline constexpr std::string_view kUserContentDomain = "githubusercontent.com";
// The model hub.
inline constexpr std::string_view kModelHubHost = "huggingface.co";
// The model hub's short content-delivery domain (file storage lives on sub-domains of it).
inline constexpr std::string_view kModelHubContentDomain = "hf.co";
// The maker's configuration service and download host.
inline constexpr std::string_view kMakerApiHost = "api.corvaneclipwise.com";
inline constexpr std::string_view kMakerDownloadHost = "download.corvaneclipwise.com";

struct HostApproval {
    std::vector<std::string> hosts;          // approved exactly (lower case)
    std::vector<std::string> subdomains_of;  // any sub-domain of these, not the domain itself

    // `host` is compared in lower case and without trailing dots; a sub-domain match needs the
    // separating dot and a non-empty label before it.
    bool approves(std::string_view host) const;
};

// Lower case (ASCII) without trailing dots.
std::string normalize_host(std::string_view host);

// The hosts component downloads (models, runtimes) may come from, redirects included.
HostApproval component_download_hosts();

// True when the address parses, its scheme is exactly "https" and its host is approved.
bool is_approved_https_url(std::string_view url, const HostApproval& approval);

}  // namespace clipwise::net
