#include "core/net/host_approval.h"

#include <gtest/gtest.h>

namespace clipwise::net {
namespace {

TEST(HostApproval, ComponentDownloadAddresses) {
    const HostApproval hosts = component_download_hosts();
    struct Case {
        const char* url;
        bool approved;
    };
    for (const Case& c : {
             // the exact hosts
             Case{"https://github.com/ggml-org/llama.cpp/releases/download/b9888/x.zip", true},
             Case{"https://huggingface.co/Qwen/Qwen3-4B-GGUF/resolve/main/x.gguf", true},
             // sub-domains, with the dot
             Case{"https://release-assets.githubusercontent.com/x", true},
             Case{"https://objects.githubusercontent.com/x", true},
             Case{"https://cdn-lfs.huggingface.co/x", true},
             Case{"https://cas-bridge.xethub.hf.co/x", true},
             Case{"https://cdn-lfs-us-1.hf.co/x", true},
             // the bare domains that only count through their sub-domains
             Case{"https://githubusercontent.com/x", false},
             Case{"https://hf.co/x", false},
             Case{"https://api.github.com/x", false},
             Case{"https://gist.github.com/x", false},
             // look-alikes
             Case{"https://evilgithub.com/x", false},
             Case{"https://github.com.evil.test/x", false},
             Case{"https://evilhuggingface.co/x", false},
             Case{"https://huggingface.co.evil.test/x", false},
             Case{"https://xhf.co/x", false},
             Case{"https://evilgithubusercontent.com/x", false},
             Case{"https://githubusercontent.com.evil.test/x", false},
             Case{"https://github.co/x", false},
             // trailing dots and letter case
             Case{"https://huggingface.co./x", true},
             Case{"https://cdn-lfs.hf.co./x", true},
             Case{"https://HuggingFace.CO/x", true},
             Case{"HTTPS://GITHUB.COM/x", true},
             Case{"https://CDN-LFS.HF.CO/x", true},
             // only HTTPS
             Case{"http://huggingface.co/x", false},
             Case{"ftp://github.com/x", false},
             Case{"huggingface.co/x", false},
             Case{"//huggingface.co/x", false},
             // ports do not change the host
             Case{"https://huggingface.co:443/x", true},
             Case{"https://huggingface.co:8443/x", true},
             Case{"https://evil.test:443/huggingface.co", false},
             // user-info tricks: the host is what follows the last "@"
             Case{"https://huggingface.co@evil.test/x", false},
             Case{"https://huggingface.co:443@evil.test/x", false},
             Case{"https://user:pass@huggingface.co/x", true},
             Case{"https://evil.test@huggingface.co/x", true},
             Case{"https://evil.test#@huggingface.co/x", false},
             Case{"https://evil.test?@huggingface.co/x", false},
             // no host, or not an address
             Case{"https:///x", false},
             Case{"", false},
             Case{"https://hugging face.co/x", false},
             Case{"https://[::1]/x", false},
             Case{"https://127.0.0.1/x", false},
         }) {
        EXPECT_EQ(is_approved_https_url(c.url, hosts), c.approved) << c.url;
    }
}

TEST(HostApproval, SubdomainRulesNeedALabelBeforeTheDot) {
    const HostApproval hosts{.hosts = {"exact.test"}, .subdomains_of = {"parent.test"}};
    EXPECT_TRUE(hosts.approves("exact.test"));
    EXPECT_FALSE(hosts.approves("a.exact.test"));
    EXPECT_TRUE(hosts.approves("a.parent.test"));
    EXPECT_TRUE(hosts.approves("a.b.parent.test"));
    EXPECT_FALSE(hosts.approves("parent.test"));
    EXPECT_FALSE(hosts.approves(".parent.test"));
    EXPECT_FALSE(hosts.approves("a..parent.test"));
    EXPECT_FALSE(hosts.approves("aparent.test"));
    EXPECT_FALSE(hosts.approves(""));
    EXPECT_FALSE(hosts.approves("..."));
    EXPECT_EQ(normalize_host("Exact.Test.."), "exact.test");
}

}  // namespace
}  // namespace clipwise::net
