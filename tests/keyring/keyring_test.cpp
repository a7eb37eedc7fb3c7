// The OpenAI key in the desktop's real credential store: gnome-keyring's
// Secret Service on a private session bus (run_keyring_test.sh), and a
// session bus that leads nowhere.
#include <libsecret/secret.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "assistant/openai_key.hpp"
#include "platform/credential_store.hpp"

// GLib's type system and the bus connection live for the whole process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libsecret-1.so\n";
}

namespace vantrel::assistant {
namespace {

// How many items the store holds for the desktop's entry, whatever their schema.
int items_of_the_entry() {
    SecretSchema schema;
    std::memset(&schema, 0, sizeof schema);
    schema.name = "org.freedesktop.Secret.Generic";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    GError* error = nullptr;
    GList* found = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               "Vantrel Desktop", "account", "intercom-openai", nullptr);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    const int n = static_cast<int>(g_list_length(found));
    g_list_free_full(found, g_object_unref);
    return n;
}

TEST(SecretService, SaveDetectReadAndReplaceTheKey) {
    ASSERT_TRUE(openai_intercom_key_entry()) << openai_intercom_key_entry().error().text();
    EXPECT_EQ(load_openai_intercom_key().value(), false);
    EXPECT_EQ(require_openai_intercom_key().error().text(), "OpenAI key unavailable in system credential store");

    auto saved = save_openai_intercom_key("  sk-first-key \n");
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(load_openai_intercom_key().value(), true);
    EXPECT_EQ(load_openai_intercom_key(platform::CredentialUnlock::never).value(), true);
    EXPECT_EQ(require_openai_intercom_key().value(), "sk-first-key");
    EXPECT_EQ(items_of_the_entry(), 1);

    ASSERT_TRUE(save_openai_intercom_key("sk-second-key"));
    EXPECT_EQ(require_openai_intercom_key().value(), "sk-second-key");
    EXPECT_EQ(items_of_the_entry(), 1);

    EXPECT_EQ(save_openai_intercom_key(" ").error().text(), "Enter an OpenAI API key");
    EXPECT_EQ(require_openai_intercom_key().value(), "sk-second-key");
}

// Run with DBUS_SESSION_BUS_ADDRESS naming a socket that does not exist.
TEST(NoSessionBus, EveryOperationSaysTheStoreIsUnavailable) {
    EXPECT_EQ(openai_intercom_key_entry().error().text(), "System credential store unavailable");
    EXPECT_EQ(require_openai_intercom_key().error().text(), "System credential store unavailable");
    EXPECT_EQ(load_openai_intercom_key().error().text(), "System credential store unavailable");
    EXPECT_EQ(save_openai_intercom_key("sk-key").error().text(), "System credential store unavailable");
}

}  // namespace
}  // namespace vantrel::assistant
