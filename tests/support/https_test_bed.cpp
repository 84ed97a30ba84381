/*
 * Gives tests an HTTPS server certified for localhost, and a client trust built on the test
 * authority instead of the system store.
 */
#include "test_support/https_test_bed.h"

namespace clipwise::test_support {

HttpsTestBed::HttpsTestBed()
    : server(ca.issue({"localhost"}, {"127.0.0.1"})),
      trust(net::TlsContext::create(
          {.use_os_store = false, .ca_bundle = ca.write_bundle(dir.path() / "test-ca.pem")})) {}

net::HostApproval HttpsTestBed::approval() {
    return net::HostApproval{.hosts = {"localhost"}, .subdomains_of = {}};
}

}  // namespace clipwise::test_support
