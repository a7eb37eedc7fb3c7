/*
 * Holds the process-wide trust settings and hands out copies under a mutex.
 */
#include "platform/tls_trust.hpp"

#include <mutex>

#include "platform/env.hpp"

namespace vantrel::platform {
namespace {

std::mutex g_mutex;

// Reads the environment once, on first use; callers hold g_mutex while using the reference.
TlsTrustSettings& current() {
    static TlsTrustSettings settings{env_var("VANTREL_CA_FILE").value_or("")};
    return settings;
}

}  // namespace

TlsTrustSettings tls_trust_settings() {
    std::lock_guard lock(g_mutex);
    return current();
}

void set_tls_trust_settings(TlsTrustSettings settings) {
    std::lock_guard lock(g_mutex);
    current() = std::move(settings);
}

}  // namespace vantrel::platform
