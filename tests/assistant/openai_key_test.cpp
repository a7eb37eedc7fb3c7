// The OpenAI key in the credential store, against the in-memory store and
// its failures (the real keyring has a test of its own in tests/keyring).
#include "assistant/openai_key.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/fake_credential_store.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::assistant {
namespace {

using platform::CredentialUnlock;

// Checks saving, loading and requiring the key by what the calls return and by what the fake store
// holds afterwards. The guard installs the fixture's own store for the length of one test, so the
// free functions reach it without being passed it. The store is declared before the guard because
// the guard points at it and must be destroyed first.
struct OpenAiKey : ::testing::Test {
    platform::FakeCredentialStore store;
    testing::ScopedTools<const platform::CredentialStore*> installed{&store};

    // Asks the fake directly, so a check on the saved value does not depend on the load and
    // require functions being tested.
    std::optional<std::string> stored() const {
        return store.stored(std::string(kOpenAiKeyService), std::string(kOpenAiKeyAccount));
    }
};

TEST_F(OpenAiKey, SavedTrimmedUnderTheDesktopsEntry) {
    EXPECT_EQ(load_openai_intercom_key().value(), false);  // never saved: false, not a failure
    EXPECT_EQ(require_openai_intercom_key().error().text(), "OpenAI key unavailable in system credential store");

    ASSERT_TRUE(save_openai_intercom_key("  sk-abc\t\n"));
    // Literals instead of the constants that stored() uses: a changed constant would go unnoticed
    // there, yet keys already saved under the old entry would no longer be found.
    EXPECT_EQ(store.stored("Vantrel Desktop", "intercom-openai"), "sk-abc");
    EXPECT_EQ(load_openai_intercom_key().value(), true);
    EXPECT_EQ(require_openai_intercom_key().value(), "sk-abc");

    ASSERT_TRUE(save_openai_intercom_key("sk-def"));
    EXPECT_EQ(require_openai_intercom_key().value(), "sk-def");

    // The last blank is U+3000, the ideographic space, so trimming has to know more than ASCII
    // whitespace.
    for (const char* blank : {"", "   ", "\t\n", "\u3000"}) {
        auto r = save_openai_intercom_key(blank);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Enter an OpenAI API key");
    }
    EXPECT_EQ(stored(), "sk-def");
    // Two saves succeeded and four blanks were refused; a count of 2 shows that the blanks were
    // turned away before a write.
    EXPECT_EQ(store.writes(), 2);
}

TEST_F(OpenAiKey, AnEmptyStoredKeyIsNoKeyForTheCheckButReadsForATurn) {
    store.put(std::string(kOpenAiKeyService), std::string(kOpenAiKeyAccount), "");
    EXPECT_EQ(load_openai_intercom_key().value(), false);
    EXPECT_EQ(require_openai_intercom_key().value(), "");
}

TEST_F(OpenAiKey, StoreFailures) {
    store.put(std::string(kOpenAiKeyService), std::string(kOpenAiKeyAccount), "sk-abc");

    store.set_faults({.unavailable = true});
    EXPECT_EQ(openai_intercom_key_entry().error().text(), "System credential store unavailable");
    EXPECT_EQ(require_openai_intercom_key().error().text(), "System credential store unavailable");
    EXPECT_EQ(load_openai_intercom_key().error().text(), "System credential store unavailable");
    EXPECT_EQ(save_openai_intercom_key("sk-x").error().text(), "System credential store unavailable");
    // put() in the set-up is not counted as a write, so zero here speaks for the save alone.
    EXPECT_EQ(store.writes(), 0);

    store.set_faults({.read_fails = true});
    // The same read fault gives two texts: require reports it like a missing key, while load names
    // the store, because its false is kept for "no key".
    EXPECT_EQ(require_openai_intercom_key().error().text(), "OpenAI key unavailable in system credential store");
    EXPECT_EQ(load_openai_intercom_key().error().text(), "System credential store unavailable");

    store.set_faults({.write_fails = true});
    EXPECT_EQ(save_openai_intercom_key("sk-new").error().text(), "Could not save the OpenAI key");
    EXPECT_EQ(stored(), "sk-abc");

    // A locked item: the readiness check sees no key, a turn may unlock it.
    store.set_faults({.locked = true});
    EXPECT_EQ(load_openai_intercom_key(CredentialUnlock::never).value(), false);
    EXPECT_EQ(load_openai_intercom_key(CredentialUnlock::allow_prompt).value(), true);
    // require takes no unlock choice here and still gets the locked key.
    EXPECT_EQ(require_openai_intercom_key().value(), "sk-abc");
}

}  // namespace
}  // namespace vantrel::assistant
