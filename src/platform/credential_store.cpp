/*
 * Reads and writes secrets through libsecret's blocking calls, each bounded by a watcher thread
 * that cancels it when the limit passes. Items are found by their service and account attributes.
 * A read either lets libsecret unlock the item, which may prompt, or searches without unlocking
 * and takes only what is already open. Callers reach the store through a replaceable pointer that
 * falls back to the libsecret one.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace vantrel::platform {
namespace {

// A generic password item: matched by its attributes whatever schema name
// another tool gave it.
const SecretSchema* generic_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s;
        // Zeroing leaves the attribute slots after the two below with a null name, which is how
        // libsecret finds the end of the list.
        std::memset(&s, 0, sizeof s);
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "account";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// A cancellable that fires when the call outlives the limit, so an
// unanswered unlock prompt can't hold the thread.
class CallLimit {
public:
    CallLimit() : cancellable_(g_cancellable_new()) {
        // Started in the constructor body, when the mutex, the condition variable and done_ are
        // already built for the thread to use.
        watcher_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            // wait_for gives the predicate's value, so false means the limit passed with done_
            // still unset. The predicate also covers a call that finished before the wait began,
            // and spurious wakeups.
            if (!done_cv_.wait_for(lock, kCredentialCallLimit, [this] { return done_; }))
                g_cancellable_cancel(cancellable_);
        });
    }
    // The order matters: done_ is set and signalled so the watcher ends early, and the join comes
    // before the unref because the watcher may still be cancelling the object.
    ~CallLimit() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    // The watcher thread holds this object's address, so it must stay where it was built.
    CallLimit(const CallLimit&) = delete;
    CallLimit& operator=(const CallLimit&) = delete;

    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread watcher_;
};

// Takes ownership of the error: the message is copied into the text before the free. A null error
// leaves just `what`.
Error from_gerror(GError* error, std::string_view what) {
    std::string text(what);
    if (error && error->message) text += std::string(": ") + error->message;
    if (error) g_error_free(error);
    return make_error(text);
}

// On success the caller owns one reference and must unref it.
Result<SecretService*> open_service(GCancellable* cancellable) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    if (!service) return from_gerror(error, "Secret Service unavailable");
    return service;
}

class SecretServiceStore final : public CredentialStore {
public:
    // Only tests that the service answers and opens a session; the entry itself is not looked up.
    Status open_entry(const CredentialEntry&) const override {
        CallLimit limit;
        auto service = open_service(limit.get());
        if (!service) return std::move(service).error();
        g_object_unref(*service);
        return {};
    }

    CredentialRead read(const CredentialEntry& entry, CredentialUnlock unlock) const override {
        CallLimit limit;
        if (unlock == CredentialUnlock::allow_prompt) {
            GError* error = nullptr;
            // This call unlocks a matching item itself, which is where the prompt can come from.
            gchar* secret = secret_password_lookup_sync(generic_schema(), limit.get(), &error, "service",
                                                        entry.service.c_str(), "account", entry.account.c_str(),
                                                        nullptr);
            // Checked before the null test: a null secret stands for both a failure and no match,
            // and only the error tells them apart.
            if (error) {
                g_error_free(error);
                if (secret) secret_password_free(secret);
                return CredentialReadFailed{};
            }
            if (!secret) return CredentialNoItem{};
            std::string text(secret);
            secret_password_free(secret);
            return text;
        }
        // Looked up without unlocking: a locked item counts as none.
        auto service = open_service(limit.get());
        if (!service) return CredentialReadFailed{};
        // Made without destroy functions, so the table borrows the entry's strings; they outlive
        // the blocking search.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
        GError* error = nullptr;
        GList* items = secret_service_search_sync(*service, generic_schema(), attributes, SECRET_SEARCH_LOAD_SECRETS,
                                                  limit.get(), &error);
        g_hash_table_unref(attributes);
        g_object_unref(*service);
        if (error) {
            g_error_free(error);
            g_list_free_full(items, g_object_unref);
            return CredentialReadFailed{};
        }
        CredentialRead found = CredentialNoItem{};
        // Takes the first unlocked item whose secret was loaded; when none qualifies, the result
        // stays CredentialNoItem.
        for (GList* l = items; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item)) continue;
            SecretValue* value = secret_item_get_secret(item);
            if (!value) continue;
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            // Copied by length, so embedded zero bytes survive, and before the unref, since the
            // bytes belong to the value.
            found = std::string(data, length);
            secret_value_unref(value);
            break;
        }
        g_list_free_full(items, g_object_unref);
        return found;
    }

    Status write(const CredentialEntry& entry, const std::string& secret) const override {
        CallLimit limit;
        GError* error = nullptr;
        // A name for people to read, such as "mail (anna)"; lookups go by the attributes.
        const std::string label = entry.service + " (" + entry.account + ")";
        const gboolean ok = secret_password_store_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       secret.c_str(), limit.get(), &error, "service",
                                                       entry.service.c_str(), "account", entry.account.c_str(),
                                                       nullptr);
        if (!ok || error) return from_gerror(error, "Secret Service write failed");
        return {};
    }
};

std::atomic<const CredentialStore*> g_store{nullptr};

}  // namespace

const CredentialStore& secret_service_store() {
    static const SecretServiceStore store;
    return store;
}

const CredentialStore& credential_store() {
    // Loaded once, so a store reset to null between the test and the use can't yield a null
    // reference.
    const CredentialStore* s = g_store.load();
    return s ? *s : secret_service_store();
}

void set_credential_store(const CredentialStore* store) { g_store.store(store); }

}  // namespace vantrel::platform
