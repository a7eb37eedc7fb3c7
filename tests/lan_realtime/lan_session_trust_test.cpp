// A voice session's trust follows the USB clock and the neighbour table at
// every turn, both ways: a session opened before the clock was known over
// USB is trusted at its next turn, an open one loses trust when the table no
// longer shows the clock's MAC alone, an answer is asked again when the
// clock changed or it has aged, and the owner of a loopback peer's socket is
// asked once. The USB clock's address is never a loopback one, so the clock's
// sessions here are run by the test on a loopback connection with the peer
// address it names, after the server's own steps (the kernel asked on the
// pool, the upgrade answered); the table is the platform setting's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "lan_realtime/lan_context.hpp"
#include "lan_realtime/lan_http.hpp"
#include "lan_realtime/lan_ws_session.hpp"
#include "lan_server_rig.hpp"
#include "platform/neighbour_table.hpp"
#include "platform/socket_owner.hpp"
#include "runtime/runtime_io.hpp"
#include "support/scoped_tools.hpp"
#include "ws_test_client.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace asio = boost::asio;
namespace ip = asio::ip;
using tcp = ip::tcp;
using testing::LanServerRig;
using testing::WsTestClient;
using vantrel::testing::eventually;

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);
constexpr const char* kMac = "a4:cf:12:0b:9e:01";
constexpr const char* kOtherMac = "a4:cf:12:0b:9e:02";
constexpr const char* kClockIp = "192.168.1.40";
// What the brain is asked for: the chat server for a peer that is not
// trusted, the session's own choice (none named here) for one that is.
constexpr const char* kChatServer = "ollama";
constexpr const char* kOwnChoice = "the session's own";

// The neighbour table's entries for the clock's address (none elsewhere),
// and how often it was read.
class NeighbourTable {
public:
    void show(std::vector<std::string> entries) {
        std::lock_guard l(m_);
        entries_ = std::move(entries);
    }
    int reads() {
        std::lock_guard l(m_);
        return reads_;
    }

private:
    std::mutex m_;
    std::vector<std::string> entries_;
    int reads_ = 0;
    vantrel::testing::ScopedTools<platform::NeighbourTableSettings> setting_{
        platform::NeighbourTableSettings{[this](const ip::address& a) {
            std::lock_guard l(m_);
            ++reads_;
            return a == ip::make_address(kClockIp) ? entries_ : std::vector<std::string>{};
        }}};
};

// A brain that says what it was asked for; no voice, so a turn is llm,
// tts start and tts stop.
LanTurnEngines engines() {
    LanTurnEngines e;
    e.transcribe = [](const settings::DesktopSettings&, const std::filesystem::path&) -> Result<speech::AsrTranscript> {
        return make_error("unused");
    };
    e.brain = [](const LocalBrainRequest& r) {
        return LocalBrainReply{r.requested_target.value_or(kOwnChoice), "Hello.", std::nullopt, true};
    };
    e.synthesize = [](std::string_view, const settings::DesktopSettings&) -> Result<speech::SynthesizedSpeech> {
        return make_error("silent");
    };
    return e;
}

// What the server does with a connection before its voice session, for a
// peer at `claimed`: the kernel asked on the pool where the server asks it,
// the upgrade answered; then the session.
asio::awaitable<void> serve_as(tcp::acceptor& acceptor, LanRealtimeContext ctx, ip::address claimed,
                               LanWsSessionOptions options) {
    auto [ec, socket] = co_await acceptor.async_accept(use_nothrow);
    if (ec) co_return;
    std::string bytes;
    char chunk[2048];
    while (!find_head_end(bytes)) {
        auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(chunk), use_nothrow);
        if (read_ec) co_return;
        bytes.append(chunk, n);
    }
    const auto end = *find_head_end(bytes);
    const auto request = parse_lan_request_head(std::string_view(bytes).substr(0, end));
    if (!request || !request->header("sec-websocket-key")) co_return;
    const tcp::endpoint local = socket.local_endpoint(ec);
    const tcp::endpoint peer(claimed, 40000);
    if (lan_peer_needs_lookup(ctx, claimed)) {
        auto job = [ctx, local, peer] { return lan_peer_facts(ctx, local, peer); };
        ctx.peer = co_await runtime::run_blocking(*ctx.runtime, std::move(job));
    }
    const std::string accept = websocket_accept_reply(*request->header("sec-websocket-key"), lan_allow_origin(std::nullopt));
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(accept), use_nothrow);
    (void)written;
    if (write_ec) co_return;
    auto session = run_lan_realtime_ws_session(socket, std::move(ctx), "lan_1", LanWsPeer{claimed, false},
                                               bytes.substr(end + 4), options);
    co_await std::move(session);
}

// One typed turn, whole; what its brain was asked for.
std::string typed_turn(WsTestClient& client) {
    client.json({{"type", "listen"}, {"state", "detect"}, {"text", "hi"}});
    std::string asked = "<no llm>";
    for (;;) {
        auto f = client.next();
        if (!f) return "<closed>";
        const auto j = f->json();
        if (f->opcode != 1 || !j.is_object()) continue;
        if (j.value("type", "") == "llm") asked = j.value("brain_used", "");
        if (j.value("type", "") == "tts" && j.value("state", "") == "stop") return asked;
    }
}

// The application state and runtime, and one session at a peer address.
struct ClaimedPeerRig {
    LanServerRig rig{testing::loopback_options(), false};
    std::optional<tcp::acceptor> acceptor;
    std::future<void> ended;
    std::unique_ptr<WsTestClient> client;

    void remember_usb_clock(const char* mac, const char* ip) {
        ASSERT_TRUE(rig.state->trusted_clock->remember_usb(mac, ip, false));
    }

    void open(const char* peer, std::chrono::milliseconds max_age) {
        auto& io = runtime::runtime_io(rig.runtime);
        acceptor.emplace(asio::make_strand(io), tcp::endpoint(ip::make_address("127.0.0.1"), 0));
        auto ctx = lan_realtime_context(rig.state, rig.runtime);
        ctx.engines = engines();
        LanWsSessionOptions options;
        options.peer_facts_max_age = max_age;
        ended = asio::co_spawn(acceptor->get_executor(),
                               serve_as(*acceptor, std::move(ctx), ip::make_address(peer), options), asio::use_future);
        client = std::make_unique<WsTestClient>(acceptor->local_endpoint().port());
        ASSERT_TRUE(client->upgraded()) << client->head();
    }

    std::string turn() { return typed_turn(*client); }

    ~ClaimedPeerRig() {
        client.reset();
        if (acceptor && ended.valid()) {
            // The session ends with its peer; an accept still waiting is cancelled.
            asio::post(acceptor->get_executor(), [this] {
                boost::system::error_code ignored;
                acceptor->close(ignored);
            });
            EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        }
    }
};

TEST(LanSessionTrust, ASessionOpenedBeforeTheUsbClockIsTrustedAtItsNextTurn) {
    NeighbourTable table;
    table.show({kMac});
    ClaimedPeerRig s;
    // The clock's learned address alone makes the turn ask again, however
    // fresh the answer.
    s.open(kClockIp, std::chrono::hours(1));
    EXPECT_EQ(s.turn(), kChatServer);
    EXPECT_EQ(table.reads(), 0);  // no clock at that address: nothing to read

    s.remember_usb_clock(kMac, kClockIp);
    EXPECT_EQ(s.turn(), kOwnChoice);
    EXPECT_EQ(table.reads(), 1);

    // A clock that reports no address, or a loopback one, leaves the clock
    // before it trusted.
    for (const char* reported : {"", "127.0.0.1", "::1"}) {
        SCOPED_TRACE(reported);
        s.remember_usb_clock(kOtherMac, reported);
        EXPECT_EQ(s.turn(), kOwnChoice);
    }
    EXPECT_EQ(table.reads(), 1);
}

TEST(LanSessionTrust, AnOpenSessionLosesTrustWhenTheTableChanges) {
    NeighbourTable table;
    table.show({kMac});
    ClaimedPeerRig s;
    s.remember_usb_clock(kMac, kClockIp);
    // Every answer is old at once: each turn asks the table.
    s.open(kClockIp, std::chrono::milliseconds(0));
    EXPECT_EQ(s.turn(), kOwnChoice);
    const struct {
        const char* what;
        std::vector<std::string> entries;
    } changes[] = {
        {"another device at the address", {kOtherMac}},
        {"no entry", {}},
        {"the clock's MAC and another", {kMac, kOtherMac}},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        table.show(c.entries);
        int reads = table.reads();
        EXPECT_EQ(s.turn(), kChatServer);
        EXPECT_EQ(table.reads(), reads + 1);
        // And back.
        table.show({kMac});
        reads = table.reads();
        EXPECT_EQ(s.turn(), kOwnChoice);
        EXPECT_EQ(table.reads(), reads + 1);
    }
}

// Within its age an answer holds until the clock's MAC or address changes;
// a clock at another address needs no table to be untrusted.
TEST(LanSessionTrust, AnAnswerIsAskedAgainWhenTheClockChanges) {
    NeighbourTable table;
    table.show({kMac});
    ClaimedPeerRig s;
    s.remember_usb_clock(kMac, kClockIp);
    s.open(kClockIp, std::chrono::hours(1));
    EXPECT_EQ(table.reads(), 1);  // as it connected
    const struct {
        const char* what;
        const char* mac;
        const char* ip;
        std::vector<std::string> entries;
        const char* asked;
        int reads;
    } steps[] = {
        {"nothing changed", kMac, kClockIp, {kMac}, kOwnChoice, 1},
        {"the table alone changed, the answer is fresh", kMac, kClockIp, {kOtherMac}, kOwnChoice, 1},
        {"the clock's MAC changed", kOtherMac, kClockIp, {kOtherMac}, kOwnChoice, 2},
        {"the clock moved to another address", kOtherMac, "192.168.1.41", {kOtherMac}, kChatServer, 2},
        {"and back", kOtherMac, kClockIp, {kOtherMac}, kOwnChoice, 3},
        {"another clock with the old MAC", kMac, kClockIp, {kOtherMac}, kChatServer, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        s.remember_usb_clock(step.mac, step.ip);
        table.show(step.entries);
        EXPECT_EQ(s.turn(), step.asked);
        EXPECT_EQ(table.reads(), step.reads);
    }
}

// Who owns the far end of an established connection cannot change: the
// kernel is asked once, when it connects, however many turns follow.
TEST(LanSessionTrust, TheOwnerOfALoopbackPeerIsAskedOnce) {
    std::atomic<int> asked{0};
    vantrel::testing::ScopedTools<platform::SocketOwnerSettings> owner(
        platform::SocketOwnerSettings{[&asked](const platform::TcpConnectionEnds&) -> std::optional<uid_t> {
            ++asked;
            return ::geteuid();
        }});
    auto options = testing::loopback_options();
    options.engines = engines();
    options.peer_facts_max_age = std::chrono::milliseconds(0);
    LanServerRig rig(options);
    WsTestClient c(rig.port());
    ASSERT_TRUE(c.upgraded());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(typed_turn(c), kOwnChoice) << i;
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace vantrel::lan_realtime
