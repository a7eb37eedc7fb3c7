#pragma once
// multipart/form-data bodies for uploads: one file part first, then text
// fields in the order given.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vantrel::util {

struct MultipartBody {
    std::string content_type;  // "multipart/form-data; boundary=..."
    std::string body;
};

// The file part is named "file". Names and the file name are quoted with
// quotes and line breaks percent-encoded, as browsers do, so no name can end
// its header early. The boundary is random. Error: "Failed building
// multipart body: {}" when the random source fails.
Result<MultipartBody> build_multipart(std::string_view file, std::string_view file_name, std::string_view mime,
                                      const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace vantrel::util
