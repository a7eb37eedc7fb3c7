#pragma once
// The tray on a Linux desktop: an Ayatana AppIndicator (StatusNotifierItem)
// with a GTK menu. Hosts show the menu on any click, so clicks on the icon
// are not reported; a secondary activation (middle click) chooses the
// spec's activate entry. The icon is written as a PNG into a private cache
// folder, where the host reads it.
#include <filesystem>
#include <memory>
#include <vector>

#include "window/glib_main_queue.hpp"
#include "platform/tray.hpp"

namespace vantrel::window {

class AppIndicatorTray final : public platform::Tray {
public:
    // Main thread only, GTK initialised. `icon_dir` is created 0700.
    AppIndicatorTray(std::shared_ptr<GlibMainQueue> queue, std::filesystem::path icon_dir);
    ~AppIndicatorTray() override;

    Result<std::shared_ptr<platform::TrayMenuItem>> create_item(std::string id, std::string text, bool enabled) override;
    Result<std::shared_ptr<platform::TrayMenuItem>> create_check_item(std::string id, std::string text, bool enabled,
                                                            bool checked) override;
    Status create_icon(platform::TrayIconSpec spec) override;

    struct Icon;

private:
    std::shared_ptr<GlibMainQueue> queue_;
    std::filesystem::path icon_dir_;
    std::vector<std::unique_ptr<Icon>> icons_;
};

}  // namespace vantrel::window
