/*
 * Keeps secrets in a map keyed by service and account, and lets injected faults decide an outcome
 * before the map is consulted. One mutex guards the map, the faults and both counters, so a test
 * can switch faults while other threads use the store. Reads and writes are counted even when a
 * fault makes them fail.
 */
#include "platform/fake_credential_store.hpp"

namespace vantrel::platform {

Status FakeCredentialStore::open_entry(const CredentialEntry&) const {
    std::lock_guard lock(mutex_);
    if (faults_.unavailable) return make_error("Secret Service unavailable");
    return {};
}

CredentialRead FakeCredentialStore::read(const CredentialEntry& entry, CredentialUnlock unlock) const {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (faults_.read_fails) return CredentialReadFailed{};
    // Without permission to prompt, a locked item looks the same as a missing one; with any other
    // unlock mode the read goes on as if the user had unlocked it.
    if (faults_.locked && unlock == CredentialUnlock::never) return CredentialNoItem{};
    auto it = items_.find({entry.service, entry.account});
    if (it == items_.end()) return CredentialNoItem{};
    return it->second;
}

Status FakeCredentialStore::write(const CredentialEntry& entry, const std::string& secret) const {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (faults_.write_fails) return make_error("Secret Service write failed");
    items_[{entry.service, entry.account}] = secret;
    return {};
}

void FakeCredentialStore::set_faults(FakeCredentialFaults faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

std::optional<std::string> FakeCredentialStore::stored(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

// Bypasses the faults and the write counter, so a test can seed items without changing what
// writes() reports.
void FakeCredentialStore::put(const std::string& service, const std::string& account, std::string secret) {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = std::move(secret);
}

int FakeCredentialStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

int FakeCredentialStore::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace vantrel::platform
