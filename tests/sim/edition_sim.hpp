#pragma once
// The clock's edition and tool routes: the Keyloft macro deck (slots kept as
// the clock stores them), the Tillbeam order ticker and the language-model
// tool runner with a reply per tool. Every request is also in the peer's log;
// these keep what the clock made of them. Shares nothing with src/.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/http_peer.hpp"

namespace vantrel::sim {

struct KeyloftDeck {
    // The stored "macros" array as last saved; none: the clock has never
    // been given slots and answers without "macros".
    std::optional<nlohmann::json> macros;
    // What a save answers instead of {"ok": true, "macros": <stored>}; the
    // slots are stored all the same unless it says "ok": false.
    std::optional<nlohmann::json> save_reply;
    int saves = 0;
};

struct TickerFeed {
    std::vector<nlohmann::json> orders;  // every order received, decoded
    nlohmann::json reply = {{"ok", true}, {"queued", true}};
};

struct ToolRunner {
    // Replies by tool name; a tool without one answers {"ok": true, "tool":
    // name} when it is one of the clock's eight, else {"ok": false, "error":
    // "unknown_tool"}.
    std::map<std::string, PeerReply> replies;
    std::vector<nlohmann::json> calls;  // every request body, decoded
};

struct EditionTools {
    KeyloftDeck keyloft;
    TickerFeed ticker;
    ToolRunner tools;
};

// "/api/v1/keyloft/macros" (GET, POST), "/api/v1/ticker/webhook" and
// "/api/v1/tools/exec" (POST); none for another route. The caller holds the
// model's lock.
std::optional<PeerReply> edition_route(const PeerRequest& req, EditionTools& editions);

}  // namespace vantrel::sim
