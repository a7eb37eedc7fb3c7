#pragma once
// The web interface built into the program: five files stored Brotli-
// compressed under their exact paths. Nothing is read from disk.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::web_assets {

struct Asset {
    std::string content_type;
    std::string body;  // decompressed on every lookup
};

// Exact, case-sensitive lookup ("/index.html", "/assets/..."); nothing for a
// path outside the table.
std::optional<Asset> find_asset(std::string_view path);

// The content type of a path by its extension; "application/octet-stream"
// for one we do not serve.
std::string_view content_type_for(std::string_view path);

// The table's paths in their fixed order.
std::span<const std::string_view> asset_paths();

// Bytes the table takes in the program (compressed) and after decompression.
std::size_t stored_bytes();
std::size_t decompressed_bytes();

}  // namespace vantrel::web_assets
