/*
 * Gathers a picture of the LAN voice server and the local brains, and times a single prompt sent
 * to one brain. The probe takes one settings snapshot and one listener state, discovers the
 * OpenClaw configuration, derives both endpoint addresses from these, and fills the status record
 * once both network probes have answered. The blocking variant runs that same coroutine and waits
 * for its future. The JSON functions only reshape finished results, while the chat test is
 * separate and blocks its caller for the whole answer.
 */
#include "lan_realtime/brain_probe.hpp"

#include <chrono>
#include <exception>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime_io.hpp"
#include "settings/paths.hpp"
#include "util/exception_text.hpp"
#include "util/record_table.hpp"
#include "util/text.hpp"

namespace vantrel::lan_realtime {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

std::string ollama_address(const settings::DesktopSettings& s) {
    std::string base(util::trim_unicode(s.ollama_base_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base.empty() ? std::string(kDefaultOllamaBase) : base;
}

// The address is taken by value because the coroutine starts only when awaited and must own its
// text by then. An empty probe selects the real TCP check.
asio::awaitable<bool> run_probe(const TcpProbe& probe, std::string address, std::chrono::milliseconds limit) {
    // Named before the co_await (GCC 12 copies its temporaries bytewise).
    auto op = probe ? probe(std::move(address), limit) : probe_tcp_endpoint(std::move(address), limit);
    co_return co_await std::move(op);
}

}  // namespace

std::filesystem::path openclaw_config_file() { return settings::home_dir() / ".openclaw" / "openclaw.json"; }

asio::awaitable<LanRealtimeStatus> probe_local_brains(LanRealtimeContext ctx) {
    // One snapshot serves the whole probe, so a settings change during the awaits cannot mix old
    // and new values in the status.
    const settings::DesktopSettings snapshot = ctx.settings ? ctx.settings() : settings::default_desktop_settings();
    const state::LanListenerState listener = ctx.listener ? ctx.listener->get() : state::LanListenerState{};

    // A file read and a PATH search: off the io thread when there is a pool.
    auto discover = [allow_cli = ctx.allow_cli] { return discover_openclaw(openclaw_config_file(), allow_cli); };
    OpenClawConfig config;
    if (ctx.runtime) {
        try {
            config = co_await runtime::run_blocking(*ctx.runtime, std::move(discover));
        } catch (...) {
            // When the pool job throws, the status is still produced: the configuration names its
            // file but carries no optional value.
            config = OpenClawConfig{openclaw_config_file().string(), std::nullopt, std::nullopt, std::nullopt, false};
        }
    } else {
        config = discover();
    }
    const OpenClawGateway gateway = openclaw_gateway_url(snapshot, config);
    const std::string ollama = ollama_address(snapshot);

    // Named before the co_await (GCC 12 copies its temporaries bytewise).
    auto gateway_probe = run_probe(ctx.tcp_probe, gateway.base_url, ctx.probe_limit);
    auto ollama_probe = run_probe(ctx.tcp_probe, ollama, ctx.probe_limit);
    // Both probes run concurrently and the coroutine resumes when both are done. Two probes that
    // each use up a 220 ms limit therefore cost about 220 ms, not 440.
    auto [gateway_online, ollama_online] = co_await (std::move(gateway_probe) && std::move(ollama_probe));

    LanRealtimeStatus s;
    s.running = listener.running;
    const std::string_view listed_ip = util::trim_unicode(listener.lan_ip);
    s.lan_ip = listed_ip.empty() ? choose_lan_ipv4() : std::string(listed_ip);
    // The listener's own port wins. Without one the configured port is shown, with 0 raised to 1.
    s.port = listener.port != 0 ? listener.port : std::max<std::uint16_t>(snapshot.lan_realtime_port, 1);
    const std::string port = std::to_string(s.port);
    s.ws_url = "ws://" + s.lan_ip + ":" + port + "/api/v1/realtime/ws";
    // The loopback URLs work only on this machine; those built from lan_ip are for other devices.
    s.local_ws_url = "ws://127.0.0.1:" + port + "/api/v1/realtime/ws";
    s.http_status_url = "http://127.0.0.1:" + port + "/api/v1/lan/status";
    s.asr_endpoint_url = "http://" + s.lan_ip + ":" + port + "/v1/audio/transcriptions";
    s.local_brain_target = snapshot.local_brain_target;
    s.openclaw_endpoint = gateway.base_url;
    s.openclaw_gateway_online = gateway_online;
    s.openclaw_cli_available = config.cli_path.has_value();
    // Either sign is enough: an installed command-line agent counts as detected even while its
    // gateway is offline.
    s.openclaw_detected = s.openclaw_cli_available || gateway_online;
    // Only the presence of a token is reported, not its text.
    s.openclaw_token_configured = !gateway.token.empty();
    s.ollama_endpoint = ollama;
    s.ollama_detected = ollama_online;
    s.bind_error = listener.bind_error;
    co_return s;
}

// Needs a non-null runtime, and must not be called on an io thread: get() would then block a
// thread the coroutine may need to finish. An exception from the coroutine is rethrown here.
LanRealtimeStatus probe_local_brains_blocking(const LanRealtimeContext& ctx) {
    auto& io = runtime::runtime_io(*ctx.runtime);
    auto done = asio::co_spawn(asio::make_strand(io), probe_local_brains(ctx), asio::use_future);
    return done.get();
}

Result<util::OrderedJson> local_brain_probe_json(const LanRealtimeStatus& status, const OpenClawConfig& config,
                                                 const settings::DesktopSettings& settings) {
    std::string lan;
    // The status goes through its own serialiser and is parsed back, so its member names are
    // defined in one place. A serialising error is returned to the caller at once.
    VANTREL_TRY_STATUS(lan_realtime_status_json(status, lan));
    util::OrderedJson j;
    j["lan_status"] = util::OrderedJson::parse(lan);
    j["openclaw_config_found"] = config.config_found;
    j["openclaw_config_path"] = config.config_path;
    // A missing port or path becomes null, so the member is present either way.
    j["openclaw_detected_port"] = config.gateway_port ? util::OrderedJson(*config.gateway_port) : util::OrderedJson(nullptr);
    j["openclaw_cli_path"] = config.cli_path ? util::OrderedJson(*config.cli_path) : util::OrderedJson(nullptr);
    j["openclaw_agent_id"] = openclaw_gateway_url(settings, config).agent_id;
    j["ollama_model"] = settings.ollama_model;
    j["terminal_target"] = settings.terminal_target;
    return j;
}

BrainChatTest test_local_brain_chat(const settings::DesktopSettings& settings, const std::optional<std::string>& brain,
                                    const std::optional<std::string>& prompt, const LocalBrainLimits& limits) {
    BrainChatTest test;
    const std::string_view asked = brain ? util::trim_unicode(*brain) : std::string_view();
    // A request for " Ollama " becomes "ollama"; a missing or blank one takes the stored target
    // unchanged.
    test.brain_requested = asked.empty() ? settings.local_brain_target : util::ascii_lower(asked);
    const std::string_view text = prompt ? util::trim_unicode(*prompt) : std::string_view();
    LocalBrainRequest request{test.brain_requested, text.empty() ? std::string(kBrainPingPrompt) : std::string(text),
                              settings, true};
    // The steady clock keeps wall-clock adjustments out of the latency, which is cut to whole
    // milliseconds: 1999.9 ms is reported as 1999.
    const auto start = std::chrono::steady_clock::now();
    LocalBrainReply reply = local_brain_reply(request, limits);
    test.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    test.ok = reply.ok;
    test.brain_used = std::move(reply.brain_used);
    test.reply = std::move(reply.reply);
    test.error = std::move(reply.error);
    return test;
}

namespace {

// The quoted names are the JSON member names, so renaming one changes the reply its readers see.
constexpr auto kBrainChatTestMembers = util::record_table<BrainChatTest>(
    "BrainChatTest", util::member("ok", &BrainChatTest::ok),
    util::member("brain_requested", &BrainChatTest::brain_requested),
    util::member("brain_used", &BrainChatTest::brain_used), util::member("reply", &BrainChatTest::reply),
    util::member("latency_ms", &BrainChatTest::latency_ms), util::member("error", &BrainChatTest::error));

}  // namespace

util::OrderedJson brain_chat_test_json(const BrainChatTest& t) {
    return util::write_members<util::OrderedJson>(t, kBrainChatTestMembers);
}

}  // namespace vantrel::lan_realtime
