#pragma once
// The one HTTP client of the program, a thin wrapper over libcurl.
//
// Each client has its own connect and total time limits and a body cap. For
// the clock and local model servers it neither follows redirects nor uses a
// proxy: traffic meant for a machine on the desk (Wi-Fi passwords included)
// must not be relayed anywhere else. Requests are blocking; run them on the
// blocking pool. A client is safe for concurrent use and keeps idle handles
// (and with them their connections) for reuse, unless its options say each
// request gets a connection of its own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantrel::util {

struct HttpClientOptions {
    std::int64_t connect_timeout_ms = 10'000;
    std::int64_t request_timeout_ms = 30'000;
    bool follow_redirects = false;
    bool use_proxy = false;
    // False: every request opens a fresh connection and closes it after the
    // reply. libcurl sends a request again when a reused connection dies
    // before the reply; a peer that acted before it dropped the connection
    // would act twice, so clients of such peers never reuse one.
    bool reuse_connections = true;
    // Cap on a reply body unless a request sets its own.
    std::size_t max_body_bytes = 1u << 20;
    // PEM bundle of the certificate authorities trusted instead of the
    // system's; empty: the system's. Checks always stay on.
    std::string ca_file;
};

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    std::optional<std::int64_t> timeout_ms;      // replaces the client's default
    std::optional<std::size_t> max_body_bytes;   // replaces the client's cap
    // Fixed name resolutions for this request, "host:port:address" as
    // CURLOPT_RESOLVE takes them; used for names we resolve ourselves so
    // the URL (and with it TLS name checks and Host) keeps the name.
    std::vector<std::string> resolve;
    // Streams a 2xx body here instead of keeping it, chunk by chunk, so a
    // large download needs no buffer; false stops the transfer (the reply
    // then ends with body_error `incomplete`). The body cap still counts
    // every streamed byte. Other statuses keep their body as usual.
    std::function<bool(std::string_view chunk)> body_sink;
};

enum class HttpBodyError {
    none,
    too_large,   // the body went past the cap; the rest was not read
    incomplete,  // the connection failed or timed out while the body came in
};

// A reply whose status line and headers arrived. The body may still have
// failed; then `body` holds what came before the failure.
struct HttpResponse {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;
    std::string body;
    HttpBodyError body_error = HttpBodyError::none;
    std::string body_error_text;

    bool is_2xx() const { return status >= 200 && status <= 299; }
    // First header of that name (ASCII case ignored), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// "404 Not Found": the status code and its standard reason phrase (the code
// alone when it has none).
std::string http_status_text(std::uint16_t status);

// True when the text holds no CR, LF or NUL, so it cannot split a header.
bool http_header_text_ok(std::string_view text);

class HttpClient {
public:
    // Fails only when libcurl cannot be initialised.
    static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request and waits for the reply. An error means no reply head
    // came (bad URL or header, no route, refused, time-out); its message is
    // the client's text.
    Result<HttpResponse> send(const HttpRequest& request) const;

    const HttpClientOptions& options() const { return options_; }

private:
    explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
    void* take_handle() const;
    void give_back(void* handle) const;

    HttpClientOptions options_;
    mutable std::mutex pool_mutex_;
    mutable std::vector<void*> idle_;
};

}  // namespace vantrel::util
