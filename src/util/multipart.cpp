/*
 * Assembles an upload body in one string. The boundary is drawn first because the part delimiters
 * and the returned content type must all carry the same one.
 */
#include "util/multipart.hpp"

#include "util/random.hpp"

namespace vantrel::util {
namespace {

std::string disposition_quoted(std::string_view s) {
    std::string out = "\"";
    // A name such as a"b comes out as "a%22b"; a percent sign passes through unchanged.
    for (char c : s) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    out += '"';
    return out;
}

}  // namespace

Result<MultipartBody> build_multipart(std::string_view file, std::string_view file_name, std::string_view mime,
                                      const std::vector<std::pair<std::string, std::string>>& fields) {
    // Contents are not searched for the boundary: 16 random bytes, 32 hex characters, make a
    // chance match negligible.
    auto nonce = random_hex(16);
    if (!nonce) return make_error("Failed building multipart body: " + nonce.error().text());
    const std::string boundary = "----vantrel" + *nonce;
    std::string body;
    // The extra 512 bytes are room for headers and small fields; longer ones just make the string
    // grow.
    body.reserve(file.size() + 512);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=" + disposition_quoted(file_name) + "\r\n";
    body += "Content-Type: " + std::string(mime) + "\r\n\r\n";
    body.append(file);
    body += "\r\n";
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=" + disposition_quoted(name) + "\r\n\r\n";
        body += value + "\r\n";
    }
    // The two trailing dashes mark the end of the last part.
    body += "--" + boundary + "--\r\n";
    return MultipartBody{"multipart/form-data; boundary=" + boundary, std::move(body)};
}

}  // namespace vantrel::util
