/*
 * Answers HTTP requests as two fake servers, one that returns a set transcript for an upload and
 * one that serves generated files. Each keeps its settings in a State that the handler given to
 * the HttpPeer shares. Tests change the State while the peer calls handle(), so the settings they
 * share are locked or atomic. Requests are not logged here: requests() and requested_paths() are
 * worked out from the peer's own record. The State must outlive the peer, because stream callbacks
 * reach it through a plain pointer.
 */
#include "sim/speech_peers_sim.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "sim/http_peer.hpp"

namespace vantrel::sim {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Two io threads, so one held reply does not stop the next request; one
// request per connection.
PeerOptions one_shot_options() { return PeerOptions{.threads = 2, .keep_alive = false}; }

// The value of `key="..."` in a header value.
std::optional<std::string> quoted_param(const std::string& header, const std::string& key) {
    const std::string needle = key + "=\"";
    std::size_t at = 0;
    while ((at = header.find(needle, at)) != std::string::npos) {
        // A search for name="..." also hits the tail of filename="...". The character before a hit
        // must be a space or a semicolon, unless the hit opens the header, so that one is skipped.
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

// Walks the body from delimiter to delimiter and needs the first at offset 0. The boundary is all
// the text after "boundary=", so it has to be unquoted and the last parameter. Parts read before a
// failure stay in `parts`; the return value alone tells whether the body parsed to its end.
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
        // The CR LF before a delimiter belongs to the delimiter and is left out of the data. Line
        // breaks inside the data are kept.
        const std::size_t next = body.find("\r\n" + delimiter, data_start);
        if (next == std::string::npos) return false;
        part.data = body.substr(data_start, next - data_start);
        parts.push_back(std::move(part));
        // Steps over that CR LF to the dashes, where the top of the loop expects a delimiter to
        // begin.
        pos = next + 2;
    }
}

}  // namespace

struct WhisperApiSim::State {
    std::string api_key;
    mutable std::mutex mutex;
    std::string transcript = "hello from whisper";
    std::optional<std::pair<int, std::string>> reply;

    PeerReply handle(const PeerRequest& req) {
        const TranscriptionRequest rec = transcription_request(req);
        std::lock_guard lock(mutex);
        // A reply set by the test wins over the route, key and body checks. After it the order
        // decides which error is seen: a wrong key with a bad body gives 401, not 400.
        if (reply) return PeerReply{reply->first, "application/json", reply->second};
        if (rec.method != "POST" || rec.path != "/v1/audio/transcriptions")
            return PeerReply{404, "application/json", R"({"error":{"message":"Unknown route"}})"};
        if (rec.authorization != "Bearer " + api_key)
            return PeerReply{401, "application/json",
                             R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})"};
        // The "file" part has to come first in the body.
        if (!rec.multipart_ok || rec.parts.empty() || rec.parts.front().name != "file")
            return PeerReply{400, "application/json", R"({"error":{"message":"file is required"}})"};
        return PeerReply{200, "application/json", nlohmann::json{{"text", transcript}}.dump()};
    }

    // Static, so requests() can parse logged requests again without a State or its lock. A missing
    // Content-Type leaves multipart_ok false and `parts` empty.
    static TranscriptionRequest transcription_request(const PeerRequest& req) {
        TranscriptionRequest rec;
        rec.method = req.method;
        rec.path = req.target;
        rec.authorization = req.header("Authorization");
        rec.content_type = req.header("Content-Type");
        rec.multipart_ok = rec.content_type && parse_multipart(*rec.content_type, req.body, rec.parts);
        return rec;
    }
};

WhisperApiSim::WhisperApiSim(std::string api_key)
    : state_(std::make_shared<State>()), peer_(std::make_unique<HttpPeer>(one_shot_options())) {
    state_->api_key = std::move(api_key);
    peer_->fallback([s = state_](const PeerRequest& req) { return s->handle(req); });
}

WhisperApiSim::~WhisperApiSim() = default;

std::string WhisperApiSim::base_url() const { return peer_->base_url(); }

void WhisperApiSim::set_transcript(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->transcript = std::move(text);
}

void WhisperApiSim::set_reply(int status, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->reply = std::make_pair(status, std::move(body));
}

std::vector<TranscriptionRequest> WhisperApiSim::requests() const {
    std::vector<TranscriptionRequest> out;
    for (const auto& r : peer_->requests()) out.push_back(State::transcription_request(r));
    return out;
}

struct ModelRepoSim::State {
    mutable std::mutex mutex;
    std::map<std::string, RepoFile> files;
    // The stream callbacks and active() use these two without the mutex, hence the atomics.
    std::atomic<bool> released{false};
    std::atomic<int> active{0};

    PeerReply handle(const PeerRequest& req) {
        const std::string prefix = "/models/";
        std::optional<RepoFile> file;
        {
            std::lock_guard lock(mutex);
            if (req.method == "GET" && req.target.rfind(prefix, 0) == 0) {
                auto it = files.find(req.target.substr(prefix.size()));
                // Copied out of the map, so a later add_file() doesn't alter an answer under way.
                if (it != files.end()) file = it->second;
            }
        }
        if (!file) return PeerReply{404, "text/plain", "Entry not found"};
        ++active;
        PeerStream body;
        body.size = file->size;
        // With size 60 and claimed_size 100, the length announced is 100 while the body ends after
        // 60. For close_delimited no length is set at all.
        if (!file->close_delimited) body.content_length = file->claimed_size.value_or(file->size);
        body.fill = [](std::uint64_t offset, std::string& piece) {
            // Each byte depends on its offset alone, so the body is the same however it is cut
            // into pieces: offsets 0 and 26 both give 'a'.
            for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = repo_byte(offset + i);
        };
        if (file->hold) body.ready = [this] { return released.load(); };
        body.done = [this] { --active; };
        return PeerReply{200, "application/octet-stream", "", {}, std::nullopt, std::move(body)};
    }
};

ModelRepoSim::ModelRepoSim() : state_(std::make_shared<State>()), peer_(std::make_unique<HttpPeer>(one_shot_options())) {
    peer_->fallback([s = state_](const PeerRequest& req) { return s->handle(req); });
}

ModelRepoSim::~ModelRepoSim() {
    // Held bodies are let go before the peer is taken down, so none still waits for release_held()
    // at that point.
    state_->released = true;
    peer_.reset();
}

std::string ModelRepoSim::base_url() const { return peer_->base_url() + "/models/"; }

void ModelRepoSim::add_file(const std::string& name, RepoFile file) {
    std::lock_guard lock(state_->mutex);
    state_->files[name] = file;
}

// Nothing sets the flag back, so files added with `hold` after this call are not held.
void ModelRepoSim::release_held() { state_->released = true; }

std::vector<std::string> ModelRepoSim::requested_paths() const {
    std::vector<std::string> out;
    for (const auto& r : peer_->requests()) out.push_back(r.target);
    return out;
}

int ModelRepoSim::active() const { return state_->active.load(); }

}  // namespace vantrel::sim
