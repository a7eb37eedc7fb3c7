#pragma once
// A tray for tests: entries keep what the menu would show, the icon's spec is
// recorded, and tests play the user's clicks.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.hpp"

namespace vantrel::platform {

class FakeTrayItem final : public TrayMenuItem {
public:
    FakeTrayItem(std::string id, std::string text, bool enabled, std::optional<bool> checked, MainThreadAccess main);

    // What the menu shows: the values applied on the main thread so far.
    std::string shown_text() const;
    bool shown_checked() const;
    // Applies that did not run on the main thread (must stay 0).
    int off_main_applies() const { return off_main_.load(); }

protected:
    void apply(const std::string& text, bool checked) override;

private:
    std::function<bool()> on_main_;
    mutable std::mutex mutex_;
    std::string shown_text_;
    bool shown_checked_ = false;
    std::atomic<int> off_main_{0};
};

class FakeTray final : public Tray {
public:
    explicit FakeTray(MainThreadAccess main) : main_(std::move(main)) {}

    Result<std::shared_ptr<TrayMenuItem>> create_item(std::string id, std::string text, bool enabled) override;
    Result<std::shared_ptr<TrayMenuItem>> create_check_item(std::string id, std::string text, bool enabled,
                                                            bool checked) override;
    Status create_icon(TrayIconSpec spec) override;

    // The icon built so far, if any.
    const std::optional<TrayIconSpec>& icon() const { return icon_; }
    // The entry of that id in the icon's menu; nothing before the icon exists.
    std::shared_ptr<FakeTrayItem> item(const std::string& id) const;
    // Plays the user choosing a menu entry / acting on the icon (main thread).
    void choose(const std::string& id);
    void icon_event(const TrayIconEvent& event);

    // Makes the next create_* call fail with this text.
    void fail_next_create(std::string message) { fail_next_ = std::move(message); }

private:
    MainThreadAccess main_;
    std::optional<TrayIconSpec> icon_;
    std::optional<std::string> fail_next_;
};

}  // namespace vantrel::platform
