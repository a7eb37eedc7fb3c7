#pragma once
// The clock's receiving end of chunked transfers: speech clips (tts_begin /
// tts_chunk / tts_play), signature sounds, custom voices, avatars and note
// cards. Each transfer is reassembled byte for byte and kept per kind, with
// the offsets of its chunks in arrival order; ADPCM kinds are decoded with
// the simulator's own decoder. Lives inside ClockModel (under its mutex).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::sim {

// IMA ADPCM as the clock plays it: a 4-byte header (predictor i16 LE, step
// index, reserved) seeds the decoder, then two codes per byte, low nibble
// first. Written apart from the application's codec on purpose.
std::vector<std::int16_t> sim_decode_ima_adpcm(std::string_view clip);

struct ReceivedTransfer {
    std::string kind;     // "tts", "sig_sound", "custom_voice", "avatar", "card"
    std::string route;    // "usb" or "http"
    std::string opened_by;               // action that started it ("tts_begin", "sig_sound_upload", ...)
    nlohmann::json begin;                // that request (USB) or the request headers (LAN)
    std::vector<std::uint64_t> offsets;  // chunk offsets, in arrival order
    std::string bytes;                   // reassembled content
    std::uint64_t declared_bytes = 0;    // "total_bytes" / "rle_bytes" of the begin request
    nlohmann::json finish;               // the commit / play request (USB)
    std::vector<std::int16_t> samples;   // decoded ADPCM ("tts", "sig_sound", "custom_voice")
};

// What the clock says to one request: a reply, or nothing at all.
struct SinkAnswer {
    bool no_reply = false;
    nlohmann::json reply;
};

class UploadSink {
public:
    // Actions the clock leaves unanswered (the sender times out).
    std::set<std::string> silent_actions;
    // Replies that replace the clock's own answer to an action, any action
    // (an unknown single shot, a refused begin, a wrong byte count, ...).
    std::map<std::string, nlohmann::json> reply_overrides;
    // Replies that replace the clock's own answer after it has acted on the
    // request all the same (a begin it says no to and then takes).
    std::map<std::string, nlohmann::json> replies_after_acting;
    // Largest transfer the clock buffers.
    std::uint64_t max_transfer_bytes = 1u << 20;

    // Answers the request when it is a transfer action or has a fault set;
    // nothing otherwise.
    std::optional<SinkAnswer> apply(const nlohmann::json& request);
    // A whole clip, sound, note card or avatar posted to the LAN API.
    void receive_lan(const std::string& path, const nlohmann::json& headers, const std::string& body);

    // Transfers finished (played or committed), oldest first.
    std::vector<ReceivedTransfer> completed;
    // Finished transfers of one kind.
    std::vector<ReceivedTransfer> of_kind(const std::string& kind) const;

private:
    std::optional<SinkAnswer> act(const nlohmann::json& request, const std::string& action);

    std::map<std::string, ReceivedTransfer> open_;  // per kind
};

}  // namespace vantrel::sim
