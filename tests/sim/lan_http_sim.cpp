#include "sim/lan_http_sim.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast.hpp>

#include "sim/screen_sim.hpp"

namespace vantrel::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using nlohmann::json;

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

LanReply json_reply(const json& j, int status = 200) { return LanReply{status, "application/json", j.dump()}; }

LanReply not_found() { return json_reply(json{{"ok", false}, {"error", "not_found"}}, 404); }

std::optional<json> parse_body(const std::string& body) {
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

LanReply mcp_reply(ClockModel& m, const json& request) {
    McpOutcome out = m.apply_mcp(request);
    if (out.rejected) return json_reply(json{{"ok", false}, {"error", out.error}}, 400);
    if (out.config_followup) return json_reply(*out.config_followup);
    return json_reply(out.reply);
}

// The built-in routes: the clock's LAN API.
LanReply builtin_route(const LanRequestRecord& req, ClockModel& m) {
    const std::string key = req.method + " " + req.path;
    auto body = parse_body(req.body);
    if (key == "GET /api/status") return json_reply(sim_status_json(m));
    if (key == "GET /api/v1/hil/info") return json_reply(m.info_json());
    if (key == "GET /api/system/ota-slots") return json_reply(sim_ota_slots_json(m));
    if (key == "GET /api/v1/agent/state" || key == "GET /api/state") return json_reply(sim_agent_state_json(m));
    if (key == "GET /api/v1/parlo/state") return json_reply(sim_lan_state_json(m));
    if (key == "GET /api/v1/device/config")
        return json_reply(json{{"schema", "device_config_v1"}, {"config", m.config}});
    if (key == "GET /api/v1/screen/capture.bmp") return LanReply{200, "image/bmp", sim_screen_bmp(m, /*top_down=*/false)};
    if (key == "GET /api/v1/agent/voice/clip.wav" || key == "GET /api/v1/voice/clip.wav") {
        if (m.voice_clip.empty()) return not_found();
        return LanReply{200, "audio/wav", std::string(m.voice_clip.begin(), m.voice_clip.end())};
    }
    if (req.method == "POST") {
        const bool json_route = req.path == "/api/v1/agent/mcp" || req.path == "/api/v1/agent/config" ||
                                req.path == "/api/v1/device/config" || req.path == "/api/v1/device/audio-test" ||
                                req.path == "/api/system/ota-pull" || req.path == "/api/v1/agent/voice/clear" ||
                                req.path == "/api/v1/agent/voice/transcript" ||
                                req.path == "/api/v1/system/lang" || req.path == "/api/v1/parlo/local-intercom" ||
                                req.path == "/api/v1/agent/event" || req.path == "/api/config" ||
                                req.path == "/api/system/ota-swap" || req.path == "/api/reboot" ||
                                req.path == "/api/system/poweroff" || req.path == "/api/system/usb-download";
        if (json_route && !body) return json_reply(json{{"ok", false}, {"error", "invalid_json"}}, 400);
        if (req.path == "/api/v1/agent/mcp") return mcp_reply(m, *body);
        if (req.path == "/api/v1/device/config") {
            if (body->contains("config") && (*body)["config"].is_object()) m.config = (*body)["config"];
            else if (body->is_object()) m.config = *body;
            return json_reply(json{{"ok", true}});
        }
        if (req.path == "/api/v1/system/lang") {
            if (body->contains("lang") && (*body)["lang"].is_string()) m.ui_lang = (*body)["lang"].get<std::string>();
            return json_reply(json{{"ok", true}});
        }
        if (json_route) return json_reply(json{{"ok", true}});
        if (req.path == "/api/v1/agent/tts-adpcm" || req.path == "/api/v1/device/signature-sound" ||
            req.path == "/api/v1/device/custom-voice" || req.path == "/api/v1/agent/rich-card" ||
            req.path == "/api/v1/agent/custom-avatar") {
            json headers = json::object();
            for (const auto& [name, value] : req.headers) headers[name] = value;
            m.uploads.receive_lan(req.path, headers, req.body);
            return json_reply(json{{"ok", true}, {"bytes", req.body.size()}});
        }
    }
    return not_found();
}

}  // namespace

json sim_agent_state_json(const ClockModel& m) {
    json j{
        {"fw_variant", m.fw_variant},
        {"fw_version", m.fw_version},
        {"device_mac", m.device_mac},
        {"ui_state", m.ui_state},
        {"wifi_ip", !m.wifi_ip.empty() ? m.wifi_ip : m.wifi_ssid.empty() ? "" : "192.168.1.50"},
        {"is_ap", m.is_ap},
        {"volume", m.volume},
        {"notification", {{"seq", m.notification_seq}, {"message", m.notification_msg}}},
        {"local_talk_lan_ready", m.local_talk_lan_ready},
    };
    if (!m.local_talk_lan_challenge.empty()) j["local_talk_lan_challenge"] = m.local_talk_lan_challenge;
    if (m.env_valid)
        j["env"] = json{{"valid", true}, {"sensor", m.env_sensor}, {"temp_c", m.temp_c}, {"rh_pct", m.rh_pct}};
    if (!m.avatar_name.empty()) j["persona"] = json{{"name", m.avatar_name}};
    if (!m.avatar_id.empty()) j["avatar_id"] = m.avatar_id;
    if (!m.clock_hhmm.empty()) j["clock_hhmm"] = m.clock_hhmm;
    json sessions = json::array();
    for (const auto& s : m.sessions)
        if (s.is_object()) sessions.push_back(s);
    j["sessions"] = sessions;
    return j;
}

json sim_status_json(const ClockModel& m) {
    return json{{"ok", true},
                {"device_mac", m.device_mac},
                {"running_partition", m.running_partition},
                {"config", {{"wifi_ssid", m.wifi_ssid}, {"ota_base_url", m.ota_base_url}}}};
}

json sim_ota_slots_json(const ClockModel& m) {
    return json{{"ok", true},
                {"running_partition", m.running_partition},
                {"running_variant", m.fw_variant},
                {"running_version", m.fw_version},
                {"other_partition", m.other_partition},
                {"other_valid", m.other_valid},
                {"other_label", ""},
                {"other_version", ""},
                {"ota_base_url", m.ota_base_url},
                {"pull_state", "idle"},
                {"catalog", json::array()}};
}

json sim_lan_state_json(const ClockModel& m) {
    json j{{"local_talk_lan_ready", m.local_talk_lan_ready}};
    if (!m.local_talk_lan_challenge.empty()) j["local_talk_lan_challenge"] = m.local_talk_lan_challenge;
    return j;
}

std::optional<std::string> LanRequestRecord::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

struct LanHttpSim::State : std::enable_shared_from_this<LanHttpSim::State> {
    ClockModelPtr model;
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    std::uint16_t port = 0;

    mutable std::mutex mutex;  // guards the members below
    std::vector<LanRequestRecord> log;
    std::map<std::string, LanFault> faults;     // "METHOD path"
    std::map<std::string, Handler> handlers;    // "METHOD path"

    std::optional<LanFault> take_fault(const LanRequestRecord& req) {
        std::lock_guard lock(mutex);
        for (const std::string& key : {req.method + " " + req.path, "* " + req.path}) {
            auto it = faults.find(key);
            if (it == faults.end()) continue;
            LanFault f = it->second;
            if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
            return f;
        }
        return std::nullopt;
    }

    LanReply answer(const LanRequestRecord& req) {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            auto it = handlers.find(req.method + " " + req.path);
            if (it != handlers.end()) handler = it->second;
        }
        std::lock_guard model_lock(model->mutex);
        return handler ? handler(req, *model) : builtin_route(req, *model);
    }

    asio::awaitable<void> session(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(32u << 20);
            stream.expires_after(std::chrono::seconds(30));
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
            if (ec) co_return;
            auto& msg = parser.get();
            LanRequestRecord rec;
            rec.method = std::string(msg.method_string());
            rec.target = std::string(msg.target());
            rec.path = rec.target.substr(0, rec.target.find('?'));
            for (const auto& field : msg) rec.headers.emplace_back(field.name_string(), field.value());
            rec.body = msg.body();
            const bool keep_alive = msg.keep_alive();
            {
                std::lock_guard lock(mutex);
                log.push_back(rec);
            }

            auto fault = take_fault(rec);
            if (fault && fault->delay_ms > 0) {
                asio::steady_timer timer(stream.get_executor());
                timer.expires_after(std::chrono::milliseconds(fault->delay_ms));
                co_await timer.async_wait(use_tuple);
            }
            if (fault && fault->close_before_reply) {
                beast::error_code ignored;
                stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                co_return;
            }
            LanReply reply = answer(rec);
            if (fault) {
                if (fault->status) reply.status = *fault->status;
                if (fault->body) {
                    reply.body = *fault->body;
                    reply.content_type = "text/plain";
                }
                if (fault->oversize_bytes > 0) {
                    // Valid JSON of exactly the asked size, so only its size is wrong.
                    const std::size_t n = fault->oversize_bytes;
                    reply.body = n >= 10 ? "{\"pad\":\"" + std::string(n - 10, 'x') + "\"}" : std::string(n, ' ');
                }
            }
            if (fault && fault->close_mid_body) {
                std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " +
                                   reply.content_type + "\r\nContent-Length: " +
                                   std::to_string(reply.body.size() + 64) + "\r\n\r\n" +
                                   reply.body.substr(0, reply.body.size() / 2);
                co_await asio::async_write(stream, asio::buffer(head), use_tuple);
                beast::error_code ignored;
                stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                co_return;
            }
            http::response<http::string_body> res{static_cast<http::status>(reply.status), msg.version()};
            res.set(http::field::server, "clock-sim");
            res.set(http::field::content_type, reply.content_type);
            for (const auto& [k, v] : reply.headers) res.set(k, v);
            res.keep_alive(keep_alive);
            res.body() = std::move(reply.body);
            res.prepare_payload();
            auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
            if (wec || !keep_alive) {
                beast::error_code ignored;
                stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
        }
    }

    asio::awaitable<void> listen() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec) co_return;
            asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
        }
    }
};

LanHttpSim::LanHttpSim(ClockModelPtr model) : state_(std::make_shared<State>()) {
    state_->model = std::move(model);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(ep.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(ep);
    state_->acceptor.listen();
    state_->port = state_->acceptor.local_endpoint().port();
    asio::co_spawn(state_->ioc, state_->listen(), asio::detached);
    state_->thread = std::thread([s = state_.get()] { s->ioc.run(); });
}

LanHttpSim::~LanHttpSim() {
    state_->ioc.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

std::uint16_t LanHttpSim::port() const { return state_->port; }
std::string LanHttpSim::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void LanHttpSim::set_fault(const std::string& method, const std::string& path, LanFault fault) {
    std::lock_guard lock(state_->mutex);
    state_->faults[method + " " + path] = std::move(fault);
}

void LanHttpSim::clear_faults() {
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
}

void LanHttpSim::set_handler(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handlers[method + " " + path] = std::move(handler);
}

std::vector<LanRequestRecord> LanHttpSim::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::size_t LanHttpSim::count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->log.begin(), state_->log.end(), [&](const auto& r) {
        return r.method == method && r.path == path;
    }));
}

void LanHttpSim::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

}  // namespace vantrel::sim
