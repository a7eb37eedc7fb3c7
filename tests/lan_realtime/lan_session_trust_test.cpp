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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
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
#include "support/private_network.hpp"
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
// how often it was read, and reads held until the test lets them go.
class NeighbourTable {
public:
    explicit NeighbourTable(const char* clock_ip = kClockIp) : clock_(ip::make_address(clock_ip)) {}
    ~NeighbourTable() { release(); }

    void show(std::vector<std::string> entries) {
        std::lock_guard l(m_);
        entries_ = std::move(entries);
    }
    int reads() {
        std::lock_guard l(m_);
        return reads_;
    }
    // From now on a read waits for release().
    void hold() {
        std::lock_guard l(m_);
        held_ = true;
    }
    // From now on a read fails, as netlink and /proc/net/arp both can.
    void fail() {
        std::lock_guard l(m_);
        failing_ = true;
    }
    void release() {
        std::lock_guard l(m_);
        held_ = false;
        cv_.notify_all();
    }
    // Reads waiting now, and the most there ever were at once.
    int waiting() {
        std::lock_guard l(m_);
        return waiting_;
    }
    int most_waiting() {
        std::lock_guard l(m_);
        return most_waiting_;
    }

private:
    ip::address clock_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> entries_;
    int reads_ = 0;
    bool held_ = false;
    bool failing_ = false;
    int waiting_ = 0;
    int most_waiting_ = 0;
    vantrel::testing::ScopedTools<platform::NeighbourTableSettings> setting_{
        platform::NeighbourTableSettings{[this](const ip::address& a) {
            std::unique_lock l(m_);
            ++reads_;
            if (held_) {
                most_waiting_ = std::max(most_waiting_, ++waiting_);
                cv_.wait(l, [&] { return !held_; });
                --waiting_;
            }
            if (failing_) throw std::runtime_error("the neighbour table could not be read");
            return a == clock_ ? entries_ : std::vector<std::string>{};
        }}};
};

// Lets held reads go when the test ends, before the runtime that waits for
// them does: declared after the rig.
struct ReleaseAtEnd {
    NeighbourTable& table;
    ~ReleaseAtEnd() { table.release(); }
};

// How often the turns recognised and asked their brain.
struct EngineCalls {
    std::atomic<int> recognised{0};
    std::atomic<int> asked{0};
};

// A brain that says what it was asked for; no voice, so a turn is llm,
// tts start and tts stop. A recognition hears "hi".
LanTurnEngines engines(std::shared_ptr<EngineCalls> calls = std::make_shared<EngineCalls>()) {
    LanTurnEngines e;
    e.transcribe = [calls](const settings::DesktopSettings&,
                           const std::filesystem::path&) -> Result<speech::AsrTranscript> {
        ++calls->recognised;
        return speech::AsrTranscript{"hi", "fake", std::nullopt, false};
    };
    e.brain = [calls](const LocalBrainRequest& r) {
        ++calls->asked;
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
        // On the clock the session measures ages with.
        if (options.clock) ctx.peer.read_at = options.clock();
    }
    const std::string accept = websocket_accept_reply(*request->header("sec-websocket-key"), lan_allow_origin(std::nullopt));
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(accept), use_nothrow);
    (void)written;
    if (write_ec) co_return;
    const bool trusted = is_trusted_lan_peer(ctx, claimed);
    auto session = run_lan_realtime_ws_session(socket, std::move(ctx), "lan_1", LanWsPeer{claimed, false, trusted},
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
    std::shared_ptr<EngineCalls> calls = std::make_shared<EngineCalls>();
    std::optional<tcp::acceptor> acceptor;
    std::future<void> ended;
    std::unique_ptr<WsTestClient> client;

    void remember_usb_clock(const char* mac, const char* ip) {
        ASSERT_TRUE(rig.state->trusted_clock->remember_usb(mac, ip, false));
    }

    void open(const char* peer, std::chrono::milliseconds max_age) {
        LanWsSessionOptions options;
        options.peer_facts_max_age = max_age;
        open(peer, std::move(options));
    }
    void open(const char* peer, LanWsSessionOptions options) {
        auto& io = runtime::runtime_io(rig.runtime);
        acceptor.emplace(asio::make_strand(io), tcp::endpoint(ip::make_address("127.0.0.1"), 0));
        auto ctx = lan_realtime_context(rig.state, rig.runtime);
        ctx.engines = engines(calls);
        ended = asio::co_spawn(acceptor->get_executor(),
                               serve_as(*acceptor, std::move(ctx), ip::make_address(peer), options), asio::use_future);
        client = std::make_unique<WsTestClient>(acceptor->local_endpoint().port());
        ASSERT_TRUE(client->upgraded()) << client->head();
    }

    std::string turn() { return typed_turn(*client); }

    // A ping, and what comes before its pong skipped: once it is back, the
    // reader has handled every message sent before it.
    void ping_through() {
        client->json({{"type", "ping"}, {"ts", 1}});
        for (;;) {
            auto f = client->next();
            ASSERT_TRUE(f);
            if (f->payload == R"({"ts":1,"type":"pong"})") return;
        }
    }

    ~ClaimedPeerRig() {
        client.reset();
        if (acceptor && ended.valid()) {
            // The session ends with its peer; an accept still waiting is cancelled.
            // The close runs on the acceptor's strand, and the acceptor is
            // destroyed here only after it has: the session may end first.
            std::promise<void> closed;
            asio::post(acceptor->get_executor(), [this, &closed] {
                boost::system::error_code ignored;
                acceptor->close(ignored);
                closed.set_value();
            });
            EXPECT_EQ(closed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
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

// A question that fails is no answer to go by: the session trusted at its
// last turn is not trusted at this one.
TEST(LanSessionTrust, AFailedQuestionLeavesTheSessionUntrusted) {
    NeighbourTable table;
    table.show({kMac});
    ClaimedPeerRig s;
    s.remember_usb_clock(kMac, kClockIp);
    s.open(kClockIp, std::chrono::milliseconds(0));  // every turn asks
    EXPECT_EQ(s.turn(), kOwnChoice);
    table.fail();
    const int reads = table.reads();
    EXPECT_EQ(s.turn(), kChatServer);
    EXPECT_GT(table.reads(), reads);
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

// A ping whose JSON text is exactly `size` bytes; its pong is as long.
std::string ping_of_size(std::size_t size) {
    std::string text = R"({"type":"ping","ts":")";
    text += std::string(size - text.size() - 2, 'x') + "\"}";
    return text;
}

// Whether a text message of `size` bytes (the pong) came back before the
// session closed.
bool echoed(WsTestClient& c, std::size_t size) {
    for (;;) {
        auto f = c.next();
        if (!f) return false;
        if (f->opcode == 1 && f->payload.size() == size) return true;
    }
}

// The limit of a message follows the answer of the turn before it: from
// the message right behind the text that started the turn (held to the
// smaller limit while the question is out), also when both came in one
// read, and after the turn, both ways.
TEST(LanSessionTrust, TheMessageLimitFollowsTheTurnThatChangedTrust) {
    const std::size_t over = kLanUntrustedTextMax + 1;
    // When the message is sent: in the same write as the turn's text, in a
    // write of its own right behind it, or after the turn's reply.
    enum class Sent { with_the_text, behind_the_text, after_the_reply };
    const struct {
        const char* what;
        std::vector<std::string> before;  // the table as the session connects
        std::vector<std::string> after;   // and at its turn
        Sent sent;
        bool held;  // the turn's question waits until the message has been read
        std::size_t size;
        bool answered;
    } cases[] = {
        {"trust lost, right behind the text", {kMac}, {kOtherMac}, Sent::behind_the_text, false, over, false},
        {"trust lost, after the reply", {kMac}, {kOtherMac}, Sent::after_the_reply, false, over, false},
        {"trust lost, after the reply, at the limit", {kMac}, {kOtherMac}, Sent::after_the_reply, false,
         kLanUntrustedTextMax, true},
        {"trust gained, after the reply", {kOtherMac}, {kMac}, Sent::after_the_reply, false, over, true},
        {"trusted while the question is out", {kMac}, {kMac}, Sent::behind_the_text, true, over, false},
        {"trusted while the question is out, in the text's write", {kMac}, {kMac}, Sent::with_the_text, true, over,
         false},
        {"trusted, after the reply", {kMac}, {kMac}, Sent::after_the_reply, false, over, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NeighbourTable table;
        table.show(c.before);
        ClaimedPeerRig s;
        ReleaseAtEnd release_at_end{table};
        s.remember_usb_clock(kMac, kClockIp);
        s.open(kClockIp, std::chrono::milliseconds(0));  // every turn asks
        table.show(c.after);
        if (c.held) table.hold();
        const std::string big = ping_of_size(c.size);
        const nlohmann::json detect = {{"type", "listen"}, {"state", "detect"}, {"text", "hi"}};
        switch (c.sent) {
            case Sent::with_the_text:
                s.client->send_raw(testing::ws_frame(0x81, detect.dump()) + testing::ws_frame(0x81, big));
                break;
            case Sent::behind_the_text:
                s.client->json(detect);
                s.client->text(big);
                break;
            case Sent::after_the_reply:
                EXPECT_EQ(s.turn(), c.after == std::vector<std::string>{kMac} ? kOwnChoice : kChatServer);
                s.client->text(big);
                break;
        }
        EXPECT_EQ(echoed(*s.client, c.size), c.answered);
        if (!c.answered) {
            EXPECT_TRUE(s.client->closed());
        }
    }
}

// The question starts with the utterance, so that it runs while the audio
// comes; each session has one question out at a time, which its later
// turns wait for rather than ask again.
TEST(LanSessionTrust, TheQuestionStartsWithTheUtteranceOnePerSession) {
    NeighbourTable table;
    table.show({kMac});
    ClaimedPeerRig s;
    ReleaseAtEnd release_at_end{table};
    s.remember_usb_clock(kMac, kClockIp);
    s.open(kClockIp, std::chrono::milliseconds(0));
    ASSERT_EQ(table.reads(), 1);
    table.hold();
    s.client->json({{"type", "listen"}, {"state", "start"}});
    ASSERT_TRUE(eventually([&] { return table.waiting() == 1; }));  // before the audio has ended
    s.client->binary(std::string(4000, '\0'));
    s.client->json({{"type", "listen"}, {"state", "stop"}});
    s.client->json({{"type", "listen"}, {"state", "detect"}, {"text", "hi"}});
    // The ping is answered while the turns wait: the reader goes on.
    ASSERT_NO_FATAL_FAILURE(s.ping_through());
    EXPECT_EQ(table.reads(), 2);
    table.release();
    // The newest turn goes on with the answer (it overtook the utterance's).
    std::string asked;
    for (;;) {
        auto f = s.client->next();
        ASSERT_TRUE(f);
        const auto j = f->json();
        if (j.is_object() && j.value("type", "") == "llm") asked = j.value("brain_used", "");
        if (j.is_object() && j.value("type", "") == "tts" && j.value("state", "") == "stop") break;
    }
    EXPECT_EQ(asked, kOwnChoice);
    EXPECT_EQ(table.most_waiting(), 1);
}

// A turn whose session ends while its question is out goes no further, then
// or when the answer comes: nothing is recognised, no brain is asked. The
// session has ended only once its turns have let go of its queue, so a turn
// that went on would have called its engine by then, and one that waited for
// the answer would keep the session from ending.
TEST(LanSessionTrust, ATurnWhoseSessionEndsDuringItsQuestionCallsNoEngine) {
    const struct {
        const char* what;
        bool utterance;  // a recognition turn, else a typed one
        bool reset;      // the peer resets the connection, else closes it
    } cases[] = {
        {"typed, closed", false, false},
        {"typed, reset", false, true},
        {"utterance, closed", true, false},
        {"utterance, reset", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NeighbourTable table;
        table.show({kMac});
        ClaimedPeerRig s;
        ReleaseAtEnd release_at_end{table};
        s.remember_usb_clock(kMac, kClockIp);
        s.open(kClockIp, std::chrono::milliseconds(0));  // every turn asks
        table.hold();
        if (c.utterance) {
            s.client->json({{"type", "listen"}, {"state", "start"}});
            s.client->binary(std::string(4000, '\0'));
            s.client->json({{"type", "listen"}, {"state", "stop"}});
        } else {
            s.client->json({{"type", "listen"}, {"state", "detect"}, {"text", "hi"}});
        }
        // Once the pong is back the turn has begun, waiting for its question.
        ASSERT_NO_FATAL_FAILURE(s.ping_through());
        ASSERT_TRUE(eventually([&] { return table.waiting() == 1; }));
        if (c.reset) s.client->reset();
        else s.client->close();
        ASSERT_EQ(s.ended.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the session never ended";
        table.release();
        ASSERT_TRUE(eventually([&] { return table.waiting() == 0; }));
        EXPECT_EQ(s.calls->recognised, 0);
        EXPECT_EQ(s.calls->asked, 0);
    }
}

// The USB clock's address made this machine's own in a private network, so
// that the server itself serves sessions from it.
constexpr const char* kNetClockIp = "192.168.77.40";
const std::vector<std::string> kNetClockAddress = {std::string("addr add ") + kNetClockIp + "/32 dev lo"};

LanServerOptions server_options() {
    auto o = testing::loopback_options();
    o.engines = engines();
    return o;
}

// The clock the sessions measure ages on, moved by the test.
struct TestClock {
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    std::function<std::chrono::steady_clock::time_point()> fn() const {
        return [ms = ms, origin = origin] { return origin + std::chrono::milliseconds(ms->load()); };
    }
    void at(std::int64_t t) { *ms = t; }
};

// With the age left at its default, an answer is used for 3 s and asked
// again once it is 3 s old.
TEST(LanSessionTrust, AnAnswerHoldsForThreeSecondsByDefault) {
    const auto skip = vantrel::testing::in_private_network(kNetClockAddress, [] {
        NeighbourTable table(kNetClockIp);
        table.show({kMac});
        TestClock clock;
        auto options = server_options();
        options.clock = clock.fn();
        LanServerRig rig(options);
        ASSERT_TRUE(rig.state->trusted_clock->remember_usb(kMac, kNetClockIp, false));
        WsTestClient c(rig.port(), kNetClockIp);
        ASSERT_TRUE(c.upgraded()) << c.head();
        ASSERT_EQ(table.reads(), 1);  // as it connected, at 0 ms
        const struct {
            const char* what;
            std::int64_t at_ms;
            std::vector<std::string> entries;
            const char* asked;
            int reads;
        } steps[] = {
            {"fresh", 0, {kMac}, kOwnChoice, 1},
            {"the table changed, the answer is still young", 2'999, {kOtherMac}, kOwnChoice, 1},
            {"3 s old: asked again", 3'000, {kOtherMac}, kChatServer, 2},
            {"back, the new answer young", 5'999, {kMac}, kChatServer, 2},
            {"3 s old again", 6'000, {kMac}, kOwnChoice, 3},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            clock.at(step.at_ms);
            table.show(step.entries);
            EXPECT_EQ(typed_turn(c), step.asked);
            EXPECT_EQ(table.reads(), step.reads);
        }
    });
    if (!skip.empty()) GTEST_SKIP() << skip;
}

// The turns' questions share the server's bound with the peers that connect:
// a turn that finds it full is not trusted and says so, a peer that connects
// then is closed, and every slot comes back.
TEST(LanSessionTrust, TurnsShareTheLookupBoundWithConnectingPeers) {
    const auto skip = vantrel::testing::in_private_network(kNetClockAddress, [] {
        NeighbourTable table(kNetClockIp);
        table.show({kMac});
        auto options = server_options();
        options.max_peer_lookups = 2;
        options.peer_facts_max_age = std::chrono::milliseconds(0);
        LanServerRig rig(options);
        ReleaseAtEnd release_at_end{table};
        ASSERT_TRUE(rig.state->trusted_clock->remember_usb(kMac, kNetClockIp, false));
        std::vector<std::unique_ptr<WsTestClient>> sessions;
        for (int i = 0; i < 5; ++i) {
            sessions.push_back(std::make_unique<WsTestClient>(rig.port(), kNetClockIp));
            ASSERT_TRUE(sessions.back()->upgraded()) << i;
        }
        WsTestClient page(rig.port(), kNetClockIp, std::string("Origin: http://") + kNetClockIp + "\r\n");
        ASSERT_TRUE(page.upgraded()) << page.head();
        table.hold();
        ::testing::internal::CaptureStderr();
        // Both at once: each question has a thread of its own.
        for (int i = 0; i < 2; ++i) sessions[i]->json({{"type", "listen"}, {"state", "detect"}, {"text", "hi"}});
        ASSERT_TRUE(eventually([&] { return table.waiting() == 2; }));
        // The bound is full: the other turns go without trust, now.
        for (int i = 2; i < 5; ++i) EXPECT_EQ(typed_turn(*sessions[i]), kChatServer) << i;
        // A page is never trusted: its turn asks nothing.
        EXPECT_EQ(typed_turn(page), kChatServer);
        // Once for each of them, not the page (the ids go by the order the
        // upgrades were answered in).
        const std::string log = ::testing::internal::GetCapturedStderr();
        const std::regex said(R"(\[Vantrel LAN\] (lan_[1-6]): too many peers are being asked about at once; )"
                              R"(this turn is not trusted\n)");
        std::set<std::string> ids;
        int lines = 0;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), said); it != std::sregex_iterator(); ++it, ++lines)
            ids.insert((*it)[1].str());
        EXPECT_EQ(lines, 3) << log;
        EXPECT_EQ(ids.size(), 3u) << log;
        // And a peer that connects is closed at once.
        {
            vantrel::testing::RawConnection local(rig.port(), "127.0.0.1");
            local.send_all("GET /nope HTTP/1.1\r\n\r\n");
            const auto refused = local.read_until_closed(std::chrono::seconds(60));
            EXPECT_TRUE(refused.closed);
            EXPECT_EQ(refused.bytes, "");
        }
        table.release();
        for (int i = 0; i < 2; ++i) {
            std::string asked;
            for (;;) {
                auto f = sessions[i]->next();
                ASSERT_TRUE(f) << i;
                const auto j = f->json();
                if (j.is_object() && j.value("type", "") == "llm") asked = j.value("brain_used", "");
                if (j.is_object() && j.value("type", "") == "tts" && j.value("state", "") == "stop") break;
            }
            EXPECT_EQ(asked, kOwnChoice) << i;
        }
        EXPECT_EQ(table.most_waiting(), 2);
        // Every slot is back: each session asks again in turn, and is trusted.
        for (auto& session : sessions) EXPECT_EQ(typed_turn(*session), kOwnChoice);
    });
    if (!skip.empty()) GTEST_SKIP() << skip;
}

// A session that ends while its question is out ends at once; the answer,
// when it comes, is dropped and its slot is back.
TEST(LanSessionTrust, ASessionThatEndsWhileItsQuestionRunsLeavesNoSlot) {
    const auto skip = vantrel::testing::in_private_network(kNetClockAddress, [] {
        NeighbourTable table(kNetClockIp);
        table.show({kMac});
        auto options = server_options();
        options.max_peer_lookups = 1;
        options.peer_facts_max_age = std::chrono::milliseconds(0);
        LanServerRig rig(options);
        ReleaseAtEnd release_at_end{table};
        ASSERT_TRUE(rig.state->trusted_clock->remember_usb(kMac, kNetClockIp, false));
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(reset ? "reset" : "closed");
            auto c = std::make_unique<WsTestClient>(rig.port(), kNetClockIp);
            ASSERT_TRUE(c->upgraded());
            table.hold();
            c->json({{"type", "listen"}, {"state", "detect"}, {"text", "hi"}});
            ASSERT_TRUE(eventually([&] { return table.waiting() == 1; }));
            if (reset) c->reset();
            else c->close();
            EXPECT_TRUE(eventually([&] { return rig.server->open_connections() == 0; }));
            EXPECT_EQ(table.waiting(), 1);  // the question still runs
            table.release();
            // The one slot is free again.
            EXPECT_TRUE(eventually([&] {
                vantrel::testing::RawConnection local(rig.port(), "127.0.0.1");
                local.send_all("GET /nope HTTP/1.1\r\n\r\n");
                return testing::reply_head(local.read_until_closed(std::chrono::seconds(60)).bytes).substr(0, 12) ==
                       "HTTP/1.1 404";
            }));
        }
    });
    if (!skip.empty()) GTEST_SKIP() << skip;
}

// A session that loses trust at a turn is counted among the untrusted
// sessions and connections from then on, closed when they are full as a new
// one would be refused, and counted among the trusted again when a later
// turn finds the clock. The clock here is the verified LAN link's address.
TEST(LanSessionTrust, ASessionThatLosesTrustIsCountedAsUntrusted) {
    constexpr const char* kVerified = "127.0.0.3";
    constexpr const char* kOther = "127.0.0.2";
    const auto lose_trust = [](LanServerRig& rig, WsTestClient& clock) {
        rig.state->trusted_clock->forget_verified_lan();
        return typed_turn(clock);
    };
    // Room for it: it goes on as an untrusted session, and takes the room.
    {
        auto options = server_options();
        options.max_untrusted_sessions = 2;
        LanServerRig rig(options);
        rig.remember_clock(kVerified);
        WsTestClient other(rig.port(), kOther);
        ASSERT_TRUE(other.upgraded());
        WsTestClient clock(rig.port(), kVerified);
        ASSERT_TRUE(clock.upgraded());
        EXPECT_EQ(typed_turn(clock), kOwnChoice);
        EXPECT_EQ(lose_trust(rig, clock), kChatServer);
        EXPECT_FALSE(WsTestClient(rig.port(), kOther).upgraded());
        // Trusted again: the room is free.
        rig.remember_clock(kVerified);
        EXPECT_EQ(typed_turn(clock), kOwnChoice);
        EXPECT_TRUE(WsTestClient(rig.port(), kOther).upgraded());
    }
    // No room among the untrusted sessions, or connections: closed.
    const struct {
        const char* what;
        std::size_t sessions;
        std::size_t connections;
    } full[] = {
        {"sessions full", 1, 32},
        {"connections full", 8, 1},
    };
    for (const auto& f : full) {
        SCOPED_TRACE(f.what);
        auto options = server_options();
        options.max_untrusted_sessions = f.sessions;
        options.max_untrusted_connections = f.connections;
        LanServerRig rig(options);
        rig.remember_clock(kVerified);
        WsTestClient other(rig.port(), kOther);
        ASSERT_TRUE(other.upgraded());
        WsTestClient clock(rig.port(), kVerified);
        ASSERT_TRUE(clock.upgraded());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(lose_trust(rig, clock), "<closed>");
        const std::string log = ::testing::internal::GetCapturedStderr();
        const std::regex said(R"(\[Vantrel LAN\] lan_[12]: no longer trusted and no room for another untrusted )"
                              R"(session; closed\n)");
        EXPECT_TRUE(std::regex_search(log, said)) << log;
        EXPECT_TRUE(clock.closed());
        // The other one is unharmed.
        other.json({{"type", "ping"}, {"ts", 2}});
        EXPECT_EQ(other.next()->payload, R"({"ts":2,"type":"pong"})");
    }
}

// The idle limit of untrusted sessions reaches a session from the turn that
// lost its trust, while it is waiting for its next message.
TEST(LanSessionTrust, ASessionThatLosesTrustGetsTheIdleLimit) {
    const auto skip = vantrel::testing::in_private_network(kNetClockAddress, [] {
        NeighbourTable table(kNetClockIp);
        table.show({kMac});
        auto options = server_options();
        options.peer_facts_max_age = std::chrono::milliseconds(0);
        // Long enough that a loaded machine never pauses the writer this long.
        options.session_idle = std::chrono::milliseconds(3000);
        LanServerRig rig(options);
        ASSERT_TRUE(rig.state->trusted_clock->remember_usb(kMac, kNetClockIp, false));
        WsTestClient clock(rig.port(), kNetClockIp);
        WsTestClient kept(rig.port(), kNetClockIp);
        ASSERT_TRUE(clock.upgraded() && kept.upgraded());
        EXPECT_EQ(typed_turn(clock), kOwnChoice);
        table.show({kOtherMac});
        EXPECT_EQ(typed_turn(clock), kChatServer);
        EXPECT_TRUE(clock.closed_silently());
        // One still trusted outlived it.
        kept.json({{"type", "ping"}, {"ts", 3}});
        EXPECT_EQ(kept.next()->payload, R"({"ts":3,"type":"pong"})");
    });
    if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace vantrel::lan_realtime
