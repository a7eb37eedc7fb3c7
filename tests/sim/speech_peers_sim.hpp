#pragma once
// Fake speech peers on 127.0.0.1 (a free port each, on the http_peer kit):
// an OpenAI-compatible transcription endpoint and a whisper.cpp model
// repository. Both log what they received and take the faults tests need.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/http_peer.hpp"

namespace vantrel::sim {

// One part of a multipart/form-data body as the fake read it.
struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string data;
};

struct TranscriptionRequest {
    std::string method;
    std::string path;
    std::optional<std::string> authorization;
    std::optional<std::string> content_type;
    std::vector<FormPart> parts;  // in body order; empty when not multipart
    bool multipart_ok = false;    // the body parsed as multipart/form-data
};

// POST /v1/audio/transcriptions (the "/v1" prefix is where the base ends).
// A request with the right bearer key and a "file" part gets {"text": ...};
// a wrong key gets 401 with an OpenAI-style error body; a reply set by the
// test replaces both.
class WhisperApiSim {
public:
    explicit WhisperApiSim(std::string api_key = "sk-test");
    ~WhisperApiSim();
    WhisperApiSim(const WhisperApiSim&) = delete;
    WhisperApiSim& operator=(const WhisperApiSim&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:<port>"
    void set_transcript(std::string text);
    void set_reply(int status, std::string body);  // every request from now
    std::vector<TranscriptionRequest> requests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpPeer> peer_;  // after the state: it stops first
};

// GET /<file name> of the models the test added. The body is `size` bytes of
// a repeating pattern, announced with Content-Length unless `chunked`
// (then it runs until the connection closes). `claimed_size` announces more
// than is sent. A file that is not there gets 404.
struct RepoFile {
    std::uint64_t size = 0;
    bool close_delimited = false;
    std::optional<std::uint64_t> claimed_size;
    bool hold = false;  // the body waits until release_held()
};

class ModelRepoSim {
public:
    ModelRepoSim();
    ~ModelRepoSim();
    ModelRepoSim(const ModelRepoSim&) = delete;
    ModelRepoSim& operator=(const ModelRepoSim&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:<port>/models/"
    void add_file(const std::string& name, RepoFile file);
    void release_held();
    std::vector<std::string> requested_paths() const;
    // Requests that are being answered now.
    int active() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpPeer> peer_;  // after the state: it stops first
};

// The byte at `offset` of every repository body.
inline char repo_byte(std::uint64_t offset) { return static_cast<char>('a' + offset % 26); }

}  // namespace vantrel::sim
