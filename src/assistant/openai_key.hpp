#pragma once
// The one OpenAI API key of the desktop (the intercom key), kept only in the
// system credential store: never in the settings file, never cached, never
// in a log or an error text.
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"
#include "util/result.hpp"

namespace vantrel::assistant {

inline constexpr std::string_view kOpenAiKeyService = "Vantrel Desktop";
inline constexpr std::string_view kOpenAiKeyAccount = "intercom-openai";

// The entry, or "System credential store unavailable".
Result<platform::CredentialEntry> openai_intercom_key_entry();

// The stored key, or the entry's failure, or "OpenAI key unavailable in
// system credential store" (nothing stored included). May raise the store's
// unlock prompt.
Result<std::string> require_openai_intercom_key();

// Whether a non-empty key is stored, or "System credential store
// unavailable". With CredentialUnlock::never (the readiness checks) a locked
// item reads as no key.
Result<bool> load_openai_intercom_key(platform::CredentialUnlock unlock = platform::CredentialUnlock::allow_prompt);

// Stores the trimmed key, replacing any earlier one. Failures: "Enter an
// OpenAI API key", the entry's, "Could not save the OpenAI key".
Status save_openai_intercom_key(std::string_view key);

}  // namespace vantrel::assistant
