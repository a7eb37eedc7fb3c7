#pragma once
// An absolute URL as the clock link reads and writes it.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::transport::lan {

// `host` keeps IPv6 brackets; `port` is present only when given and not the
// scheme's default. Domain names are lower-cased, IP literals kept as written.
struct ClockUrl {
    std::string scheme;
    std::string user;
    std::string password;
    std::string host;
    std::optional<std::string> port;
    std::string path = "/";
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Error text: the parser's reason.
    static Result<ClockUrl> parse(std::string_view text);
    std::string serialize() const;
    // The URL with `path` (starting with "/") in place of its path, query
    // and fragment.
    std::string join(std::string_view path) const;
};

}  // namespace vantrel::transport::lan
