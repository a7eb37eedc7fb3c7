// The development overrides read from the environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/env.hpp"
#include "platform/serial_paths.hpp"

namespace vantrel::platform {
namespace {

// Changes one variable for the length of a scope and then restores what was there, including the
// state of not being set. The environment belongs to the whole process, so threads must not read
// it meanwhile.
class ScopedEnv {
public:
    // A null value removes the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before the change, since setenv and unsetenv may invalidate the pointer from
        // getenv.
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Env, MdnsDestinationOverride) {
    {
        ScopedEnv unset("VANTREL_MDNS_DESTINATION", nullptr);
        auto r = mdns_destination_override();
        ASSERT_TRUE(r);
        // Two layers: the outer result tells whether the setting is valid, the inner optional
        // whether there is one.
        EXPECT_FALSE(r->has_value());
    }
    {
        ScopedEnv set("VANTREL_MDNS_DESTINATION", "127.0.0.1:53530");
        auto r = mdns_destination_override();
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ((*r)->address, "127.0.0.1");
        EXPECT_EQ((*r)->port, 53530);
    }
    // Ports 0 and 65536 lie just outside the range 1 to 65535. Host names and bracketed IPv6
    // addresses are refused as well.
    for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "localhost:5353",
                            "127.0.0.1:53x", "[::1]:5353", ":5353"}) {
        ScopedEnv set("VANTREL_MDNS_DESTINATION", bad);
        auto r = mdns_destination_override();
        ASSERT_FALSE(r) << bad;
        // The message has to name the variable, so that whoever set it can find it.
        EXPECT_NE(r.error().text().find("VANTREL_MDNS_DESTINATION"), std::string::npos);
    }
}

TEST(Env, FirmwareCatalogOverride) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
    };
    for (const auto& [value, expected] : cases) {
        ScopedEnv env("VANTREL_FIRMWARE_CATALOG_URL", value);
        EXPECT_EQ(firmware_catalog_url_override(), expected) << (value ? value : "(unset)");
    }
}

TEST(Env, SerialPathsFromEnvironment) {
    {
        // All three are removed first, so values from the developer's own shell cannot hide the
        // defaults.
        ScopedEnv dir("VANTREL_SERIAL_DIR", nullptr), prefix("VANTREL_SERIAL_PREFIX", nullptr),
            lock("VANTREL_USB_LOCK_FILE", nullptr);
        const auto p = serial_paths_from_environment();
        EXPECT_EQ(p.device_dir, "/dev");
        EXPECT_EQ(p.name_prefix, "ttyACM");
        EXPECT_EQ(p.lock_file, "/tmp/vantrel-usb-serial.lock");
    }
    ScopedEnv dir("VANTREL_SERIAL_DIR", "/tmp/x/dev"), prefix("VANTREL_SERIAL_PREFIX", "sim"),
        lock("VANTREL_USB_LOCK_FILE", "/tmp/x/lock");
    const auto p = serial_paths_from_environment();
    EXPECT_EQ(p.device_dir, "/tmp/x/dev");
    EXPECT_EQ(p.name_prefix, "sim");
    EXPECT_EQ(p.lock_file, "/tmp/x/lock");
}

}  // namespace
}  // namespace vantrel::platform
