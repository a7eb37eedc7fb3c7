#pragma once
// Which certificate authorities the program's HTTPS clients trust. By default
// the system's store; a development or test setup may name one PEM bundle
// instead (a private test authority), so TLS is exercised with its checks on.
#include <string>

namespace vantrel::platform {

struct TlsTrustSettings {
    // Empty: the system's store. Starts from VANTREL_CA_FILE when set.
    std::string ca_file;
};
TlsTrustSettings tls_trust_settings();
void set_tls_trust_settings(TlsTrustSettings settings);

}  // namespace vantrel::platform
