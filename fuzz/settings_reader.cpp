// The settings reader on arbitrary file text: a record or an error, never a
// crash; an accepted record sanitises idempotently and re-reads from its own
// file form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings_store.hpp"

using namespace vantrel::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = read_desktop_settings_json(text);
    if (!read) return 0;
    DesktopSettings clean = sanitize_desktop_settings(*read);
    if (!(sanitize_desktop_settings(clean) == clean)) __builtin_trap();
    auto rendered = render_settings_file_text(clean);
    if (!rendered) return 0;
    auto again = read_desktop_settings_json(*rendered);
    if (!again || !(*again == clean)) __builtin_trap();
    (void)write_settings_json(clean);
    return 0;
}
