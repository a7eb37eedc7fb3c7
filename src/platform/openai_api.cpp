/*
 * Keeps one process-wide settings value, filled from the environment on first use and replaced
 * whole by the setter.
 */
#include "platform/openai_api.hpp"

#include <mutex>

#include "platform/env.hpp"

namespace vantrel::platform {
namespace {

std::mutex g_mutex;

// Call with g_mutex held: this hands out the shared object itself.
OpenAiApiSettings& current() {
    static OpenAiApiSettings settings{env_var("VANTREL_OPENAI_API_URL").value_or("")};
    return settings;
}

}  // namespace

OpenAiApiSettings openai_api_settings() {
    std::lock_guard lock(g_mutex);
    return current();
}

void set_openai_api_settings(OpenAiApiSettings settings) {
    std::lock_guard lock(g_mutex);
    current() = std::move(settings);
}

}  // namespace vantrel::platform
