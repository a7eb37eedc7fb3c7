#pragma once
// Where OpenAI's API is reached. Empty: the public address; a test or a
// development setup names a stand-in (VANTREL_OPENAI_API_URL, its "/v1"
// root). Callers allow plain http:// only for a loopback host.
#include <string>

namespace vantrel::platform {

struct OpenAiApiSettings {
    std::string base_url;  // starts from VANTREL_OPENAI_API_URL
};
OpenAiApiSettings openai_api_settings();
void set_openai_api_settings(OpenAiApiSettings settings);

}  // namespace vantrel::platform
