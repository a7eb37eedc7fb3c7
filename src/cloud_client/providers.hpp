#pragma once
// The speech providers and voices of the cloud page: the cloud's catalogue
// merged with a built-in one, so the page always gets a complete list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace vantrel::cloud_client {

struct CloudProviderEntry {
    std::string id;
    std::string name;
    std::string kind;
    bool enabled = true;
    std::string badge;
    std::string description;
    bool operator==(const CloudProviderEntry&) const = default;
};

struct CloudVoiceEntry {
    std::string id;
    std::string label;
    std::string locale;
    std::string provider_id;
    std::string gender;
    bool operator==(const CloudVoiceEntry&) const = default;
};

struct CloudProviderCatalog {
    bool ok = true;
    bool from_cloud = false;
    std::string active_rtc_provider;
    std::vector<CloudProviderEntry> tts_providers;
    std::vector<CloudProviderEntry> asr_providers;
    std::vector<CloudVoiceEntry> voices;
    std::optional<std::string> error;
    bool operator==(const CloudProviderCatalog&) const = default;
};

CloudProviderCatalog builtin_cloud_providers(bool from_cloud, std::optional<std::string> error);

// Entries of a provider array: strings become bare entries; objects need an
// id and are dropped when their "enabled" (else "available") boolean is false.
std::vector<CloudProviderEntry> parse_cloud_provider_entries(const util::Json& array, std::string_view kind);

// Appends the voice unless its id is blank or already listed.
void push_cloud_voice_entry(std::vector<CloudVoiceEntry>& list, const util::Json& value,
                            std::string_view default_locale, std::string_view default_provider);

// The catalogue of a parsed providers reply (from_cloud true, no error).
CloudProviderCatalog cloud_catalog_from_reply(const util::Json& reply);

// The command reply, members in their fixed order.
util::OrderedJson write_cloud_provider_catalog(const CloudProviderCatalog& catalog);

// GET /api/v1/cloud/providers without a token. Never fails: every problem
// gives the built-in catalogue with the reason in `error`.
CloudProviderCatalog fetch_cloud_providers(std::string_view base_url_setting);

}  // namespace vantrel::cloud_client
