#pragma once
// The generated table behind find_asset() (written by the build into the
// build folder).
#include <cstddef>
#include <string_view>

namespace vantrel::web_assets::detail {

struct StoredAsset {
    std::string_view path;
    const unsigned char* data;
    std::size_t size;          // compressed
    std::size_t plain_size;    // decompressed
};

extern const StoredAsset kStoredAssets[];
extern const std::size_t kStoredAssetCount;

}  // namespace vantrel::web_assets::detail
