#include "platform/tray.hpp"

namespace vantrel::platform {

TrayMenuItem::TrayMenuItem(std::string id, std::string text, bool enabled, std::optional<bool> checked,
                           MainThreadAccess main)
    : id_(std::move(id)),
      enabled_(enabled),
      check_(checked.has_value()),
      main_(std::move(main)),
      text_(std::move(text)),
      checked_(checked.value_or(false)) {}

// A value equal to the newest one is already shown or queued: the watch tick
// sets the status line every time, and waking the main loop for it would be
// the idle program's main cost.
Status TrayMenuItem::set_text(std::string text) {
    {
        std::lock_guard lock(mutex_);
        if (text == text_) return {};
        text_ = std::move(text);
    }
    request_apply();
    return {};
}

Status TrayMenuItem::set_checked(bool checked) {
    if (!check_) return make_error("the tray entry " + id_ + " has no check mark");
    {
        std::lock_guard lock(mutex_);
        if (checked == checked_) return {};
        checked_ = checked;
    }
    request_apply();
    return {};
}

std::string TrayMenuItem::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

bool TrayMenuItem::checked() const {
    std::lock_guard lock(mutex_);
    return checked_;
}

void TrayMenuItem::request_apply() {
    if (main_.on_main_thread && main_.on_main_thread()) {
        apply_now();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // One queued apply is enough: it shows whatever is newest when it runs.
        if (apply_queued_) return;
        apply_queued_ = true;
    }
    if (main_.post) main_.post([self = shared_from_this()] { self->apply_now(); });
}

void TrayMenuItem::apply_now() {
    std::string text;
    bool checked = false;
    {
        std::lock_guard lock(mutex_);
        apply_queued_ = false;
        text = text_;
        checked = checked_;
    }
    apply(text, checked);
}

}  // namespace vantrel::platform
