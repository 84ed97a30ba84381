#pragma once

// A throw-away certificate authority for tests: a root and server certificates issued by it,
// all as PEM text, generated fresh with OpenSSL (EC P-256, SHA-256).

#include <filesystem>
#include <string>
#include <vector>

namespace clipwise::test_support {

// When a certificate is valid, in seconds from the moment it is made.
struct Validity {
    long from = -3600;       // an hour ago
    long until = 24 * 3600;  // a day ahead
};

struct TestCertificate {
    std::string certificate_pem;  // the server certificate
    std::string private_key_pem;
    std::string chain_pem;  // certificates sent after it (none for a direct issue)
};

class TestCa {
public:
    explicit TestCa(std::string common_name = "Clipwise Test Root", Validity validity = {});
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& certificate_pem() const { return certificate_pem_; }
    // A server certificate for these DNS names and IP addresses, valid from an hour ago for a
    // day unless `validity` says otherwise.
    TestCertificate issue(const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses = {},
                          Validity validity = {}) const;
    // Writes the root certificate as a PEM bundle file and returns its path.
    std::filesystem::path write_bundle(const std::filesystem::path& file) const;

private:
    struct Keys;
    Keys* keys_;
    std::string certificate_pem_;
};

}  // namespace clipwise::test_support
