// The LAN realtime server on 127.0.0.1 through a client that sends and reads
// raw bytes: the exact replies, the head and connection limits, the port
// choice and the transcription route with its trust rule. 127.0.0.2 plays
// another host on the LAN.
#include "lan_realtime/lan_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lan_server_rig.hpp"
#include "platform/fake_speech_recognizer.hpp"
#include "platform/lan_network.hpp"
#include "platform/socket_owner.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_peers_sim.hpp"
#include "support/files.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace fs = std::filesystem;
using testing::LanServerRig;
using testing::loopback_options;
using vantrel::testing::eventually;
using testing::reply_body;
using testing::reply_head;
using vantrel::testing::RawConnection;

// What arrives until the server closes the connection.
vantrel::testing::RawConnection::Received rest(RawConnection& c) { return c.read_until_closed(std::chrono::seconds(60)); }

// The block for a request without an Origin, spelled out here instead of taken from cors_block, so
// a change there shows up in these replies.
const std::string kCors =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With, Upgrade, Connection\r\n"
    "Access-Control-Allow-Private-Network: true\r\n"
    "Vary: Origin\r\n";

// Expects the full status line without its CRLF. The length is computed from the body, so tests
// that care about the number check it separately.
std::string json_reply(const std::string& status, const std::string& body) {
    return status + "\r\n" + kCors + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Most requests here carry no Host, which the server accepts; only a Host that is present gets
// checked.
TEST(LanServer, ExactRepliesWithoutOrigin) {
    LanServerRig rig;
    ASSERT_TRUE(rig.server->listener().running);

    // A preflight is answered before routing, so unknown paths and even the WebSocket path give
    // 204.
    for (const char* path : {"/", "/anything?x=1", "/api/v1/realtime/ws"}) {
        EXPECT_EQ(rig.ask(std::string("OPTIONS ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                  "HTTP/1.1 204 No Content\r\n" + kCors + "Content-Length: 0\r\nConnection: close\r\n\r\n")
            << path;
    }
    const std::string not_found = json_reply("HTTP/1.1 404 Not Found", R"({"ok":false,"error":"not_found"})");
    EXPECT_EQ(rig.ask("GET /nope HTTP/1.1\r\n\r\n"), not_found);
    EXPECT_NE(not_found.find("Content-Length: 32\r\n"), std::string::npos);
    EXPECT_EQ(rig.ask("GET /API/v1/lan/status HTTP/1.1\r\n\r\n"), not_found);
    // A known path with the wrong method is a 404 like an unknown path, not a 405.
    EXPECT_EQ(rig.ask("POST /api/v1/notes/list HTTP/1.1\r\n\r\n"), not_found);
    EXPECT_EQ(rig.ask("DELETE /api/v1/lan/status HTTP/1.1\r\n\r\n"), not_found);

    const std::string upgrade_required =
        json_reply("HTTP/1.1 426 Upgrade Required", R"({"ok":false,"error":"websocket_upgrade_required"})");
    EXPECT_NE(upgrade_required.find("Content-Length: 49\r\n"), std::string::npos);
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // Three ways to miss the handshake: no upgrade header, a POST that is otherwise complete, and
    // a key of spaces only. On this path they give 426 instead of 404.
    EXPECT_EQ(rig.ask("GET /api/v1/realtime/ws HTTP/1.1\r\n\r\n"), upgrade_required);
    EXPECT_EQ(rig.ask("POST /api/v1/realtime/ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key + "\r\n"),
              upgrade_required);
    EXPECT_EQ(rig.ask("GET /api/v1/realtime/ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key:   \r\n\r\n"),
              upgrade_required);
    // An empty close frame right behind the head: the session answers 1000 and ends.
    EXPECT_EQ(rig.ask("GET /api/v1/realtime/ws HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n" + key +
                      "\r\n" + std::string("\x88\x80\x01\x02\x03\x04", 6)),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n" +
                  kCors + "\r\n\x88\x02\x03\xE8");

    // The method is upper-cased; the status answers 200 with its JSON.
    const std::string status = rig.ask("get /api/v1/lan/status HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply_head(status).substr(0, 17), "HTTP/1.1 200 OK\r\n");
    auto body = nlohmann::json::parse(reply_body(status));
    EXPECT_EQ(body["service"], "vantrel-lan-realtime");
    // The reported port has to be the one actually bound, which is where the client connects.
    EXPECT_EQ(body["port"], rig.port());
    EXPECT_EQ(body["running"], true);
}

TEST(LanServer, OriginsDecideTheCorsLines) {
    LanServerRig rig;
    // The origin's port has to survive in the echo, and the CORS lines are present on a 404 as
    // well.
    const std::string req = "GET /nope HTTP/1.1\r\nOrigin: http://192.168.1.20:8080\r\n\r\n";
    EXPECT_NE(rig.ask(req).find("Access-Control-Allow-Origin: http://192.168.1.20:8080\r\n"), std::string::npos);
    // A foreign preflight still gets its 204. Refusal lies in the absent Allow-Origin line, which
    // the browser enforces.
    const std::string foreign = rig.ask("OPTIONS / HTTP/1.1\r\nOrigin: https://example.com\r\n\r\n");
    EXPECT_EQ(foreign,
              "HTTP/1.1 204 No Content\r\n"
              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With, Upgrade, Connection\r\n"
              "Vary: Origin\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(LanServer, HeadLimits) {
    auto options = loopback_options();
    // Long enough that a loaded machine never stalls the 32767-byte head
    // past it; the silent head then waits it out once.
    options.head_read = std::chrono::seconds(3);
    // Far above the per-read limit, so only that limit can end the silent connection below.
    options.head_total = std::chrono::seconds(60);
    LanServerRig rig(options);

    // A head that ends at byte 32767 is served.
    std::string head = "GET /nope HTTP/1.1\r\nX-Pad: ";
    // The 4 reserves room for the closing CRLF pair. The start is 27 bytes, so the padding is
    // 32736 and the sum 27 + 32736 + 4 = 32767.
    head += std::string(32767 - head.size() - 4, 'p') + "\r\n\r\n";
    // Stops the test if the padding sum is off, since the next check would then no longer probe
    // the limit.
    ASSERT_EQ(head.size(), 32767u);
    EXPECT_EQ(reply_head(rig.ask(head)).substr(0, 22), "HTTP/1.1 404 Not Found");
    // One byte more and it is not.
    {
        RawConnection c(rig.port());
        // These 32795 bytes contain no end of head, so the server gives up on size and closes
        // without a reply.
        c.send_all("GET /nope HTTP/1.1\r\nX-Pad: " + std::string(32768, 'p'));
        auto got = rest(c);
        EXPECT_EQ(got.bytes, "");
        EXPECT_TRUE(got.closed);
    }
    // Silence past the per-read limit; a head cut short by the peer.
    {
        RawConnection c(rig.port());
        // One complete line and then nothing: the 3 second read limit closes the connection, again
        // without a reply.
        c.send_all("GET /nope HTTP/1.1\r\n");
        auto got = rest(c);
        EXPECT_EQ(got.bytes, "");
        EXPECT_TRUE(got.closed);
    }
}

TEST(LanServer, HeadDripPastTheTotalLimit) {
    auto options = loopback_options();
    // The reverse of HeadLimits: the per-read limit is out of reach, so only the 400 ms total can
    // close the connection.
    options.head_read = std::chrono::seconds(60);
    options.head_total = std::chrono::milliseconds(400);
    LanServerRig rig(options);
    RawConnection c(rig.port());
    // A byte at a time, each well within the per-read limit, never ending
    // the head: the total limit closes it without a reply.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool open = true;
    while (open && std::chrono::steady_clock::now() < until) {
        // A send can still succeed just after the peer has closed, so the loop runs until one
        // fails instead of counting bytes. At 20 ms a byte the limit falls after roughly 20 of
        // them; the 60 seconds only bound a failing test.
        open = c.send_all("x");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(open);
    EXPECT_EQ(rest(c).bytes, "");
}

TEST(LanServer, ConnectionCapForOtherHosts) {
    auto options = loopback_options();
    // Both head limits are raised so that the idle connections, which send nothing, are not timed
    // out while the cap is being tested.
    options.head_read = std::chrono::seconds(120);
    options.head_total = std::chrono::seconds(120);
    LanServerRig rig(options);
    rig.remember_clock("127.0.0.3");

    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 32; ++i) idle.push_back(std::make_unique<RawConnection>(rig.port(), "127.0.0.2"));
    // A connect can return before the server has accepted it, so the count is awaited before the
    // next connection is tried.
    ASSERT_TRUE(eventually([&] { return rig.server->open_connections() == 32; }));

    // Comes from a different address than the 32 idle ones, which shows that the cap is shared by
    // other hosts and not kept per address.
    RawConnection refused(rig.port(), "127.0.0.4");
    auto got = rest(refused);
    EXPECT_EQ(got.bytes, "");
    EXPECT_TRUE(got.closed);
    // This machine and the clock are never refused.
    EXPECT_EQ(reply_head(rig.ask("GET /nope HTTP/1.1\r\n\r\n", "127.0.0.1")).substr(0, 12), "HTTP/1.1 404");
    // The address remembered above as the clock's gets through although the cap is full.
    EXPECT_EQ(reply_head(rig.ask("GET /nope HTTP/1.1\r\n\r\n", "127.0.0.3")).substr(0, 12), "HTTP/1.1 404");

    // Closing one connection must free its slot. The count is awaited because the server notices
    // the close on its own time.
    idle.pop_back();
    ASSERT_TRUE(eventually([&] { return rig.server->open_connections() == 31; }));
    // The same host that filled the cap is served again with the freed slot.
    EXPECT_EQ(reply_head(rig.ask("GET /nope HTTP/1.1\r\n\r\n", "127.0.0.2")).substr(0, 12), "HTTP/1.1 404");
}

// A page whose name was rebound to this machine's address sends its own name
// as Host: every route answers 421 to anything but the names this server has.
TEST(LanServer, HostNotNamingThisServerIsMisdirectedOnEveryRoute) {
    LanServerRig rig;
    // Set while the server is already running, so the allowed names must follow the current
    // settings. Only the URL's host counts, compared without regard to case.
    rig.state->settings.write([](settings::DesktopSettings& s) { s.clock_url = "http://Desk-Clock.local"; });
    const std::string port = std::to_string(rig.port());
    const std::string misdirected =
        json_reply("HTTP/1.1 421 Misdirected Request", R"({"ok":false,"error":"host_not_allowed"})");
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // Each head stops before its blank line, because the loop appends the Host line and the end.
    // The set covers a preflight, each kind of route and an unknown path, so the Host check has to
    // come before routing. The POST announces 4 bytes that are never sent.
    const std::string heads[] = {
        "OPTIONS / HTTP/1.1\r\n",
        "GET /api/v1/lan/status HTTP/1.1\r\n",
        "GET /api/v1/notes/list HTTP/1.1\r\n",
        "POST /v1/audio/transcriptions HTTP/1.1\r\nContent-Length: 4\r\n",
        "GET /api/v1/realtime/ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key,
        "GET /nope HTTP/1.1\r\n",
    };
    // Also the names this server has inside longer ones.
    const std::string self = platform::this_host_name();
    std::vector<std::string> rebound = {"rebound.example.com", "127.0.0.1.nip.io", "evil-localhost",
                                        "notdesk-clock.local"};
    // The system may report no host name; the cases built from it are then left out, as ".evil"
    // alone would test nothing useful.
    if (!self.empty()) {
        rebound.push_back("x." + self);
        rebound.push_back(self + ".evil");
    }
    // Iterates over a copy, because push_back on the vector being walked could invalidate its
    // iterators. Each name ends up in the list with and without the port.
    for (const auto& name : std::vector<std::string>(rebound)) rebound.push_back(name + ":" + port);
    for (const auto& head : heads) {
        SCOPED_TRACE(head);
        // The whole reply is compared, so no route may add anything of its own.
        for (const auto& host : rebound) EXPECT_EQ(rig.ask(head + "Host: " + host + "\r\n\r\n"), misdirected) << host;
    }
    // The clock's form (its address and the port), this machine's names and
    // the clock's configured name are served.
    std::vector<std::string> served = {"127.0.0.1:" + port, "192.168.1.20:" + port, "localhost", "LocalHost:" + port,
                                       "[::1]:" + port, "desk-clock.local", "DESK-CLOCK.local:" + port};
    if (!self.empty()) {
        served.push_back(self);
        // The machine's name is accepted bare and with ".local", although the system reports only
        // one form.
        served.push_back(self + ".local:" + port);
    }
    // A 404 means success here: the Host was accepted and routing was reached.
    for (const auto& host : served) {
        EXPECT_EQ(reply_head(rig.ask("GET /nope HTTP/1.1\r\nHost: " + host + "\r\n\r\n")).substr(0, 12),
                  "HTTP/1.1 404")
            << host;
    }
    // The upgrade with a good Host goes through.
    EXPECT_EQ(reply_head(rig.ask("GET /api/v1/realtime/ws HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key + "\r\n" +
                                 std::string("\x88\x80\x01\x02\x03\x04", 6)))
                  .substr(0, 12),
              "HTTP/1.1 101");
}

TEST(LanServer, PortChoice) {
    // Not started yet, because the preferred port has to be in the settings before the first
    // start.
    LanServerRig rig(loopback_options(), false);
    // Three ports held by someone else; the preferred one among them.
    std::vector<std::unique_ptr<LanServerRig>> holders;
    std::vector<std::uint16_t> taken;
    for (int i = 0; i < 3; ++i) {
        // Each holder is a complete running server, so its port is really bound for the length of
        // the test.
        holders.push_back(std::make_unique<LanServerRig>());
        taken.push_back(holders.back()->port());
    }
    const std::uint16_t free_port = transport::testing::dead_port();
    rig.state->settings.write([&](settings::DesktopSettings& s) { s.lan_realtime_port = taken[0]; });

    auto options = loopback_options();
    // The attempts are taken[0], the preferred port, then taken[1], then free_port, which binds.
    // taken[2] is behind it and must not matter.
    options.fallback_ports = {taken[1], free_port, taken[2]};
    rig.start(options);
    // The address depends on the machine, so it is compared with itself; port, running flag and
    // missing error are what count.
    EXPECT_EQ(rig.server->listener(), (state::LanListenerState{rig.server->listener().lan_ip, free_port, true, std::nullopt}));
    // The shared state must match the server's own view, since other parts read the listener from
    // there.
    EXPECT_EQ(rig.state->lan_listener->get(), rig.server->listener());
    EXPECT_EQ(reply_head(rig.ask("GET /nope HTTP/1.1\r\n\r\n")).substr(0, 12), "HTTP/1.1 404");

    options.fallback_ports = {taken[1], taken[2]};
    // start stops the previous server before starting the new one. With both fallbacks taken,
    // there is no port left to bind.
    rig.start(options);
    const auto failed = rig.state->lan_listener->get();
    EXPECT_FALSE(failed.running);
    // After a failure the state reports the preferred port, while bind_error below names the last
    // one tried, taken[2].
    EXPECT_EQ(failed.port, taken[0]);
    EXPECT_EQ(failed.bind_error, "127.0.0.1:" + std::to_string(taken[2]) + ": Address already in use");
    EXPECT_FALSE(failed.lan_ip.empty());
}

// ---- Transcription ----

std::string wav_bytes(std::size_t samples, std::optional<std::uint32_t> riff_size = std::nullopt) {
    // Two bytes per sample: 1600 samples give 3200 data bytes, a RIFF size of 3236 and a file of
    // 3244 bytes.
    const std::uint32_t data = static_cast<std::uint32_t>(samples * 2);
    auto le32 = [](std::uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
        return s;
    };
    auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
    // The fmt fields in order: chunk size 16, PCM, one channel, 16000 samples a second, 32000
    // bytes a second (16000 x 2), 2 bytes per frame, 16 bits.
    std::string w = "RIFF" + le32(riff_size.value_or(36 + data)) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
                    le32(16000) + le32(32000) + le16(2) + le16(16) + "data" + le32(data);
    // A repeating ramp below 2000 rather than silence: sample 54 is 1998 and sample 55 wraps to
    // 35.
    for (std::size_t i = 0; i < samples; ++i) w += le16(static_cast<std::uint16_t>((i * 37) % 2000));
    return w;
}

// The length is passed as text, apart from the body, so tests can send lengths that are wrong or
// not numbers.
std::string transcription_request(const std::string& body, const std::string& length) {
    return "POST /v1/audio/transcriptions HTTP/1.1\r\nContent-Type: audio/wav\r\nContent-Length: " + length +
           "\r\n\r\n" + body;
}

// Runs the route against a fake on-device recogniser and two local simulators of the paid
// services, so a test can tell from the reply or the simulators' request logs which one was used.
struct TranscriptionTest : ::testing::Test {
    std::unique_ptr<LanServerRig> rig;
    // Optional because its value lies inside the rig's HOME, which exists only once SetUp has made
    // the rig.
    std::optional<vantrel::testing::ScopedEnv> tmp;  // the private temporary folder inside HOME
    sim::CloudSim cloud;
    sim::WhisperApiSim whisper{"sk-test"};

    void SetUp() override {
        auto options = loopback_options();
        // A 4 MiB body must never stall past it on a loaded machine; the
        // half body waits it out once.
        options.body_read = std::chrono::seconds(3);
        rig = std::make_unique<LanServerRig>(options);
        // The folder has to exist before TMPDIR points to it, and temp_files needs it as well.
        fs::create_directories(rig->home.path() / "tmp");
        tmp.emplace("TMPDIR", (rig->home.path() / "tmp").string());
        platform::install_fake_speech_recognizer({.device = platform::FakeSpeechOutcome{.final_text = "hello there"}});
        cloud.add_account({"u1", "a@b", "pw", "Ann", 10, {}});
        cloud.add_session("tok-1", "a@b");
        // Both paid services get working credentials, so when a request stays local it is the
        // trust rule that kept it there and not a missing key. The mode starts as on-device; tests
        // change it with asr_mode.
        rig->state->settings.write([&](settings::DesktopSettings& s) {
            s.asr_locale = "en-US";
            s.asr_mode = settings::AsrMode::macos;
            s.cloud_base_url = cloud.base_url();
            s.cloud_api_token = "tok-1";
            s.cloud_fallback_to_local = false;
            s.whisper_base_url = whisper.base_url();
            s.whisper_api_key = "sk-test";
            s.whisper_fallback_on_unauth = true;
        });
    }
    void TearDown() override {
        platform::uninstall_fake_speech_recognizer();
        // Stops the server while the simulators still exist. Left to member destruction, the rig
        // would go last, after them.
        rig.reset();
    }
    // Counts the recordings left in the private temporary folder. Tests expect 0 at their end,
    // after successes and failures alike.
    std::size_t temp_files() const {
        std::size_t n = 0;
        for (const auto& dir : fs::recursive_directory_iterator(rig->home.path() / "tmp"))
            if (dir.path().filename().string().starts_with("vantrel_lan_asr_")) ++n;
        return n;
    }
    // Changes the mode on the running server; the next request uses it.
    void asr_mode(settings::AsrMode mode) {
        rig->state->settings.write([&](settings::DesktopSettings& s) { s.asr_mode = mode; });
    }
};

TEST_F(TranscriptionTest, LengthsAndPayloads) {
    const std::string wav = wav_bytes(1600);
    // The j delimiter is needed because the text contains a closing bracket followed by a quote,
    // which would end a plain raw string.
    const std::string ok_body = R"j({"engine":"macos-speech (en-US, on-device)","ok":true,"text":"hello there"})j";
    const std::string bad_length = json_reply("HTTP/1.1 400 Bad Request", R"({"ok":false,"error":"invalid_content_length"})");
    const std::string no_wav = json_reply("HTTP/1.1 400 Bad Request", R"({"ok":false,"error":"missing_wav_payload"})");

    // Over 4 MiB: refused before a byte of the body is read.
    EXPECT_EQ(rig->ask(transcription_request("", "4194305")), bad_length);
    // A real WAV is sent each time, so the refusal rests on the length alone. Zero parses as a
    // number but is refused here too.
    for (const char* length : {"0", "-1", "1a", "18446744073709551616", ""})
        EXPECT_EQ(rig->ask(transcription_request(wav, length)), bad_length) << length;
    // A missing length is treated like a malformed one, even with a body present.
    EXPECT_EQ(rig->ask("POST /v1/audio/transcriptions HTTP/1.1\r\n\r\n" + wav), bad_length);

    // The plus sign that parse_content_length tolerates works through the whole route.
    EXPECT_EQ(rig->ask(transcription_request(wav, "+" + std::to_string(wav.size()))),
              json_reply("HTTP/1.1 200 OK", ok_body));
    // Exactly 4 MiB, the WAV inside a multipart form.
    const std::string head = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\n";
    std::string big = head + wav;
    // Pads with dashes to 4 x 1024 x 1024 = 4194304, the largest accepted length. The WAV's own
    // RIFF size ends it before the padding.
    big += std::string(4194304 - big.size(), '-');
    EXPECT_EQ(reply_body(rig->ask(transcription_request(big, "4194304"))), ok_body);
    // 43 bytes; a body with no WAV.
    EXPECT_EQ(rig->ask(transcription_request(wav.substr(0, 43), "43")), no_wav);
    EXPECT_EQ(rig->ask(transcription_request(std::string(100, 'x'), "100")), no_wav);
    // A RIFF size past the end: used up to the end.
    const std::string claims_more = wav_bytes(800, 99999);
    // The file has 1644 bytes while its header claims 99999 + 8, and recognition still runs.
    EXPECT_EQ(reply_body(rig->ask(transcription_request(claims_more, std::to_string(claims_more.size())))), ok_body);
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(TranscriptionTest, HalfABodyIsProcessedAfterTheReadLimit) {
    const std::string wav = wav_bytes(1600);
    RawConnection c(rig->port());
    // Announces 6488 bytes but sends 3244. The server waits out the 3 second body limit and then
    // uses what arrived, which here is a complete WAV.
    c.send_all(transcription_request(wav, std::to_string(wav.size() * 2)));
    EXPECT_EQ(reply_body(rest(c).bytes),
              R"j({"engine":"macos-speech (en-US, on-device)","ok":true,"text":"hello there"})j");
}

TEST_F(TranscriptionTest, FailureAndLocalWhisper) {
    const std::string wav = wav_bytes(1600);
    const std::string req = transcription_request(wav, std::to_string(wav.size()));
    platform::install_fake_speech_recognizer({.device = platform::FakeSpeechOutcome{.final_error = "boom"}});
    // Switched off so that the recogniser's error reaches the reply instead of being covered by
    // the Whisper fallback.
    rig->state->settings.write([&](settings::DesktopSettings& s) { s.whisper_fallback_on_unauth = false; });
    EXPECT_EQ(rig->ask(req), json_reply("HTTP/1.1 500 Internal Server Error",
                                        R"({"error":"recognition_failed: boom","ok":false,"text":""})"));

    // whisper.cpp with an installed model answers first.
    const fs::path bin = rig->home.path() / ".vantrel" / "local_asr" / "bin";
    const fs::path models = rig->home.path() / ".vantrel" / "local_asr" / "models";
    fs::create_directories(bin);
    fs::create_directories(models);
    // owner_all is mode 0700, set explicitly so the outcome does not depend on the umask.
    fs::permissions(rig->home.path() / ".vantrel", fs::perms::owner_all);
    fs::permissions(rig->home.path() / ".vantrel" / "local_asr", fs::perms::owner_all);
    fs::permissions(bin, fs::perms::owner_all);
    vantrel::testing::write_file(bin / "whisper-cli", "#!/bin/sh\necho ' from whisper cpp '\n");
    // The script needs its execute bit to be run as a program.
    fs::permissions(bin / "whisper-cli", fs::perms::owner_all);
    EXPECT_EQ(reply_head(rig->ask(req)).substr(0, 12), "HTTP/1.1 500");  // a tool but no model
    vantrel::testing::write_file(models / "ggml-base.bin", std::string(1'000'001, 'm'));
    // The recogniser is still set to fail, so this success can only come from the script. Its
    // output had spaces around it, which the reply trims.
    EXPECT_EQ(reply_body(rig->ask(req)), R"({"engine":"local_whisper_cpp","ok":true,"text":"from whisper cpp"})");
    EXPECT_EQ(temp_files(), 0u);
}

// Another account on this machine connects from 127.0.0.1 too: only a peer
// socket owned by our own user is trusted (lan_trust_test has a real one).
TEST_F(TranscriptionTest, LoopbackPeersOfOtherUsersNeverReachPaidRecognition) {
    const std::string wav = wav_bytes(1600);
    const std::string req = transcription_request(wav, std::to_string(wav.size()));
    const std::string local = R"j({"engine":"macos-speech (en-US, on-device)","ok":true,"text":"hello there"})j";
    // In this mode a trusted request goes to the cloud, so receiving the local text shows that the
    // peer was not trusted.
    asr_mode(settings::AsrMode::vantrel_cloud);
    std::vector<platform::TcpConnectionEnds> looked_up;
    const struct {
        std::optional<uid_t> owner;
        bool trusted;
    } cases[] = {{::geteuid() + 1, false}, {std::nullopt, false}, {::geteuid(), true}};
    // An owner that can't be determined counts as untrusted, just like another user's id. Only our
    // own effective user passes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner ? std::to_string(*c.owner) : "unknown");
        // Replaces the owner lookup for this one iteration and records which connection was asked
        // about.
        vantrel::testing::ScopedTools<platform::SocketOwnerSettings> owner(
            platform::SocketOwnerSettings{[&](const platform::TcpConnectionEnds& ends) {
                looked_up.push_back(ends);
                return c.owner;
            }});
        const std::string reply = rig->ask(req, "127.0.0.1");
        const auto body = reply_body(reply);
        // The trusted case only has to differ from the on-device reply; what the cloud answers is
        // not the point here.
        if (c.trusted) EXPECT_NE(body, local);
        else EXPECT_EQ(body, local);
    }
    // Asked with the connection's own ends.
    ASSERT_FALSE(looked_up.empty());
    // The ends are seen from the server: local is its listening port, peer is the client. Swapped,
    // the lookup would ask about the server's own socket.
    EXPECT_EQ(looked_up.back().local.port(), rig->port());
    EXPECT_EQ(looked_up.back().peer.address().to_string(), "127.0.0.1");
}

TEST_F(TranscriptionTest, OtherHostsNeverReachPaidRecognition) {
    const std::string wav = wav_bytes(1600);
    const std::string req = transcription_request(wav, std::to_string(wav.size()));
    const std::string local = R"j({"engine":"macos-speech (en-US, on-device)","ok":true,"text":"hello there"})j";

    // Both paid modes must fall back to on-device recognition for untrusted callers, whatever the
    // settings say.
    for (auto mode : {settings::AsrMode::vantrel_cloud, settings::AsrMode::whisper}) {
        asr_mode(mode);
        EXPECT_EQ(reply_body(rig->ask(req, "127.0.0.2")), local);
        // This machine without an Origin: the settings as they are.
        EXPECT_NE(reply_body(rig->ask(req, "127.0.0.1")), local);
        // A page in this machine's browser is not trusted either.
        const std::string from_page = "POST /v1/audio/transcriptions HTTP/1.1\r\nOrigin: http://localhost\r\n"
                                      "Content-Length: " + std::to_string(wav.size()) + "\r\n\r\n" + wav;
        EXPECT_EQ(reply_body(rig->ask(from_page, "127.0.0.1")), local);
    }
    // Two modes with one trusted request each make 2. The four untrusted requests must have
    // reached neither service, which the reply text alone would not prove.
    EXPECT_EQ(cloud.requests("POST", "/api/v1/cloud/asr").size() + whisper.requests().size(), 2u);

    // The in-process recogniser failing: no Whisper fallback for them.
    platform::install_fake_speech_recognizer({.device = platform::FakeSpeechOutcome{.final_error = "boom"}});
    asr_mode(settings::AsrMode::macos);
    const auto whisper_before = whisper.requests().size();
    // SetUp turned the fallback on, yet an untrusted host gets the error and the request count
    // stays the same.
    EXPECT_EQ(reply_head(rig->ask(req, "127.0.0.2")).substr(0, 12), "HTTP/1.1 500");
    EXPECT_EQ(whisper.requests().size(), whisper_before);
    // The clock at its remembered address is trusted.
    rig->remember_clock("127.0.0.2");
    // The same address and request as in the 500 above; only remembering the clock has changed,
    // and now the fallback answers.
    EXPECT_EQ(reply_body(rig->ask(req, "127.0.0.2")),
              R"({"engine":"whisper-fallback","ok":true,"text":")" + std::string("hello from whisper") + "\"}");
    EXPECT_EQ(temp_files(), 0u);
}

}  // namespace
}  // namespace vantrel::lan_realtime
