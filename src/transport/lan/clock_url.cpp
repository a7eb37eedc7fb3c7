/*
 * Splits a URL into its parts with libcurl's parser and writes them back as text. parse fills the
 * parts, serialize puts them together, and join does so on a copy with another path.
 */
#include "transport/lan/clock_url.hpp"

#include <curl/curl.h>

#include "transport/lan/lan_address.hpp"
#include "util/text.hpp"

namespace vantrel::transport::lan {
namespace {

struct CurlUrl {
    CURLU* h = curl_url();
    ~CurlUrl() { curl_url_cleanup(h); }
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    }
};

}  // namespace

Result<ClockUrl> ClockUrl::parse(std::string_view text) {
    // c_str() below would end at the first zero byte and silently lose the rest.
    if (text.find('\0') != std::string_view::npos) return make_error("invalid character");
    CurlUrl u;
    if (!u.h) return make_error("out of memory");
    std::string t(text);
    // The flag admits schemes libcurl cannot transfer, so callers must check the scheme
    // themselves.
    CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, t.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return make_error(curl_url_strerror(rc));
    ClockUrl url;
    url.scheme = util::ascii_lower(u.get(CURLUPART_SCHEME).value_or(""));
    url.user = u.get(CURLUPART_USER).value_or("");
    url.password = u.get(CURLUPART_PASSWORD).value_or("");
    url.host = u.get(CURLUPART_HOST).value_or("");
    url.port = u.get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
    url.path = u.get(CURLUPART_PATH).value_or("/");
    if (url.path.empty()) url.path = "/";
    url.query = u.get(CURLUPART_QUERY);
    url.fragment = u.get(CURLUPART_FRAGMENT);
    if (!is_ip_literal(strip_brackets(url.host))) url.host = util::ascii_lower(url.host);
    return url;
}

std::string ClockUrl::serialize() const {
    std::string s = scheme + "://";
    if (!user.empty() || !password.empty()) {
        s += user;
        if (!password.empty()) s += ":" + password;
        s += "@";
    }
    s += host;
    if (port) s += ":" + *port;
    s += path;
    if (query) s += "?" + *query;
    if (fragment) s += "#" + *fragment;
    return s;
}

std::string ClockUrl::join(std::string_view p) const {
    ClockUrl copy = *this;
    copy.path = std::string(p);
    copy.query.reset();
    copy.fragment.reset();
    return copy.serialize();
}

}  // namespace vantrel::transport::lan
