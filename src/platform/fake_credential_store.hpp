#pragma once
// An in-memory credential store for tests, with switches for the failures a
// real store gives: no store on the bus, a locked item, a failed read or
// write. Install it with testing::ScopedTools<const platform::CredentialStore*>.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace vantrel::platform {

struct FakeCredentialFaults {
    bool unavailable = false;   // no entry can be made
    bool locked = false;        // items read as none without the prompt
    bool read_fails = false;
    bool write_fails = false;
};

class FakeCredentialStore final : public CredentialStore {
public:
    Status open_entry(const CredentialEntry& entry) const override;
    CredentialRead read(const CredentialEntry& entry, CredentialUnlock unlock) const override;
    Status write(const CredentialEntry& entry, const std::string& secret) const override;

    void set_faults(FakeCredentialFaults faults);
    // What the store holds for the entry, as a test looks at it.
    std::optional<std::string> stored(const std::string& service, const std::string& account) const;
    void put(const std::string& service, const std::string& account, std::string secret);
    int writes() const;
    int reads() const;

private:
    mutable std::mutex mutex_;
    FakeCredentialFaults faults_;
    mutable std::map<std::pair<std::string, std::string>, std::string> items_;
    mutable int writes_ = 0;
    mutable int reads_ = 0;
};

}  // namespace vantrel::platform
