/*
 * Answers requests for files held in a constant table linked into the program. A lookup scans the
 * table for an equal path, picks the content type from the extension and decodes the Brotli data,
 * so the caller gets a complete asset or nothing. The two totals add up the sizes the table
 * records and decode nothing.
 */
#include "web_assets/web_assets.hpp"

#include <array>
#include <cstdint>

#include <brotli/decode.h>

#include "web_assets/asset_table.hpp"

namespace vantrel::web_assets {
namespace {

const detail::StoredAsset* find_stored(std::string_view path) {
    for (std::size_t i = 0; i < detail::kStoredAssetCount; ++i)
        if (detail::kStoredAssets[i].path == path) return &detail::kStoredAssets[i];
    return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The length test comes first because the subtraction would wrap for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::array<std::string_view, 8> paths_in_order() {
    std::array<std::string_view, 8> out{};
    for (std::size_t i = 0; i < detail::kStoredAssetCount && i < out.size(); ++i) out[i] = detail::kStoredAssets[i].path;
    return out;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html; charset=utf-8";
    if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
    if (ends_with(path, ".css")) return "text/css; charset=utf-8";
    if (ends_with(path, ".wav")) return "audio/wav";
    return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
    const detail::StoredAsset* stored = find_stored(path);
    if (!stored) return std::nullopt;
    Asset asset;
    asset.content_type = std::string(content_type_for(path));
    // The table records the size, so one call decompresses into place.
    asset.body.resize(stored->plain_size);
    // Passed in as the room available and returned as the bytes written, so the check below also
    // rejects output shorter than recorded.
    std::size_t out_size = asset.body.size();
    auto* out = reinterpret_cast<std::uint8_t*>(asset.body.data());
    if (BrotliDecoderDecompress(stored->size, stored->data, &out_size, out) != BROTLI_DECODER_RESULT_SUCCESS ||
        out_size != stored->plain_size)
        return std::nullopt;  // a damaged build; the framework answers with its fallback
    return asset;
}

std::span<const std::string_view> asset_paths() {
    // Built once, on the first call; being static, it keeps the returned span valid after the
    // call.
    static const auto paths = paths_in_order();
    // Cut to the table's count: with five files the span covers slots 0 to 4 and leaves out the
    // empty ones.
    return std::span<const std::string_view>(paths.data(), detail::kStoredAssetCount);
}

std::size_t stored_bytes() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < detail::kStoredAssetCount; ++i) n += detail::kStoredAssets[i].size;
    return n;
}

std::size_t decompressed_bytes() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < detail::kStoredAssetCount; ++i) n += detail::kStoredAssets[i].plain_size;
    return n;
}

}  // namespace vantrel::web_assets
