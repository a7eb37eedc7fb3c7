/*
 * Builds the sealed link's base URL from an address and one mutex-guarded, process-wide port
 * setting, read as a copy on each call.
 */
#include "platform/sealed_link_port.hpp"

#include <mutex>

namespace vantrel::platform {
namespace {

std::mutex g_mutex;
SealedLinkSettings g_settings;

}  // namespace

SealedLinkSettings sealed_link_settings() {
    std::lock_guard lock(g_mutex);
    return g_settings;
}

void set_sealed_link_settings(SealedLinkSettings settings) {
    std::lock_guard lock(g_mutex);
    g_settings = settings;
}

std::string sealed_link_base_url(std::string_view address) {
    std::string url = "http://" + std::string(address);
    if (const auto port = sealed_link_settings().port) url += ":" + std::to_string(*port);
    return url;
}

}  // namespace vantrel::platform
