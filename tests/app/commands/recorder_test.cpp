// The recorder page's commands through the dispatcher against the simulated
// clock's recorder card, with a fake transcription service.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "recorder_notes/recording_wav.hpp"
#include "sim/lan_http_sim.hpp"
#include "sim/speech_peers_sim.hpp"
#include "support/app_fixture.hpp"
#include "support/files.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sim::SimRecording;

// Runs the recorder commands against a simulated clock served over HTTP and a fake speech service,
// then checks the replies, the requests the clock received and the files in the recordings folder.
// A test puts recordings into the shared clock model, optionally replaces a route's answer with a
// fault or a handler, and calls a command by name. Many commands have a first and a second route,
// so counting requests per route shows whether the fallback was taken. Faults and handlers stay in
// force for later calls in the same test, which is why the order of steps within a test matters.
struct RecorderRig : ::testing::Test {
    testing::AppFixture app;
    // Declared before lan, which is built from it. Both hold the same model, so a recording added
    // here is what the simulated clock serves.
    sim::ClockModelPtr model = sim::make_clock_model();
    sim::LanHttpSim lan{model};
    // The key has to match whisper_api_key in SetUp.
    sim::WhisperApiSim whisper{"sk-test"};

    void SetUp() override {
        whisper.set_transcript("minutes of the meeting");
        app.state->settings.write([&](settings::DesktopSettings& s) {
            s.clock_url = lan.base_url();
            s.asr_mode = settings::AsrMode::whisper;
            s.whisper_base_url = whisper.base_url();
            s.whisper_api_key = "sk-test";
            s.whisper_model = "";
            s.whisper_fallback_on_unauth = false;
        });
    }

    // The simulated clock works on the same list while it answers requests, so the list is changed
    // under the model's mutex.
    void add(SimRecording r) {
        std::lock_guard lock(model->mutex);
        model->recorder.recordings.push_back(std::move(r));
    }
    // Parses the reply for comparison by value, which loses the order of its members. Tests that
    // pin the order or the exact number format use app.call directly.
    Result<json> call(const std::string& name, const json& args = json::object()) {
        auto r = app.call(name, args);
        if (!r) return std::move(r).error();
        return json::parse(*r);
    }
    fs::path recordings() const { return app.home.data_dir() / "recordings"; }
    // Lists every entry in the folder, so a leftover temporary file would show up in a comparison.
    // Names are sorted because directory iteration has no fixed order, and a folder that does not
    // exist counts as empty.
    std::vector<std::string> recording_files() const {
        std::vector<std::string> names;
        if (fs::exists(recordings()))
            for (const auto& e : fs::directory_iterator(recordings())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The path is matched without its query; the query stays readable in each request's target.
    std::vector<sim::PeerRequest> requests(const std::string& method, const std::string& path) {
        return lan.peer().requests(method, path);
    }
};

std::string raw_of(const SimRecording& r) { return sim::sim_recording_bytes(r, 0, sim::sim_recording_size(r)); }

// Builds the expected file with the program's own PCM wrapper. If wrapping fails the result is an
// empty string, which then differs from a saved recording.
std::string wav_of(const SimRecording& r) {
    const std::string raw = raw_of(r);
    auto wav = recorder_notes::wrap_pcm_as_wav(std::vector<std::uint8_t>(raw.begin(), raw.end()));
    return wav ? std::string(wav->begin(), wav->end()) : std::string();
}

// The sample count is seconds times the 16000 rate, so the default 0.5 gives 8000 samples.
SimRecording pelk_rec(std::string name, double seconds = 0.5) {
    return SimRecording{.name = std::move(name), .format = "pelk", .rate = 16000,
                        .samples = static_cast<std::uint64_t>(seconds * 16000), .tone_hz = 440.0};
}

// --- clock recordings at the default address ---

TEST_F(RecorderRig, DownloadAndTranscribeSavesTheDecodedRecording) {
    const SimRecording rec = pelk_rec("REC_0001.pelk");
    add(rec);
    // The spaces around the name must be gone from the request, the reply and the file name.
    auto r = call("download_and_transcribe_clock_recording", {{"name", "  REC_0001.pelk  "}});
    ASSERT_TRUE(r) << r.error().text();
    const fs::path saved = recordings() / "REC_0001.wav";
    EXPECT_EQ(r->dump(), json({{"ok", true}, {"name", "REC_0001.pelk"}, {"saved_wav_path", saved.string()},
                               {"transcript", "minutes of the meeting"}, {"engine", "whisper-api"}})
                             .dump());
    // Members in the Part's order.
    EXPECT_EQ(app.call("download_and_transcribe_clock_recording", {{"name", "REC_0001.pelk"}})->substr(0, 30),
              R"({"ok":true,"name":"REC_0001.pe)");
    EXPECT_EQ(testing::read_file(saved), wav_of(rec));
    EXPECT_EQ(recording_files(), std::vector<std::string>{"REC_0001.wav"});
    // The raw route answered, so the second route must stay unused.
    EXPECT_EQ(requests("GET", "/api/v1/recordings/download").size(), 0u);
    ASSERT_EQ(whisper.requests().size(), 2u);
}

TEST_F(RecorderRig, DownloadCutsOnlyPelkAndKeepsAWavByteForByte) {
    // Just ".pelk" is cut before ".wav" is added, so REC_0001.wav is saved as REC_0001.wav.wav.
    // The 22050 rate differs from the usual 16000, so a header rebuilt with that rate would show
    // up in the byte comparison.
    SimRecording wav = pelk_rec("REC_0001.wav");
    wav.format = "wav";
    wav.rate = 22050;
    add(wav);
    auto r = call("download_and_transcribe_clock_recording", {{"name", "REC_0001.wav"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["saved_wav_path"], (recordings() / "REC_0001.wav.wav").string());
    EXPECT_EQ(testing::read_file(recordings() / "REC_0001.wav.wav"), raw_of(wav));
}

TEST_F(RecorderRig, RefusedNamesReachNothingButDeleteSendsAnyTrimmedName) {
    // The clock really holds "x..y", so the later delete can succeed and the refusals before it do
    // not come from a missing file.
    add(pelk_rec("x..y"));
    for (const char* bad : {"x..y", "a/b", "a\\b", ".x", "a\tb", "", "  "}) {
        auto r = call("download_and_transcribe_clock_recording", {{"name", bad}});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text(), "Invalid recording filename");
        auto card = call("download_recorder_sd_file", {{"name", bad}});
        ASSERT_FALSE(card) << bad;
        EXPECT_EQ(card.error().text(), "Invalid recording filename");
        auto del = call("delete_recorder_sd_file", {{"name", bad}});
        ASSERT_FALSE(del) << bad;
        EXPECT_EQ(del.error().text(), "Invalid recording filename");
    }
    // The names are refused before any request goes out, including by the two card commands.
    EXPECT_TRUE(lan.requests().empty());
    // This delete trims the name but does not apply the file name rules, as no local path is built
    // from it. The repeated delete reaches the clock too, and its 404 becomes an error.
    auto deleted = call("delete_clock_recording", {{"name", " x..y "}});
    ASSERT_TRUE(deleted) << deleted.error().text();
    EXPECT_EQ(*deleted, json({{"ok", true}, {"deleted", "x..y"}}));
    auto again = call("delete_clock_recording", {{"name", "x..y"}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "Delete recording HTTP 404");
    const auto sent = requests("DELETE", "/api/v1/recordings");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/v1/recordings?name=x..y");
}

TEST_F(RecorderRig, RawReplyOfAnotherKindFailsWithoutTheSecondRoute) {
    SimRecording junk = pelk_rec("REC_0009.pelk");
    // The raw route succeeds here but delivers bytes that are no recording. The fallback is for a
    // failed request, not for bad content, so the header error is final.
    junk.raw = "this is not audio at all, not even close";
    add(junk);
    // An earlier good file under the target name shows whether a failed download damages what was
    // already saved.
    testing::write_file(recordings() / "REC_0009.wav", "earlier");
    for (const char* command : {"download_and_transcribe_clock_recording", "download_recorder_sd_file"}) {
        auto r = call(command, {{"name", "REC_0009.pelk"}});
        ASSERT_FALSE(r) << command;
        EXPECT_EQ(r.error().text(), "Invalid PELK/WAV recording header");
    }
    EXPECT_EQ(requests("GET", "/api/v1/recordings/download").size(), 0u);
    // The earlier file stays and nothing temporary is left.
    EXPECT_EQ(testing::read_file(recordings() / "REC_0009.wav"), "earlier");
    EXPECT_EQ(recording_files(), std::vector<std::string>{"REC_0009.wav"});
}

TEST_F(RecorderRig, FailedRawRouteFallsBackToTheDownloadBodyAsItIs) {
    const SimRecording rec = pelk_rec("REC_0002.pelk");
    add(rec);
    // With the raw route failing, the second route's body is saved byte for byte, without the
    // wrapping applied to raw recordings.
    lan.set_fault("GET", "/api/v1/recordings/raw", sim::LanFault{.status = 404, .body = "{\"ok\":false}"});
    auto r = call("download_and_transcribe_clock_recording", {{"name", "REC_0002.pelk"}});
    ASSERT_TRUE(r) << r.error().text();
    const std::string download = sim::sim_recording_wav_bytes(rec, 0, sim::sim_recording_wav_size(rec));
    EXPECT_EQ(testing::read_file(recordings() / "REC_0002.wav"), download);
    // Both routes failing: the second route's text.
    lan.set_fault("GET", "/api/v1/recordings/download", sim::LanFault{.status = 503});
    auto both = call("download_and_transcribe_clock_recording", {{"name", "REC_0002.pelk"}});
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().text(), "HTTP 503");
}

TEST_F(RecorderRig, DownloadStopsAtTheRecordingCap) {
    lan.set_handler("GET", "/api/v1/recorder/raw", [](const sim::PeerRequest&, sim::ClockModel&) {
        sim::PeerReply reply;
        reply.content_type = "application/octet-stream";
        // 256 << 20 is 268435456 bytes, so the announced length is one byte over the cap. The
        // stream itself has size 0, so it is the announced length that leads to the refusal, not a
        // count of received bytes.
        const std::uint64_t announced = (std::uint64_t{256} << 20) + 1;
        reply.stream = sim::PeerStream{.size = 0, .content_length = announced};
        return reply;
    });
    lan.set_fault("GET", "/api/v1/recordings/download", sim::LanFault{.status = 404});
    auto r = call("download_recorder_sd_file", {{"name", "REC_0003.pelk"}});
    ASSERT_FALSE(r);
    // The oversized raw reply counts as a failed route and the second one is asked, so its 404 is
    // reported and the size error is not.
    EXPECT_EQ(r.error().text(), "HTTP 404");
    lan.clear_faults();
    lan.set_handler("GET", "/api/v1/recordings/download", [](const sim::PeerRequest&, sim::ClockModel&) {
        sim::PeerReply reply;
        // Now the second route is over the cap as well. No route is left to hide the size error,
        // so its text comes through.
        reply.stream = sim::PeerStream{.size = 0, .content_length = (std::uint64_t{256} << 20) + 1};
        return reply;
    });
    auto over = call("download_recorder_sd_file", {{"name", "REC_0003.pelk"}});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "body_err: reply body exceeds 268435456 bytes");
    EXPECT_TRUE(recording_files().empty());
}

TEST_F(RecorderRig, ListAndTranscriptionFailures) {
    add(pelk_rec("REC_0001.pelk"));
    auto list = call("list_clock_recordings");
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ((*list)["recordings"][0]["name"], "REC_0001.pelk");
    // A failing recognition leaves the WAV on disk.
    whisper.set_reply(500, R"({"error":{"message":"boom"}})");
    auto r = call("download_and_transcribe_clock_recording", {{"name", "REC_0001.pelk"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::exists(recordings() / "REC_0001.wav"));
}

// --- the recorder card ---

TEST_F(RecorderRig, CardListFallsBackOnlyOnFailure) {
    add(pelk_rec("A.pelk"));
    auto files = call("list_recorder_sd_files");
    ASSERT_TRUE(files) << files.error().text();
    EXPECT_EQ((*files)["files"][0]["name"], "A.pelk");
    // A successful HTTP reply is the answer even when its JSON says ok is false. It is passed on
    // unchanged and the second route is not asked.
    lan.set_handler("GET", "/api/v1/recorder/files",
                    [](const sim::PeerRequest&, sim::ClockModel&) { return sim::peer_json({{"ok", false}, {"error", "busy"}}); });
    EXPECT_EQ(*call("list_recorder_sd_files"), json({{"ok", false}, {"error", "busy"}}));
    EXPECT_EQ(requests("GET", "/api/v1/recordings").size(), 0u);
    lan.set_fault("GET", "/api/v1/recorder/files", sim::LanFault{.status = 500});
    auto fallback = call("list_recorder_sd_files");
    ASSERT_TRUE(fallback) << fallback.error().text();
    // The fallback's reply is not reshaped: its list is under "recordings", where the first route
    // has "files".
    EXPECT_EQ((*fallback)["recordings"][0]["name"], "A.pelk");
    lan.set_fault("GET", "/api/v1/recordings", sim::LanFault{.status = 502});
    EXPECT_EQ(call("list_recorder_sd_files").error().text(), "HTTP 502");
}

TEST_F(RecorderRig, CardDownloadWritesWavAndTranscriptByStem) {
    SimRecording pelk = pelk_rec("REC_0002.pelk");
    // The spaces around this transcript must survive in both the reply and the text file; trimming
    // serves just to decide whether there is any text.
    pelk.transcript = "  clock heard this ";
    SimRecording wav = pelk_rec("REC_0002.wav");
    wav.format = "wav";
    wav.transcript = "second take";
    add(pelk);
    add(wav);
    auto a = call("download_recorder_sd_file", {{"name", "REC_0002.pelk"}});
    ASSERT_TRUE(a) << a.error().text();
    const std::string raw = raw_of(pelk);
    // raw_bytes counts what the clock sent and wav_bytes what was written after decoding, so the
    // two are computed separately here.
    EXPECT_EQ(a->dump(), json({{"ok", true},
                               {"name", "REC_0002.pelk"},
                               {"saved_wav_path", (recordings() / "REC_0002.wav").string()},
                               {"saved_txt_path", (recordings() / "REC_0002.txt").string()},
                               {"raw_bytes", raw.size()},
                               {"wav_bytes", wav_of(pelk).size()},
                               {"transcript", "  clock heard this "}})
                             .dump());
    EXPECT_EQ(testing::read_file(recordings() / "REC_0002.wav"), wav_of(pelk));
    EXPECT_EQ(testing::read_file(recordings() / "REC_0002.txt"), "  clock heard this ");
    // Both ".pelk" and ".wav" are cut by this command, so the second recording shares the stem
    // REC_0002 and replaces the first one's audio and text. The transcribing download would have
    // saved it as REC_0002.wav.wav.
    auto b = call("download_recorder_sd_file", {{"name", "REC_0002.wav"}});
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ((*b)["saved_wav_path"], (recordings() / "REC_0002.wav").string());
    // A recording that is already WAV is stored as received, so both sizes agree.
    EXPECT_EQ((*b)["raw_bytes"], (*b)["wav_bytes"]);
    EXPECT_EQ(testing::read_file(recordings() / "REC_0002.wav"), raw_of(wav));
    EXPECT_EQ(testing::read_file(recordings() / "REC_0002.txt"), "second take");
    EXPECT_EQ(recording_files(), (std::vector<std::string>{"REC_0002.txt", "REC_0002.wav"}));
}

TEST_F(RecorderRig, CardDownloadWithoutAUsableTranscript) {
    SimRecording blank = pelk_rec("B.pelk");
    // Text made of white space alone is treated like no transcript: no text file, a null path and
    // an empty string in the reply. C.pelk covers a recording that was given none.
    blank.transcript = " \n\t ";
    add(blank);
    add(pelk_rec("C.pelk"));
    for (const char* name : {"B.pelk", "C.pelk"}) {
        auto r = call("download_recorder_sd_file", {{"name", name}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_TRUE((*r)["saved_txt_path"].is_null()) << name;
        EXPECT_EQ((*r)["transcript"], "") << name;
    }
    // A transcript of the wrong type, here the number 5, does not fail the download; the audio is
    // still saved.
    lan.set_handler("GET", "/api/v1/recorder/transcript",
                    [](const sim::PeerRequest&, sim::ClockModel&) { return sim::peer_json({{"text", 5}}); });
    auto odd = call("download_recorder_sd_file", {{"name", "C.pelk"}});
    ASSERT_TRUE(odd);
    EXPECT_TRUE((*odd)["saved_txt_path"].is_null());
    EXPECT_EQ(recording_files(), (std::vector<std::string>{"B.wav", "C.wav"}));
}

TEST_F(RecorderRig, CardDeleteTriesTheSecondRouteAndAnswersItsJson) {
    add(pelk_rec("D.pelk"));
    // The first route deletes the file, so the second must see no request.
    EXPECT_EQ(*call("delete_recorder_sd_file", {{"name", "D.pelk"}}), json({{"ok", true}, {"deleted", "D.pelk"}}));
    EXPECT_EQ(requests("DELETE", "/api/v1/recordings").size(), 0u);
    // Gone now: the first route's 404 leads to the second, whose 404 JSON is the answer.
    auto gone = call("delete_recorder_sd_file", {{"name", "D.pelk"}});
    ASSERT_TRUE(gone) << gone.error().text();
    // The second route's JSON is returned as a normal answer despite its 404 status, so a caller
    // has to look at "ok" to learn that nothing was deleted.
    EXPECT_EQ(*gone, json({{"ok", false}, {"error", "not_found"}}));
    ASSERT_EQ(requests("DELETE", "/api/v1/recordings").size(), 1u);
    EXPECT_EQ(requests("DELETE", "/api/v1/recordings")[0].target, "/api/v1/recordings?name=D.pelk");
    // A 2xx first reply with an empty body.
    lan.set_fault("DELETE", "/api/v1/recorder/delete", sim::LanFault{.status = 200, .body = ""});
    auto empty = call("delete_recorder_sd_file", {{"name", "D.pelk"}});
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().text().starts_with("Invalid JSON: ")) << empty.error().text();
    // The parser's own message must follow the prefix.
    EXPECT_GT(empty.error().text().size(), std::string("Invalid JSON: ").size());
    // The second route not JSON, and not reachable.
    lan.set_fault("DELETE", "/api/v1/recorder/delete", sim::LanFault{.status = 500});
    lan.set_fault("DELETE", "/api/v1/recordings", sim::LanFault{.status = 404, .body = "nope"});
    EXPECT_TRUE(call("delete_recorder_sd_file", {{"name", "D.pelk"}}).error().text().starts_with("Invalid JSON: "));
    // The connection is dropped before a reply, so there is no status or body to read and the
    // error is that of the request itself.
    lan.set_fault("DELETE", "/api/v1/recordings", sim::LanFault{.close_before_reply = true});
    EXPECT_TRUE(call("delete_recorder_sd_file", {{"name", "D.pelk"}}).error().text().starts_with("DELETE failed: "));
}

TEST_F(RecorderRig, ControlAndRecognitionConfigPassThrough) {
    auto started = call("control_recorder_device", {{"action", "start"}});
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(*started, json({{"ok", true}, {"action", "start"}, {"recording", true}}));
    // An empty action is not checked here but sent as it is, leaving the decision to the clock.
    ASSERT_TRUE(call("control_recorder_device", {{"action", ""}}));
    auto sent = requests("POST", "/api/v1/recorder/control");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, R"({"action":""})");
    EXPECT_EQ(*call("get_recorder_asr_config"), json({{"engine", "local"}, {"language", "zh-CN"}}));
    const json config = {{"engine", "cloud"}, {"hotwords", {"Quillet", "录音"}}};
    EXPECT_EQ(*call("save_recorder_asr_config", {{"config", config}}), json({{"ok", true}}));
    // Reading back gives exactly the saved object, so the earlier "language" member is gone:
    // saving replaces and does not merge.
    EXPECT_EQ(*call("get_recorder_asr_config"), config);
    // Any JSON value goes; a missing one is refused before anything is sent.
    EXPECT_TRUE(call("save_recorder_asr_config", {{"config", 7}}));
    EXPECT_FALSE(call("save_recorder_asr_config"));
    // The two requests are the object and the number 7; the call without config added none.
    EXPECT_EQ(requests("POST", "/api/v1/recorder/asr/config").size(), 2u);
    // A 2xx reply that is not JSON.
    lan.set_fault("POST", "/api/v1/recorder/control", sim::LanFault{.status = 200, .body = "fine"});
    // Text that is not JSON is wrapped under "raw" with ok true, because the status was a success.
    EXPECT_EQ(*call("control_recorder_device", {{"action", "stop"}}), json({{"ok", true}, {"raw", "fine"}}));
}

TEST_F(RecorderRig, NamesTravelPercentEncodedAndArriveWhole) {
    // These names hold characters with a meaning in a URL. Unencoded, "&" would end the value
    // after "a" and "#" would start a fragment. All three hold WAV data, even the one named
    // ".pelk".
    for (const char* name : {"REC 1.wav", "a&b.wav", "录音#1.pelk"}) {
        SimRecording r = pelk_rec(name);
        r.format = "wav";
        add(r);
    }
    ASSERT_TRUE(call("download_recorder_sd_file", {{"name", "REC 1.wav"}}));
    ASSERT_TRUE(call("download_recorder_sd_file", {{"name", "a&b.wav"}}));
    ASSERT_TRUE(call("download_and_transcribe_clock_recording", {{"name", "录音#1.pelk"}}));
    const auto raw = requests("GET", "/api/v1/recorder/raw");
    // The transcribing download uses /recordings/raw, so just the two card downloads count here.
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].target, "/api/v1/recorder/raw?file=REC%201.wav");
    EXPECT_EQ(raw[1].target, "/api/v1/recorder/raw?file=a%26b.wav");
    EXPECT_EQ(sim::sim_query_param(raw[1].target, "file"), "a&b.wav");
    EXPECT_EQ(requests("GET", "/api/v1/recorder/transcript")[1].target, "/api/v1/recorder/transcript?file=a%26b.wav");
    // Text outside ASCII is sent as its UTF-8 bytes: the first character is E5 BD 95, the second
    // E9 9F B3, and "#" becomes %23.
    EXPECT_EQ(requests("GET", "/api/v1/recordings/raw")[0].target,
              "/api/v1/recordings/raw?name=%E5%BD%95%E9%9F%B3%231.pelk");
    EXPECT_TRUE(fs::exists(recordings() / "a&b.wav"));
    EXPECT_TRUE(fs::exists(recordings() / "录音#1.wav"));
    // The typed-address delete refuses what the card commands send encoded.
    auto refused = call("recorder_delete_file", {{"fileName", "a&b.wav"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "非法录音文件名（包含禁止符号）: a&b.wav");
    // A space inside the name is allowed and sent as %20, while the outer spaces are trimmed.
    ASSERT_TRUE(call("recorder_delete_file", {{"fileName", " REC 1.wav "}}));
    EXPECT_EQ(requests("DELETE", "/api/v1/recorder/delete").back().target, "/api/v1/recorder/delete?file=REC%201.wav");
}

// --- files at a typed address ---

TEST_F(RecorderRig, TypedAddressListIsNormalised) {
    add(pelk_rec("F.pelk"));
    lan.set_handler("GET", "/api/v1/recorder/files", [](const sim::PeerRequest&, sim::ClockModel&) {
        // The reply is wrong or incomplete on purpose: ok is false, the address is another one and
        // several members are absent.
        return sim::peer_json({{"ok", false}, {"device_url", "http://10.0.0.99"},
                               {"files", {{{"name", "F.pelk"}, {"duration_sec", 3}, {"bookmarks_sec", nullptr}}}}});
    });
    auto r = app.call("recorder_list_files", {{"deviceUrl", "  " + lan.base_url() + "/api  "}});
    ASSERT_TRUE(r) << r.error().text();
    // The typed address is trimmed, loses its "/api" ending and replaces the one the clock
    // reported. Absent members get empty or zero values, null bookmarks become an empty list, and
    // the duration 3 is written as 3.0, which is why the text is compared.
    EXPECT_EQ(*r, R"({"ok":true,"device_url":")" + lan.base_url() +
                      R"(","storage":"","free_kb":0,"total_kb":0,"recording":false,"files":[{"name":"F.pelk","size_bytes":0,"duration_sec":3.0,"bookmarks_sec":[],"format":""}]})");
    // Without an address the settings' clock address is used.
    ASSERT_TRUE(app.call("recorder_list_files", {{"deviceUrl", nullptr}}));
    EXPECT_EQ(app.call("recorder_list_files", {{"deviceUrl", "ftp://x"}}).error().text(),
              "不支持的设备协议: ftp（仅允许 http / https）");
}

TEST_F(RecorderRig, TypedAddressListRefusesUnusableReplies) {
    // An accepted reply has an empty error; for the others the text is a prefix, since parse
    // errors continue with details.
    struct Case {
        json reply;
        std::string error;  // empty: accepted
    };
    // A reply passes as a list if ok is true, or if it has a storage or a files member that is not
    // null; an empty object or null files with ok false is not enough. Entries are then read
    // strictly: a negative or fractional size or a null name fails the whole list.
    const std::vector<Case> cases = {
        {json::object(), "Quillet 未返回有效的录音列表响应"},
        {{{"ok", false}, {"files", nullptr}}, "Quillet 未返回有效的录音列表响应"},
        {{{"ok", false}, {"storage", "sd"}}, ""},
        {{{"ok", true}}, ""},
        {{{"files", {{{"name", "a"}, {"size_bytes", -1}}}}}, "解析 Quillet 录音列表失败: "},
        {{{"files", {{{"name", "a"}, {"size_bytes", 1.5}}}}}, "解析 Quillet 录音列表失败: "},
        {{{"files", {{{"name", nullptr}}}}}, "解析 Quillet 录音列表失败: "},
    };
    for (const auto& c : cases) {
        lan.set_handler("GET", "/api/v1/recorder/files",
                        [reply = c.reply](const sim::PeerRequest&, sim::ClockModel&) { return sim::peer_json(reply); });
        auto r = call("recorder_list_files");
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.reply.dump() << ": " << r.error().text();
            // An accepted reply is answered with ok true, even where the clock said false.
            EXPECT_EQ((*r)["ok"], true);
        } else {
            ASSERT_FALSE(r) << c.reply.dump();
            EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
        }
    }
    lan.set_fault("GET", "/api/v1/recorder/files", sim::LanFault{.status = 500});
    EXPECT_EQ(call("recorder_list_files").error().text(), "HTTP 500");
}

TEST_F(RecorderRig, TypedAddressDeleteReadsTheClocksAnswer) {
    add(pelk_rec("G.pelk"));
    auto ok = app.call("recorder_delete_file", {{"deviceUrl", lan.base_url()}, {"fileName", "G.pelk"}});
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(*ok, R"({"ok":true,"file_name":"G.pelk","detail":"已从设备删除录音 G.pelk"})");
    auto missing = call("recorder_delete_file", {{"fileName", "G.pelk"}});
    ASSERT_FALSE(missing);
    // Unlike the card delete, this command turns a 404 into an error that carries the status and
    // the body.
    EXPECT_EQ(missing.error().text(), R"(HTTP 404: {"error":"not_found","ok":false})");
    struct Case {
        int status;
        std::string body;
        std::string error;  // empty: success
    };
    // A 2xx status is success unless the body is JSON with ok false, so plain text and an empty
    // 204 both pass. The clock's error is quoted if it is a string; when absent or a number, as
    // with 3, "delete_failed" stands in. Other statuses give the status and the body.
    for (const Case& c : std::vector<Case>{{200, "deleted", ""},
                                           {204, "", ""},
                                           {200, R"({"ok":true})", ""},
                                           {200, R"({"ok":false})", "删除录音失败: delete_failed"},
                                           {200, R"({"ok":false,"error":"card_busy"})", "删除录音失败: card_busy"},
                                           {200, R"({"ok":false,"error":3})", "删除录音失败: delete_failed"},
                                           {500, "card error", "HTTP 500: card error"}}) {
        lan.set_fault("DELETE", "/api/v1/recorder/delete", sim::LanFault{.status = c.status, .body = c.body});
        auto r = call("recorder_delete_file", {{"fileName", "G.pelk"}});
        if (c.error.empty()) EXPECT_TRUE(r) << c.body;
        else EXPECT_EQ(r.error().text(), c.error) << c.body;
    }
    EXPECT_EQ(call("recorder_delete_file", {{"fileName", ""}}).error().text(), "录音文件名不能为空");
}

TEST_F(RecorderRig, DefaultAddressFollowsTheClocksPrivateWifiAddress) {
    add(pelk_rec("H.pelk"));
    // The configured address cannot answer, so a call that succeeds below must have used the
    // address from the device state.
    app.state->settings.write([](settings::DesktopSettings& s) { s.clock_url = sim::HttpPeer::unreachable_base_url(); });
    auto reported = [&](std::string ip, bool is_ap) {
        app.state->device_state.write([&](transport::DeviceState& d) {
            d.wifi_ip = ip;
            d.is_ap = is_ap;
        });
    };
    const std::string port = std::to_string(lan.port());
    // The port goes with the address because the simulator does not listen on the default HTTP
    // port.
    reported("127.0.0.1:" + port, false);
    auto via_wifi = call("list_recorder_sd_files");
    ASSERT_TRUE(via_wifi) << via_wifi.error().text();
    EXPECT_EQ((*via_wifi)["files"][0]["name"], "H.pelk");
    // Not while the clock is its own access point, and only an IP literal.
    for (const auto& [ip, is_ap] : std::vector<std::pair<std::string, bool>>{
             {"127.0.0.1:" + port, true}, {"localhost:" + port, false}, {"0.0.0.0", false}}) {
        reported(ip, is_ap);
        auto r = call("list_recorder_sd_files");
        ASSERT_FALSE(r) << ip;
        EXPECT_TRUE(r.error().text().starts_with("http_err: ")) << r.error().text();
    }
}

}  // namespace
}  // namespace vantrel::app
