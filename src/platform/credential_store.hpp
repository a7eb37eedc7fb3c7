#pragma once
// The system credential store seam: one secret per (service, account) entry.
// Linux keeps it in the Secret Service of the session bus (libsecret); tests
// install an in-memory fake (fake_credential_store.hpp). Secrets never reach
// a log or an error text from here.
#include <chrono>
#include <string>
#include <variant>

#include "util/result.hpp"

namespace vantrel::platform {

struct CredentialEntry {
    std::string service;
    std::string account;
};

// What reading an entry gives besides its secret.
struct CredentialNoItem {};
struct CredentialReadFailed {};
using CredentialRead = std::variant<std::string, CredentialNoItem, CredentialReadFailed>;

// Whether a read may raise the store's unlock prompt. Without it a locked
// item reads as no item.
enum class CredentialUnlock { allow_prompt, never };

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Fails when the store can't be reached (no Secret Service on the bus).
    virtual Status open_entry(const CredentialEntry& entry) const = 0;
    virtual CredentialRead read(const CredentialEntry& entry, CredentialUnlock unlock) const = 0;
    // Stores the secret, replacing any earlier one of the entry.
    virtual Status write(const CredentialEntry& entry, const std::string& secret) const = 0;
};

// A call that waits longer than this (an unanswered unlock prompt) is
// cancelled and fails.
inline constexpr std::chrono::seconds kCredentialCallLimit{120};

// The store in use: the Secret Service one unless a test installed another.
const CredentialStore& credential_store();
// Installs a store (kept by pointer; it must outlive its use); nullptr puts
// the Secret Service one back.
void set_credential_store(const CredentialStore* store);

// The libsecret store.
const CredentialStore& secret_service_store();

}  // namespace vantrel::platform
