#include "core/net/os_trust_store.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace clipwise::net::detail {

int load_os_trust(x509_store_st* store) {
    // The distribution's bundle and hashed folder at the TLS library's built-in locations.
    // Unlike X509_STORE_set_default_paths this does not consult SSL_CERT_FILE / SSL_CERT_DIR,
    // so no environment variable changes what the program trusts.
    const int before = sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
    X509_STORE_load_file(store, X509_get_default_cert_file());
    X509_STORE_load_path(store, X509_get_default_cert_dir());
    ERR_clear_error();
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) - before;
}

}  // namespace clipwise::net::detail
