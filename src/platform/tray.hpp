#pragma once
// The tray of the web-view framework: an icon with a menu of plain and check
// entries. Entries belong to the main thread's toolkit; their text and check
// mark may be changed from any thread: on the main thread the change is
// applied at once, from another thread it is queued for the main thread and
// the caller never waits. Changes are applied in the order they were made
// (the newest value always wins), so a queued change can never undo a later
// one.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::platform {

// Pixels in rows from the top left, four bytes each: red, green, blue, alpha
// (not premultiplied).
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// How an entry reaches the main thread: `post` queues work there without
// waiting, `on_main_thread` tells whether the caller is that thread.
struct MainThreadAccess {
    std::function<void(std::function<void()>)> post;
    std::function<bool()> on_main_thread;
};

class TrayMenuItem : public std::enable_shared_from_this<TrayMenuItem> {
public:
    virtual ~TrayMenuItem() = default;
    TrayMenuItem(const TrayMenuItem&) = delete;
    TrayMenuItem& operator=(const TrayMenuItem&) = delete;

    const std::string& id() const { return id_; }
    bool is_check() const { return check_; }
    bool enabled() const { return enabled_; }

    Status set_text(std::string text);
    // Errors: the entry has no check mark.
    Status set_checked(bool checked);

    // The newest requested values (what the menu shows once queued changes
    // are applied).
    std::string text() const;
    bool checked() const;

protected:
    TrayMenuItem(std::string id, std::string text, bool enabled, std::optional<bool> checked,
                 MainThreadAccess main);
    // Shows the values in the toolkit; called on the main thread only.
    virtual void apply(const std::string& text, bool checked) = 0;

private:
    void request_apply();
    void apply_now();

    const std::string id_;
    const bool enabled_;
    const bool check_;
    const MainThreadAccess main_;
    mutable std::mutex mutex_;
    std::string text_;
    bool checked_ = false;
    bool apply_queued_ = false;
};

// One entry of the tray menu: an item, or a separator when empty.
using TrayMenuEntry = std::shared_ptr<TrayMenuItem>;

struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    enum class Button { left, right, middle };
    enum class ButtonState { up, down };
    Kind kind = Kind::click;
    Button button = Button::left;
    ButtonState state = ButtonState::up;
};

struct TrayIconSpec {
    std::string id;
    RgbaImage icon;
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    bool menu_on_left_click = true;
    // Where the tray host reports no clicks on the icon (a StatusNotifier
    // host), its secondary activation (a middle click) chooses this entry.
    std::string activate_entry_id;
    // Called on the main thread with the id of the chosen entry.
    std::function<void(const std::string& id)> on_menu_event;
    // Called on the main thread for clicks and pointer movement on the icon,
    // where the tray host reports them.
    std::function<void(const TrayIconEvent& event)> on_icon_event;
};

// Creates entries and the tray icon; the framework keeps the icon alive
// until the process ends. Called on the main thread.
class Tray {
public:
    virtual ~Tray() = default;

    virtual Result<std::shared_ptr<TrayMenuItem>> create_item(std::string id, std::string text, bool enabled) = 0;
    virtual Result<std::shared_ptr<TrayMenuItem>> create_check_item(std::string id, std::string text, bool enabled,
                                                                    bool checked) = 0;
    virtual Status create_icon(TrayIconSpec spec) = 0;
};

}  // namespace vantrel::platform
