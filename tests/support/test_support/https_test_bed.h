#pragma once

// Everything a test of an HTTPS download needs: a temporary folder, a certificate authority of
// its own, a loopback HTTPS server whose certificate it issued (for "localhost" and
// "127.0.0.1"), and a client trust that accepts exactly that authority, passed explicitly to the
// code under test.

#include <memory>
#include <string>

#include "core/net/host_approval.h"
#include "core/net/tls_trust.h"
#include "test_support/loopback_server.h"
#include "test_support/temp_dir.h"
#include "test_support/test_pki.h"

namespace clipwise::test_support {

struct HttpsTestBed {
    HttpsTestBed();

    TempDir dir;
    TestCa ca;
    LoopbackServer server;
    // Trusts the test authority only (no system store), so a pass proves the path under test.
    std::shared_ptr<const net::TlsContext> trust;

    // Approves "localhost" exactly.
    static net::HostApproval approval();
    std::string url(std::string_view path) const { return server.url(path); }
};

}  // namespace clipwise::test_support
