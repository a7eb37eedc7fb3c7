/*
 * Builds tray icons from a PNG on disk, an AppIndicator and a GTK menu whose entries are shared
 * with the caller. An entry owns its widget from creation, but reports nothing until create_icon
 * puts it in a menu and gives it a handler. From then on a choice travels from GTK's activate
 * signal through the entry to the spec's on_menu_event, with the entry's id. Finished icons stay
 * in icons_ until the tray goes.
 */
#include "window/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "window/png_image.hpp"
#include "util/fs.hpp"

namespace vantrel::window {

using platform::MainThreadAccess;
using platform::TrayIconSpec;
using platform::TrayMenuItem;
namespace {

class GtkTrayItem final : public TrayMenuItem {
public:
    // An engaged `checked` makes a check entry, nullopt a plain one. `text` and `main` reach the
    // base unmoved because they are still needed afterwards.
    GtkTrayItem(std::string id, std::string text, bool enabled, std::optional<bool> checked, MainThreadAccess main)
        : TrayMenuItem(std::move(id), text, enabled, checked, main), main_(std::move(main)) {
        widget_ = checked ? gtk_check_menu_item_new_with_label(text.c_str()) : gtk_menu_item_new_with_label(text.c_str());
        // Turns the floating reference of a new widget into one this entry owns, so the widget
        // outlives any menu it is put in.
        g_object_ref_sink(widget_);
        if (checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), *checked);
        gtk_widget_set_sensitive(widget_, enabled);
        // Connected after the initial check mark is set, so that change is not taken for a choice.
        handler_ = g_signal_connect(widget_, "activate", G_CALLBACK(on_activate), this);
    }
    ~GtkTrayItem() override {
        // The widget belongs to the main thread, whichever thread lets go of
        // the entry last.
        // A menu that was destroyed took its entries' handlers with it.
        if (g_signal_handler_is_connected(widget_, handler_)) g_signal_handler_disconnect(widget_, handler_);
        // Captures the widget pointer and not `this`: a posted release runs when the entry is
        // already gone.
        auto release = [widget = widget_] { g_object_unref(widget); };
        if (main_.on_main_thread()) release();
        else main_.post(release);
    }

    GtkWidget* widget() const { return widget_; }
    void set_handler(std::function<void(const std::string&)> fn) { on_chosen_ = std::move(fn); }

protected:
    void apply(const std::string& text, bool checked) override {
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), text.c_str());
        if (is_check()) show_checked(checked);
    }

private:
    // GTK activates a check entry whenever its state changes, by the user or
    // by us; only the user's choice is an event.
    void show_checked(bool checked) {
        // Without the block, a changed mark would emit "activate" again, re-enter on_activate and
        // report a second choice.
        g_signal_handler_block(widget_, handler_);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
        g_signal_handler_unblock(widget_, handler_);
    }

    static void on_activate(GtkMenuItem*, gpointer data) {
        auto* self = static_cast<GtkTrayItem*>(data);
        // The check mark follows what the application sets, not the click.
        if (self->is_check()) self->show_checked(self->checked());
        if (self->on_chosen_) self->on_chosen_(self->id());
    }

    MainThreadAccess main_;
    GtkWidget* widget_ = nullptr;
    gulong handler_ = 0;
    std::function<void(const std::string&)> on_chosen_;
};

}  // namespace

// Owns one reference each to the indicator and the menu, and shares the entries with whoever
// created them.
struct AppIndicatorTray::Icon {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<std::shared_ptr<TrayMenuItem>> items;

    ~Icon() {
        // Entries may live on in the caller's hands, so they are cut off from the spec's callback
        // first. The entries themselves are released after this body, once the menu reference is
        // gone.
        for (auto& item : items) static_cast<GtkTrayItem&>(*item).set_handler(nullptr);
        if (indicator) g_object_unref(indicator);
        if (menu) g_object_unref(menu);
    }
};

AppIndicatorTray::AppIndicatorTray(std::shared_ptr<GlibMainQueue> queue, std::filesystem::path icon_dir)
    : queue_(std::move(queue)), icon_dir_(std::move(icon_dir)) {}

// Defined here, where Icon is complete, as destroying the unique_ptrs in icons_ requires.
AppIndicatorTray::~AppIndicatorTray() = default;

Result<std::shared_ptr<TrayMenuItem>> AppIndicatorTray::create_item(std::string id, std::string text, bool enabled) {
    return std::shared_ptr<TrayMenuItem>(
        std::make_shared<GtkTrayItem>(std::move(id), std::move(text), enabled, std::nullopt, queue_->access()));
}

Result<std::shared_ptr<TrayMenuItem>> AppIndicatorTray::create_check_item(std::string id, std::string text,
                                                                          bool enabled, bool checked) {
    // A `checked` of false still engages the optional, so the entry is a check entry without its
    // mark.
    return std::shared_ptr<TrayMenuItem>(
        std::make_shared<GtkTrayItem>(std::move(id), std::move(text), enabled, checked, queue_->access()));
}

Status AppIndicatorTray::create_icon(TrayIconSpec spec) {
    // The id becomes a file name: "main" gives main.png in icon_dir_. A slash could lead out of
    // that folder, and a leading dot covers names such as "..".
    if (spec.id.empty() || spec.id.find('/') != std::string::npos || spec.id.front() == '.')
        return make_error("invalid tray icon id");
    VANTREL_TRY(std::string png, encode_png(spec.icon));
    if (auto st = util::ensure_private_dir(icon_dir_); !st)
        return make_error("Failed to create " + icon_dir_.string() + ": " + st.error().text());
    const std::string icon_path = (icon_dir_ / (spec.id + ".png")).string();
    if (auto st = util::write_file_atomic(icon_path, png, 0600); !st)
        return make_error("Failed to write the tray icon: " + st.error().text());

    // From here on an early return releases the menu and clears the handlers through ~Icon.
    auto icon = std::make_unique<Icon>();
    icon->menu = gtk_menu_new();
    g_object_ref_sink(icon->menu);
    // One callback shared by the handlers of all entries; it may be empty, so they test it before
    // calling.
    auto handler = std::make_shared<std::function<void(const std::string&)>>(std::move(spec.on_menu_event));
    GtkWidget* activate_target = nullptr;
    for (const auto& entry : spec.menu) {
        // A null entry in the spec stands for a separator.
        if (!entry) {
            gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), gtk_separator_menu_item_new());
            continue;
        }
        // The cast is unchecked: entries must come from create_item or create_check_item of this
        // class.
        auto& item = static_cast<GtkTrayItem&>(*entry);
        item.set_handler([handler](const std::string& id) {
            if (*handler) (*handler)(id);
        });
        gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), item.widget());
        // If several entries carry the id, the last one wins.
        if (!spec.activate_entry_id.empty() && item.id() == spec.activate_entry_id) activate_target = item.widget();
        icon->items.push_back(entry);
    }
    gtk_widget_show_all(icon->menu);

    // The icon goes by its file path, not by a name in an icon theme path:
    // with a theme path set, the library's fallback for desktops without a
    // StatusNotifier host reads past the end of GTK's search path list.
    icon->indicator =
        app_indicator_new(spec.id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!icon->indicator) return make_error("could not create the tray icon");
    app_indicator_set_icon_full(icon->indicator, icon_path.c_str(), spec.tooltip.c_str());
    app_indicator_set_title(icon->indicator, spec.tooltip.c_str());
    app_indicator_set_menu(icon->indicator, GTK_MENU(icon->menu));
    if (activate_target) app_indicator_set_secondary_activate_target(icon->indicator, activate_target);
    // A new indicator is passive and stays hidden until this call, so it appears with its icon and
    // menu already set.
    app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
    icons_.push_back(std::move(icon));
    return {};
}

}  // namespace vantrel::window
