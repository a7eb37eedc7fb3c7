/*
 * Builds menu items, stores the icon's spec and replays clicks by calling the handlers in that
 * spec. Items can be looked up by id only after create_icon has stored a menu holding them. An
 * armed failure is used up by whichever create call comes next. The items lock their own state,
 * but the tray has no lock.
 */
#include "platform/fake_tray.hpp"

namespace vantrel::platform {

// The base class is initialised before the members, so it receives `text` intact before the string
// is moved into shown_text_. An item without a check state reports unchecked.
FakeTrayItem::FakeTrayItem(std::string id, std::string text, bool enabled, std::optional<bool> checked,
                           MainThreadAccess main)
    : TrayMenuItem(std::move(id), text, enabled, checked, main),
      on_main_(main.on_main_thread),
      shown_text_(std::move(text)),
      shown_checked_(checked.value_or(false)) {}

std::string FakeTrayItem::shown_text() const {
    std::lock_guard lock(mutex_);
    return shown_text_;
}

bool FakeTrayItem::shown_checked() const {
    std::lock_guard lock(mutex_);
    return shown_checked_;
}

void FakeTrayItem::apply(const std::string& text, bool checked) {
    // A call off the main thread is counted, not refused: the new values are still applied.
    if (on_main_ && !on_main_()) ++off_main_;
    std::lock_guard lock(mutex_);
    shown_text_ = text;
    shown_checked_ = checked;
}

Result<std::shared_ptr<TrayMenuItem>> FakeTray::create_item(std::string id, std::string text, bool enabled) {
    // The exchange clears the armed message while reading it, so the following create call
    // succeeds.
    if (fail_next_) return make_error(*std::exchange(fail_next_, std::nullopt));
    return std::shared_ptr<TrayMenuItem>(
        std::make_shared<FakeTrayItem>(std::move(id), std::move(text), enabled, std::nullopt, main_));
}

Result<std::shared_ptr<TrayMenuItem>> FakeTray::create_check_item(std::string id, std::string text, bool enabled,
                                                                  bool checked) {
    if (fail_next_) return make_error(*std::exchange(fail_next_, std::nullopt));
    return std::shared_ptr<TrayMenuItem>(
        std::make_shared<FakeTrayItem>(std::move(id), std::move(text), enabled, checked, main_));
}

Status FakeTray::create_icon(TrayIconSpec spec) {
    if (fail_next_) return make_error(*std::exchange(fail_next_, std::nullopt));
    icon_ = std::move(spec);
    return {};
}

std::shared_ptr<FakeTrayItem> FakeTray::item(const std::string& id) const {
    if (!icon_) return nullptr;
    // Null entries are skipped. The cast is unchecked, so the menu must hold only items this fake
    // created.
    for (const auto& entry : icon_->menu)
        if (entry && entry->id() == id) return std::static_pointer_cast<FakeTrayItem>(entry);
    return nullptr;
}

// The id is not checked against the menu; the handler receives unknown ids too.
void FakeTray::choose(const std::string& id) {
    if (icon_ && icon_->on_menu_event) icon_->on_menu_event(id);
}

void FakeTray::icon_event(const TrayIconEvent& event) {
    if (icon_ && icon_->on_icon_event) icon_->on_icon_event(event);
}

}  // namespace vantrel::platform
