/*
 * Performs blocking HTTP exchanges on libcurl easy handles and turns each outcome into either a
 * reply or an error text. A call to `send` checks the request, borrows a handle from a small
 * mutex-guarded pool, sets its options and runs the transfer on the calling thread. While it runs,
 * libcurl calls `on_header` and `on_body`, which fill a `Transfer` on the stack of `send`.
 * Afterwards `send` reads status and error from the handle before giving it up, then uses the
 * flags in `Transfer` to tell a missing reply head from a body that broke off.
 */
#include "util/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/text.hpp"

namespace vantrel::util {
namespace {

// When eight handles are already idle, a further one that comes back is destroyed, and the
// connections it holds close with it.
constexpr std::size_t kMaxIdleHandles = 8;
// Counted over the whole transfer and not reset by a new status line, so interim replies and
// followed redirects share this one budget.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// Returns a view into the caller's buffer. Line ends are stripped only at the back, which is where
// libcurl leaves them: " text/html\r\n" becomes "text/html", and the bare "\r\n" that closes a
// head becomes empty.
std::string_view trim_view(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// State of one transfer, reached by the callbacks through their user pointer. It lives in the
// frame of `send`, so it must outlast the perform call.
struct Transfer {
    CURL* curl = nullptr;
    const std::function<bool(std::string_view)>* sink = nullptr;
    std::size_t streamed = 0;
    std::size_t max_body = 0;
    HttpResponse response;
    // Set at the blank line after a head. `send` needs it to decide whether a failed transfer
    // still counts as a reply.
    bool headers_done = false;
    bool over_cap = false;
    std::size_t header_bytes = 0;
};

// libcurl takes any return value other than the byte count it passed as an order to abort, so 0 is
// the stop signal for a non-empty chunk.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t->sink && *t->sink) {
        long status = 0;
        // The status is asked for on the handle because only 2xx chunks go to the sink. An error
        // reply falls through to the buffer below, so the caller can still read its text.
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status <= 299) {
            // With a cap of 1000 and 900 bytes streamed, a chunk of 100 passes, while one of 200
            // is refused whole: the sink sees none of it.
            if (t->streamed + n > t->max_body) {
                t->over_cap = true;
                return 0;
            }
            t->streamed += n;
            // When the sink says false, `over_cap` stays unset, so `send` reports the stopped body
            // as incomplete and not as too large.
            return (*t->sink)(std::string_view(data, n)) ? n : 0;
        }
    }
    // Checked before appending, so an over-long body never grows the buffer.
    if (t->response.body.size() + n > t->max_body) {
        t->over_cap = true;
        return 0;  // makes libcurl stop the transfer
    }
    t->response.body.append(data, n);
    return n;
}

// libcurl calls this once per header line, with the line end still attached; status lines and the
// closing blank line come through here as well.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    t->header_bytes += n;
    if (t->header_bytes > kMaxHeaderBytes) return 0;
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after 1xx): start the header list again.
        t->response.headers.clear();
        // A failure within the new head must not pass for a finished reply on the strength of the
        // earlier head.
        t->headers_done = false;
        return n;
    }
    if (trim_view(line).empty()) {
        t->headers_done = true;
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->response.headers.push_back(
            {std::string(trim_view(line.substr(0, colon))), std::string(trim_view(line.substr(colon + 1)))});
    }
    return n;
}

// Threads that arrive together wait in `call_once` until the first has finished, so none goes on
// to create a handle before the global setup has run.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Appends a copy of the text. On failure libcurl returns null and leaves the old list intact, so
// `list` goes on owning it and frees it later.
bool slist_add(Slist& list, const std::string& text) {
    curl_slist* next = curl_slist_append(list.get(), text.c_str());
    if (!next) return false;
    // Appending to a non-empty list returns the same head pointer. Without this release, `reset`
    // would free the very list it has just been given.
    list.release();
    list.reset(next);
    return true;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers)
        if (equals_ignore_ascii_case(h.name, name)) return h.value;
    return std::nullopt;
}

std::string http_status_text(std::uint16_t status) {
    static constexpr std::pair<std::uint16_t, std::string_view> kReasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
        {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
        {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    std::string out = std::to_string(status);
    for (const auto& [code, reason] : kReasons) {
        if (code != status) continue;
        out += ' ';
        out += reason;
        break;
    }
    return out;
}

bool http_header_text_ok(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it and hold only CR and LF.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
    global_init_once();
    CURL* probe = curl_easy_init();
    if (!probe) return make_error("cannot initialise libcurl");
    // The constructor is private, which rules out `make_shared`. The probe handle is not wasted:
    // it becomes the first entry in the pool.
    auto client = std::shared_ptr<HttpClient>(new HttpClient(std::move(options)));
    client->give_back(probe);
    return client;
}

// Frees only idle handles. One borrowed by a running `send` is not in the list and would come back
// to a dead pool, so the client must outlive its calls.
HttpClient::~HttpClient() {
    for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

// Takes the handle returned last. With an empty pool a new one is made after the lock is released;
// the result may be null, and the caller checks for it.
void* HttpClient::take_handle() const {
    {
        std::lock_guard lock(pool_mutex_);
        if (!idle_.empty()) {
            void* h = idle_.back();
            idle_.pop_back();
            return h;
        }
    }
    return curl_easy_init();
}

void HttpClient::give_back(void* handle) const {
    std::lock_guard lock(pool_mutex_);
    if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(handle);
        return;
    }
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    for (const auto& h : request.headers) {
        // A colon inside a name would move the point where name and value split. A name that fails
        // the character check is left out of the error text.
        if (h.name.empty() || !http_header_text_ok(h.name) || !http_header_text_ok(h.value) ||
            h.name.find(':') != std::string::npos)
            return make_error("invalid header " + (http_header_text_ok(h.name) ? h.name : std::string("name")));
    }
    if (!http_header_text_ok(request.method) || request.method.empty()) return make_error("invalid method");

    // A handle that carries fixed resolutions keeps them in its DNS cache, so
    // such a request gets a handle of its own that is not pooled.
    const bool private_handle = !request.resolve.empty();
    CURL* curl = static_cast<CURL*>(private_handle ? curl_easy_init() : take_handle());
    if (!curl) return make_error("cannot initialise libcurl");
    // Pooled handles still carry the options of their previous request, such as a custom method.
    // The reset clears those but keeps live connections, which is what makes pooling worthwhile.
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.curl = curl;
    transfer.sink = &request.body_sink;
    transfer.max_body = request.max_body_bytes.value_or(options_.max_body_bytes);
    // Starts empty so that the code after the transfer can tell whether libcurl wrote a specific
    // message or the generic text for the code has to do.
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';

    Slist headers;
    Slist resolve;
    bool lists_ok = true;
    // libcurl drops "Name:" with nothing after it; "Name;" sends it empty.
    for (const auto& h : request.headers)
        lists_ok = lists_ok && slist_add(headers, h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    // No 100-continue round trip: the clock answers small bodies at once.
    lists_ok = lists_ok && slist_add(headers, "Expect:");
    for (const auto& r : request.resolve) lists_ok = lists_ok && slist_add(resolve, r);

    std::int64_t timeout = request.timeout_ms.value_or(options_.request_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for time-outs, which is required when several threads run
    // transfers.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    if (!options_.reuse_connections) {
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    // The empty proxy string also overrides proxy settings from the environment, which libcurl
    // would otherwise pick up by itself.
    if (!options_.use_proxy) {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    // For libcurl 0 means its own default connect limit, or no total limit at all, so zero and
    // negative settings are raised to 1 ms.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, options_.connect_timeout_ms)));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeout)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());
    // A streamed body announced past the cap is refused before any of it is read.
    if (request.body_sink)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_body));

    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy this body; it reads from `request.body` during the transfer. The
        // size is set separately because the data may contain NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }

    // If a list could not be built nothing is sent; the status then stays 0 and the call ends in
    // an error.
    CURLcode rc = lists_ok ? curl_easy_perform(curl) : CURLE_OUT_OF_MEMORY;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    std::string curl_text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));

    // The handle must not keep pointers into this frame.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);
    // Once given back, the handle may be in use by another thread, so status and error text had to
    // be read before this point.
    if (private_handle) curl_easy_cleanup(curl);
    else give_back(curl);

    // libcurl refuses an announced length over the cap while still in the head.
    const bool announced_too_large = request.body_sink && rc == CURLE_FILESIZE_EXCEEDED && status > 0;
    // A time-out after a complete 200 head still yields a response with a body error; the same
    // time-out before any head yields an error.
    if (rc != CURLE_OK && !(transfer.headers_done && status > 0) && !announced_too_large) return make_error(curl_text);

    HttpResponse response = std::move(transfer.response);
    response.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
    // The cap is tested first because stopping at it also makes `rc` a failure, which the next
    // branch would report as incomplete.
    if (transfer.over_cap || announced_too_large) {
        response.body_error = HttpBodyError::too_large;
        response.body_error_text = "reply body exceeds " + std::to_string(transfer.max_body) + " bytes";
    } else if (rc != CURLE_OK) {
        response.body_error = HttpBodyError::incomplete;
        response.body_error_text = curl_text;
    }
    return response;
}

}  // namespace vantrel::util
