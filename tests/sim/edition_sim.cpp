/*
 * Picks a handler by method and path, and each handler changes its own part of the EditionTools in
 * place and builds a JSON reply. Posted bodies go through object_body first, so nothing is stored,
 * counted or recorded from a body that is not a JSON object. Replies preset by a test take the
 * place of the built-in ones at the end of a handler, after the request has been recorded.
 */
#include "sim/edition_sim.hpp"

#include <algorithm>
#include <array>

namespace vantrel::sim {

using nlohmann::json;

namespace {

constexpr std::array<const char*, 8> kClockTools = {"set_alarm",   "list_alarms",    "set_timer",       "read_environment",
                                                    "set_volume",  "set_brightness", "start_recording", "stop_recording"};

PeerReply bad_request(const char* why) { return peer_json(json{{"ok", false}, {"error", why}}, 400); }

// With exceptions off, malformed text parses to a discarded value; valid JSON of another kind,
// such as [1], is turned away as well.
std::optional<json> object_body(const PeerRequest& req) {
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

PeerReply keyloft(const PeerRequest& req, KeyloftDeck& deck) {
    if (req.method == "GET") {
        json reply{{"ok", true}};
        if (deck.macros) reply["macros"] = *deck.macros;
        return peer_json(reply);
    }
    auto body = object_body(req);
    if (!body) return bad_request("invalid_json");
    if (!body->contains("macros") || !(*body)["macros"].is_array()) return bad_request("macros_required");
    ++deck.saves;
    // Only an explicit false refuses: a save_reply without "ok" still stores the slots, and the
    // save is counted either way.
    const bool refused = deck.save_reply && deck.save_reply->is_object() && deck.save_reply->contains("ok") &&
                         (*deck.save_reply)["ok"] == false;
    if (!refused) deck.macros = (*body)["macros"];
    if (deck.save_reply) return peer_json(*deck.save_reply);
    // Without a save_reply nothing was refused, so macros was set just above and can be
    // dereferenced.
    return peer_json(json{{"ok", true}, {"macros", *deck.macros}});
}

PeerReply ticker(const PeerRequest& req, TickerFeed& feed) {
    auto body = object_body(req);
    if (!body) return bad_request("invalid_json");
    feed.orders.push_back(*body);
    return peer_json(feed.reply);
}

PeerReply run_tool(const PeerRequest& req, ToolRunner& runner) {
    auto body = object_body(req);
    if (!body || !body->contains("tool") || !(*body)["tool"].is_string()) return bad_request("invalid_json");
    runner.calls.push_back(*body);
    const std::string tool = (*body)["tool"].get<std::string>();
    // Looked up before the list of known tools, so a test can give any tool name a reply.
    if (auto it = runner.replies.find(tool); it != runner.replies.end()) return it->second;
    if (std::find(kClockTools.begin(), kClockTools.end(), tool) == kClockTools.end())
        return peer_json(json{{"ok", false}, {"error", "unknown_tool"}});
    return peer_json(json{{"ok", true}, {"tool", tool}});
}

}  // namespace

std::optional<PeerReply> edition_route(const PeerRequest& req, EditionTools& editions) {
    if (req.path == "/api/v1/keyloft/macros" && (req.method == "GET" || req.method == "POST"))
        return keyloft(req, editions.keyloft);
    if (req.method != "POST") return std::nullopt;
    if (req.path == "/api/v1/ticker/webhook") return ticker(req, editions.ticker);
    if (req.path == "/api/v1/tools/exec") return run_tool(req, editions.tools);
    return std::nullopt;
}

}  // namespace vantrel::sim
