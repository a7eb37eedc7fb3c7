/*
 * Keeps the OpenAI key in a single credential store item and gives the rest of the program three
 * ways to use it. Each of them opens the same entry first, so a store that cannot open it ends the
 * call before any read or write. Of the two reading functions, one hands out the key itself and
 * the other only tells whether there is one.
 */
#include "assistant/openai_key.hpp"

#include <variant>

#include "util/text.hpp"

namespace vantrel::assistant {
namespace {

constexpr std::string_view kStoreUnavailable = "System credential store unavailable";

}  // namespace

Result<platform::CredentialEntry> openai_intercom_key_entry() {
    platform::CredentialEntry entry{std::string(kOpenAiKeyService), std::string(kOpenAiKeyAccount)};
    // The store's own reason stays out of the text: it is not the user's to act on.
    if (!platform::credential_store().open_entry(entry)) return make_error(std::string(kStoreUnavailable));
    return entry;
}

Result<std::string> require_openai_intercom_key() {
    auto entry = openai_intercom_key_entry();
    if (!entry) return std::move(entry).error();
    auto read = platform::credential_store().read(*entry, platform::CredentialUnlock::allow_prompt);
    // Every other outcome of the read, a missing item included, shares the one error below.
    if (auto* key = std::get_if<std::string>(&read)) return std::move(*key);
    return make_error("OpenAI key unavailable in system credential store");
}

Result<bool> load_openai_intercom_key(platform::CredentialUnlock unlock) {
    auto entry = openai_intercom_key_entry();
    if (!entry) return std::move(entry).error();
    auto read = platform::credential_store().read(*entry, unlock);
    if (auto* key = std::get_if<std::string>(&read)) return !key->empty();
    // A missing item is an ordinary answer here; only the remaining read outcomes count as a store
    // failure.
    if (std::holds_alternative<platform::CredentialNoItem>(read)) return false;
    return make_error(std::string(kStoreUnavailable));
}

Status save_openai_intercom_key(std::string_view key) {
    const std::string trimmed(util::trim_unicode(key));
    // Checked before the store is touched, so blank input leaves an earlier key in place.
    if (trimmed.empty()) return make_error("Enter an OpenAI API key");
    auto entry = openai_intercom_key_entry();
    if (!entry) return std::move(entry).error();
    if (!platform::credential_store().write(*entry, trimmed)) return make_error("Could not save the OpenAI key");
    return {};
}

}  // namespace vantrel::assistant
