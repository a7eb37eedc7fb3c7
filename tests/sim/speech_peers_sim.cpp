#include "sim/speech_peers_sim.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

namespace vantrel::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// A loopback listener whose connections each run `handle` once, then close.
// Two io threads, so one held reply does not stop the next request.
struct Listener {
    using Handler = std::function<asio::awaitable<void>(tcp::socket&, http::request<http::string_body>&)>;

    asio::io_context ioc{2};
    tcp::acceptor acceptor{ioc};
    std::vector<std::thread> threads;
    std::uint16_t port = 0;
    Handler handler;

    void start(Handler h) {
        handler = std::move(h);
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(ep.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(ep);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        asio::co_spawn(ioc, accept_loop(), asio::detached);
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
    }
    void stop() {
        ioc.stop();
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }

    asio::awaitable<void> session(tcp::socket socket) {
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.body_limit(64u << 20);
        auto [ec, n] = co_await http::async_read(socket, buffer, parser, use_tuple);
        if (ec) co_return;
        auto req = parser.release();
        co_await handler(socket, req);
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec) co_return;
            asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
        }
    }
};

asio::awaitable<void> write_text(tcp::socket& socket, const std::string& text) {
    co_await asio::async_write(socket, asio::buffer(text), use_tuple);
}

std::string simple_reply(int status, const std::string& content_type, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The value of `key="..."` in a header value.
std::optional<std::string> quoted_param(const std::string& header, const std::string& key) {
    const std::string needle = key + "=\"";
    std::size_t at = 0;
    while ((at = header.find(needle, at)) != std::string::npos) {
        if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';') {
            const std::size_t start = at + needle.size();
            const std::size_t end = header.find('"', start);
            if (end == std::string::npos) return std::nullopt;
            return header.substr(start, end - start);
        }
        at += needle.size();
    }
    return std::nullopt;
}

bool parse_multipart(const std::string& content_type, const std::string& body, std::vector<FormPart>& parts) {
    const std::string marker = "boundary=";
    const auto b = content_type.find(marker);
    if (lower(content_type).rfind("multipart/form-data", 0) != 0 || b == std::string::npos) return false;
    const std::string delimiter = "--" + content_type.substr(b + marker.size());
    std::size_t pos = body.find(delimiter);
    if (pos != 0) return false;
    for (;;) {
        pos += delimiter.size();
        if (body.compare(pos, 2, "--") == 0) return true;  // the closing delimiter
        if (body.compare(pos, 2, "\r\n") != 0) return false;
        pos += 2;
        const std::size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos) return false;
        FormPart part;
        std::size_t line_start = pos;
        while (line_start < head_end) {
            std::size_t line_end = body.find("\r\n", line_start);
            if (line_end == std::string::npos || line_end > head_end) line_end = head_end;
            const std::string line = body.substr(line_start, line_end - line_start);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                const std::string name = lower(line.substr(0, colon));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                if (name == "content-disposition") {
                    part.name = quoted_param(value, "name").value_or("");
                    part.filename = quoted_param(value, "filename");
                } else if (name == "content-type") {
                    part.content_type = value;
                }
            }
            line_start = line_end + 2;
        }
        const std::size_t data_start = head_end + 4;
        const std::size_t next = body.find("\r\n" + delimiter, data_start);
        if (next == std::string::npos) return false;
        part.data = body.substr(data_start, next - data_start);
        parts.push_back(std::move(part));
        pos = next + 2;
    }
}

}  // namespace

struct WhisperApiSim::State {
    Listener listener;
    std::string api_key;
    mutable std::mutex mutex;
    std::string transcript = "hello from whisper";
    std::optional<std::pair<int, std::string>> reply;
    std::vector<TranscriptionRequest> log;

    asio::awaitable<void> handle(tcp::socket& socket, http::request<http::string_body>& req) {
        TranscriptionRequest rec;
        rec.method = std::string(req.method_string());
        rec.path = std::string(req.target());
        if (auto it = req.find(http::field::authorization); it != req.end()) rec.authorization = std::string(it->value());
        if (auto it = req.find(http::field::content_type); it != req.end()) rec.content_type = std::string(it->value());
        rec.multipart_ok = rec.content_type && parse_multipart(*rec.content_type, req.body(), rec.parts);
        int status = 200;
        std::string body;
        {
            std::lock_guard lock(mutex);
            log.push_back(rec);
            if (reply) {
                status = reply->first;
                body = reply->second;
            } else if (rec.method != "POST" || rec.path != "/v1/audio/transcriptions") {
                status = 404;
                body = R"({"error":{"message":"Unknown route"}})";
            } else if (rec.authorization != "Bearer " + api_key) {
                status = 401;
                body = R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})";
            } else if (!rec.multipart_ok || rec.parts.empty() || rec.parts.front().name != "file") {
                status = 400;
                body = R"({"error":{"message":"file is required"}})";
            } else {
                body = nlohmann::json{{"text", transcript}}.dump();
            }
        }
        co_await write_text(socket, simple_reply(status, "application/json", body));
    }
};

WhisperApiSim::WhisperApiSim(std::string api_key) : state_(std::make_shared<State>()) {
    state_->api_key = std::move(api_key);
    state_->listener.start([s = state_.get()](tcp::socket& socket, http::request<http::string_body>& req) {
        return s->handle(socket, req);
    });
}

WhisperApiSim::~WhisperApiSim() { state_->listener.stop(); }

std::string WhisperApiSim::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->listener.port); }

void WhisperApiSim::set_transcript(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->transcript = std::move(text);
}

void WhisperApiSim::set_reply(int status, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->reply = std::make_pair(status, std::move(body));
}

std::vector<TranscriptionRequest> WhisperApiSim::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

struct ModelRepoSim::State {
    Listener listener;
    mutable std::mutex mutex;
    std::map<std::string, RepoFile> files;
    std::vector<std::string> paths;
    std::atomic<bool> released{false};
    std::atomic<int> active{0};

    asio::awaitable<void> handle(tcp::socket& socket, http::request<http::string_body>& req) {
        const std::string path(req.target());
        std::optional<RepoFile> file;
        {
            std::lock_guard lock(mutex);
            paths.push_back(path);
            const std::string prefix = "/models/";
            if (req.method() == http::verb::get && path.rfind(prefix, 0) == 0) {
                auto it = files.find(path.substr(prefix.size()));
                if (it != files.end()) file = it->second;
            }
        }
        if (!file) {
            co_await write_text(socket, simple_reply(404, "text/plain", "Entry not found"));
            co_return;
        }
        ++active;
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        if (!file->close_delimited)
            head += "Content-Length: " + std::to_string(file->claimed_size.value_or(file->size)) + "\r\n";
        head += "Connection: close\r\n\r\n";
        auto [hec, hn] = co_await asio::async_write(socket, asio::buffer(head), use_tuple);
        if (file->hold) {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (!released.load()) {
                timer.expires_after(std::chrono::milliseconds(10));
                co_await timer.async_wait(use_tuple);
            }
        }
        std::string chunk;
        std::uint64_t sent = 0;
        while (!hec && sent < file->size) {
            const std::uint64_t n = std::min<std::uint64_t>(64 * 1024, file->size - sent);
            chunk.resize(static_cast<std::size_t>(n));
            for (std::uint64_t i = 0; i < n; ++i) chunk[static_cast<std::size_t>(i)] = repo_byte(sent + i);
            auto [ec, wn] = co_await asio::async_write(socket, asio::buffer(chunk), use_tuple);
            if (ec) break;
            sent += n;
        }
        --active;
    }
};

ModelRepoSim::ModelRepoSim() : state_(std::make_shared<State>()) {
    state_->listener.start([s = state_.get()](tcp::socket& socket, http::request<http::string_body>& req) {
        return s->handle(socket, req);
    });
}

ModelRepoSim::~ModelRepoSim() {
    state_->released = true;
    state_->listener.stop();
}

std::string ModelRepoSim::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->listener.port) + "/models/";
}

void ModelRepoSim::add_file(const std::string& name, RepoFile file) {
    std::lock_guard lock(state_->mutex);
    state_->files[name] = file;
}

void ModelRepoSim::release_held() { state_->released = true; }

std::vector<std::string> ModelRepoSim::requested_paths() const {
    std::lock_guard lock(state_->mutex);
    return state_->paths;
}

int ModelRepoSim::active() const { return state_->active.load(); }

}  // namespace vantrel::sim
