#pragma once

// Internal to app/core/net: loading the operating system's trusted certificates into an
// OpenSSL store. One implementation per platform (os_trust_store_posix.cpp,
// os_trust_store_windows.cpp).

struct x509_store_st;

namespace clipwise::net::detail {

// Adds the system's trusted roots (and, where the system keeps them apart, its intermediate
// authorities, which only help to build chains) to `store`. Returns how many certificates were
// added; failures only mean fewer certificates.
int load_os_trust(x509_store_st* store);

}  // namespace clipwise::net::detail
