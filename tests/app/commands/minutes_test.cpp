// "Transcribe and summarise": a recording on the simulated clock's card
// becomes a WAV, a transcript in pieces (the fake cloud's recognition reads
// every upload) and Markdown minutes, with the balance the cloud reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "media/wav.hpp"
#include "recorder_notes/minutes_pipeline.hpp"
#include "recorder_notes/recording_wav.hpp"
#include "settings/desktop_settings.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/lan_http_sim.hpp"
#include "sim/speech_peers_sim.hpp"
#include "support/app_fixture.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
namespace rn = recorder_notes;
using nlohmann::json;
using sim::SimRecording;
using Upload = sim::CloudSim::AsrUpload;


// Drives the whole command against two simulated peers, the clock that serves recordings and the
// cloud that recognises them. Declaration order matters: tmp needs app's home, tmpdir needs tmp,
// and lan needs model.
struct MinutesRig : ::testing::Test {
    testing::AppFixture app;
    // Segment files go to a temporary folder of this test alone.
    fs::path tmp = app.home.path() / "tmp";
    // The comma expression creates the folder first and then yields its name, so TMPDIR refers to
    // an existing directory from the moment it is set.
    testing::ScopedEnv tmpdir{"TMPDIR", (fs::create_directories(tmp), tmp.string())};
    sim::ClockModelPtr model = sim::make_clock_model();
    sim::LanHttpSim lan{model};
    sim::CloudSim cloud;

    void SetUp() override {
        cloud.add_account(sim::CloudAccount{"u1", "a@b.test", "pw", "A", 50, json::array()});
        cloud.add_session("sess-1", "a@b.test");
        // Local fallback is off, so a failed recognition shows as a failure. Ollama is
        // unreachable, so without the cloud chat the summary comes from the offline rules, which
        // is why the engine names end in "offline-rule-summary".
        app.state->settings.write([&](settings::DesktopSettings& s) {
            s.clock_url = lan.base_url();
            s.language = "en-US";
            s.asr_mode = settings::AsrMode::vantrel_cloud;
            s.cloud_fallback_to_local = false;
            s.cloud_api_token = "sess-1";
            s.cloud_base_url = cloud.base_url();
            s.ollama_base_url = sim::HttpPeer::unreachable_base_url();
        });
    }

    // The simulated clock serves from this same model, so the list is changed under the model's
    // mutex.
    void add(SimRecording r) {
        std::lock_guard lock(model->mutex);
        model->recorder.recordings.push_back(std::move(r));
    }
    // Passes a command error on unchanged, so tests can compare its text; a reply comes back
    // parsed, which loses its member order.
    Result<json> run(const std::string& file, bool use_cloud = false) {
        auto r = app.call("recorder_transcribe_and_summarize", {{"fileName", file}, {"useCloudLlm", use_cloud}});
        if (!r) return std::move(r).error();
        return json::parse(*r);
    }
    fs::path data() const { return app.home.data_dir(); }
    // Sorted because directory iteration has no defined order. The walk is recursive and lists
    // subfolders too; a missing folder gives an empty list.
    std::vector<std::string> files_in(const fs::path& dir) const {
        std::vector<std::string> names;
        if (fs::exists(dir))
            for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool no_segment_left() const {
        for (const auto& name : files_in(tmp))
            if (name.starts_with("pelk_seg_")) return false;
        return true;
    }
    settings::DesktopSettings settings() const { return app.state->settings.snapshot(); }
};

SimRecording wav_rec(std::string name, std::uint32_t rate, std::uint64_t samples) {
    return SimRecording{.name = std::move(name), .format = "wav", .rate = rate, .samples = samples, .tone_hz = 300};
}

// The complete bytes the simulated clock holds for a recording, used as the expected content of
// the saved file.
std::string raw_of(const SimRecording& r) { return sim::sim_recording_bytes(r, 0, sim::sim_recording_size(r)); }

// At 16 kHz, 40 s is 640000 samples and still one request. One sample more is cut into pieces of
// 35 s, 560000 samples, leaving 640001 - 560000 = 80001. A tail under a quarter of a second, 4000
// samples, is dropped: 3999 disappears, 4000 becomes a third piece.
TEST_F(MinutesRig, FortySecondsIsOneRequestOneSampleMoreIsTwoPieces) {
    const struct {
        std::uint64_t samples;
        std::vector<Upload> uploads;
    } cases[] = {
        {40 * 16000, {{16000, 640000}}},
        {40 * 16000 + 1, {{16000, 560000}, {16000, 80001}}},
        {2 * 560000 + 3999, {{16000, 560000}, {16000, 560000}}},
        {2 * 560000 + 4000, {{16000, 560000}, {16000, 560000}, {16000, 4000}}},
    };
    for (const auto& c : cases) {
        const std::string name = "REC_" + std::to_string(c.samples) + ".wav";
        add(wav_rec(name, 16000, c.samples));
        // The simulator's upload list grows across the cases, so each case compares only what was
        // added after this count.
        const auto before = cloud.asr_uploads().size();
        auto r = run(name);
        ASSERT_TRUE(r) << r.error().text();
        const auto uploads = cloud.asr_uploads();
        EXPECT_EQ(std::vector<Upload>(uploads.begin() + static_cast<std::ptrdiff_t>(before), uploads.end()), c.uploads)
            << c.samples;
        std::string expected;
        // The fake gives each piece the same text, and the transcript joins the pieces with a
        // blank line between them.
        for (std::size_t i = 0; i < c.uploads.size(); ++i) expected += (i ? "\n\n" : "") + std::string("hello from the cloud");
        EXPECT_EQ((*r)["transcript"], expected);
        EXPECT_EQ((*r)["engine"], "vantrel-cloud (sim-asr) + offline-rule-summary");
    }
    EXPECT_TRUE(no_segment_left());
    // The balance recognition reported last is stored.
    EXPECT_EQ(settings().cloud_credits_balance, 50 - 1 - 2 - 2 - 3);
}

TEST_F(MinutesRig, ReplyMembersFilesAndTheMinutesName) {
    const SimRecording rec = wav_rec("REC_0001.wav", 16000, 16000);
    add(rec);
    // The spaces around the name are trimmed before use; the download target, both file names and
    // the heading all show the bare name.
    auto r = app.call("recorder_transcribe_and_summarize", {{"fileName", " REC_0001.wav "}});
    ASSERT_TRUE(r) << r.error().text();
    const json reply = json::parse(*r);
    const fs::path md = data() / "minutes" / "REC_0001.md";
    const fs::path wav = data() / "recordings" / "REC_0001.wav";
    // The raw text is compared, not the parsed object, because parsing would hide the member
    // order.
    EXPECT_TRUE(r->starts_with(R"({"ok":true,"file_name":"REC_0001.wav","transcript":"hello from the cloud","markdown_summary":"# Meeting Minutes · REC_0001.wav\n\n)"))
        << *r;
    // The leading quote closes markdown_summary, so this also pins that the two paths and the
    // engine follow it directly and end the reply.
    EXPECT_NE(r->find(R"(","saved_md_path":")" + md.string() + R"(","saved_wav_path":")" + wav.string() +
                      R"(","engine":"vantrel-cloud (sim-asr) + offline-rule-summary"})"),
              std::string::npos)
        << *r;
    EXPECT_EQ(testing::read_file(md), reply["markdown_summary"].get<std::string>());
    // A 16 kHz WAV is stored byte for byte as the clock sent it.
    EXPECT_EQ(testing::read_file(wav), raw_of(rec));
    EXPECT_EQ(lan.peer().requests("GET", "/api/v1/recorder/download")[0].target,
              "/api/v1/recorder/download?file=REC_0001.wav");
    // A name without a dot: the whole name gets ".md".
    add(wav_rec("memo", 16000, 16000));
    auto plain = run("memo");
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ((*plain)["saved_md_path"], (data() / "minutes" / "memo.md").string());
    // The recording keeps its name without an extension; the added ".md" concerns the minutes
    // alone.
    EXPECT_EQ(files_in(data() / "recordings"), (std::vector<std::string>{"REC_0001.wav", "memo"}));
}

TEST_F(MinutesRig, DownloadSizesAndForms) {
    auto raw = [](std::string name, std::string body) {
        SimRecording r = wav_rec(std::move(name), 16000, 0);
        // Setting raw makes the simulator serve exactly these bytes in place of a generated tone.
        r.raw = std::move(body);
        return r;
    };
    add(raw("seven.wav", "1234567"));
    add(raw("eight.wav", "12345678"));
    // The explicit length 12 is needed because the literal contains NUL bytes, at which a plain
    // string constructor would stop. With 32 filler bytes the body is 44 long, the size of a plain
    // WAV header; the next one is cut to 43 to fall just short.
    const std::string riff_no_data = std::string("RIFF\x24\0\0\0WAVE", 12) + std::string(32, 'x');
    add(raw("riff44.wav", riff_no_data));
    add(raw("riff43.wav", riff_no_data.substr(0, 43)));
    const SimRecording pelk{.name = "REC_0002.pelk", .format = "pelk", .rate = 8000, .samples = 12000, .tone_hz = 500};
    add(pelk);

    auto seven = run("seven.wav");
    ASSERT_FALSE(seven);
    // Seven bytes are refused as too small; eight, below, are the smallest body accepted.
    EXPECT_EQ(seven.error().text(), "下载的录音文件过小或为空: seven.wav");
    // Eight bytes read as a clock clip.
    auto eight = run("eight.wav");
    ASSERT_TRUE(eight) << eight.error().text();
    const std::string eight_raw = "12345678";
    EXPECT_EQ(testing::read_file(data() / "recordings" / "eight.wav"),
              [&] {
                  // The expected bytes come from the same converter, so this checks that the
                  // pipeline takes the clip route, not that the conversion itself is right.
                  auto clip = rn::clip_to_wav16k(std::vector<std::uint8_t>(eight_raw.begin(), eight_raw.end()));
                  return std::string(clip->wav_bytes.begin(), clip->wav_bytes.end());
              }());
    // A RIFF body the converter refuses is kept as it came, when it has a header's length.
    auto kept = run("riff44.wav");
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_EQ(testing::read_file(data() / "recordings" / "riff44.wav"), riff_no_data);
    auto short_riff = run("riff43.wav");
    ASSERT_FALSE(short_riff);
    // One byte under 44 the fallback no longer applies, and the converter's own message reaches
    // the user behind the file name.
    EXPECT_EQ(short_riff.error().text(), "解析录音 WAV 数据失败 (riff43.wav): Invalid RIFF/WAVE header");
    // A PELK body is decoded as a recording, resampled to 16 kHz.
    auto decoded = run("REC_0002.pelk");
    ASSERT_TRUE(decoded) << decoded.error().text();
    const std::string body = raw_of(pelk);
    auto whole = rn::clip_to_wav16k(std::vector<std::uint8_t>(body.begin(), body.end()));
    ASSERT_TRUE(whole);
    // The saved file keeps its .pelk name although its content is now a WAV.
    EXPECT_EQ(testing::read_file(data() / "recordings" / "REC_0002.pelk"),
              std::string(whole->wav_bytes.begin(), whole->wav_bytes.end()));
    // 12000 samples at 8 kHz last 1.5 s, which is 24000 samples at 16 kHz.
    EXPECT_EQ(cloud.asr_uploads().back(), (Upload{16000, 24000}));
    // Nothing temporary stays in the recordings folder.
    EXPECT_EQ(files_in(data() / "recordings"),
              (std::vector<std::string>{"REC_0002.pelk", "eight.wav", "riff44.wav"}));
}

TEST_F(MinutesRig, RefusedNamesAndAddressesSendNothing) {
    for (const char* bad : {"", "../x.wav", "a/b", "a#b.wav", ".hidden", "a:b"}) {
        auto r = run(bad);
        ASSERT_FALSE(r) << bad;
    }
    EXPECT_EQ(run("a#b.wav").error().text(), "非法录音文件名（包含禁止符号）: a#b.wav");
    // The file name here is valid, so the refusal comes from the ftp address.
    auto bad_url = app.call("recorder_transcribe_and_summarize", {{"fileName", "a.wav"}, {"deviceUrl", "ftp://x"}});
    ASSERT_FALSE(bad_url);
    // Must stay ahead of the nothere.wav run, which does reach the clock and would fill the
    // request list.
    EXPECT_TRUE(lan.peer().requests().empty());
    // A clock that refuses the download: its message.
    auto missing = run("nothere.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "HTTP 404");
}

// The 1120000 samples make two pieces. The first failure does not stop the second piece from being
// tried, and the reported error is the later one.
TEST_F(MinutesRig, FailingPiecesEndWithTheLastMessageAndLeaveNoSegment) {
    add(wav_rec("long.wav", 16000, 2 * 560000));
    int calls = 0;
    // The statuses differ per call, 501 and then 502, so the error text reveals which failure was
    // passed on.
    cloud.set_handler("POST", "/api/v1/cloud/asr", [&calls](const sim::PeerRequest&) {
        ++calls;
        return sim::peer_json(json{{"ok", false}, {"message", "piece " + std::to_string(calls)}}, 500 + calls);
    });
    auto r = run("long.wav");
    ASSERT_FALSE(r);
    // Two calls and no third: when the pieces fail, the whole file is not sent afterwards, unlike
    // when they come back empty.
    EXPECT_EQ(calls, 2);
    EXPECT_NE(r.error().text().find("HTTP 502"), std::string::npos) << r.error().text();
    EXPECT_TRUE(no_segment_left());
    // The recording stays, no minutes are written.
    EXPECT_TRUE(fs::exists(data() / "recordings" / "long.wav"));
    EXPECT_FALSE(fs::exists(data() / "minutes"));
}

// Recognition and chat each take a credit, so a run costs two. In the second case the recognition
// before the chat is the third request and leaves 47; in the third case it is the fifth and leaves
// 45. A header that is not a clean number is ignored and that balance stays. "+42" counts as a
// number, but a balance in the body wins over the header, and 12.5 is stored as 13.
TEST_F(MinutesRig, CreditBalanceFromTheChatReplacesRecognitions) {
    add(wav_rec("c.wav", 16000, 16000));
    cloud.set_chat_reply_body(json{{"ok", true}, {"reply", "Short summary."}});
    const struct {
        std::optional<json> body_credits;
        std::optional<std::string> header;
        std::int64_t stored;
    } cases[] = {
        {std::nullopt, "+42", 42},
        {std::nullopt, "4 2", 47},       // recognition's 47 (50, minus 3 requests before)
        {std::nullopt, "42\xc3\xa9", 45},
        {json(12.5), "+42", 13},
    };
    for (const auto& c : cases) {
        json body{{"ok", true}, {"reply", "Short summary."}};
        if (c.body_credits) body["credits_remaining"] = *c.body_credits;
        cloud.set_chat_reply_body(body);
        cloud.set_chat_credits_header(c.header);
        // Cleared so that the count below covers this run alone.
        app.view.clear_events();
        auto r = run("c.wav", true);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["engine"], "vantrel-cloud (sim-asr) + vantrel-cloud-chat");
        EXPECT_EQ(settings().cloud_credits_balance, c.stored) << c.header.value_or("-");
        // The balance has to agree in three places: the settings in memory, the file on disk and
        // the event sent to the view.
        const json file = json::parse(testing::read_file(data() / "desktop_config.json"));
        EXPECT_EQ(file["cloud_credits_balance"], c.stored);
        std::size_t announced = 0;
        for (const auto& e : app.view.events())
            if (e.name == "tabberly://settings") {
                ++announced;
                EXPECT_EQ(json::parse(e.payload_json)["cloud_credits_balance"], c.stored);
            }
        // Recognition and chat both report a balance, yet the run announces the settings once.
        EXPECT_EQ(announced, 1u);
    }
}

TEST_F(MinutesRig, PiecesGoToTheWhisperServiceAsWell) {
    // A second recognition peer of this test's own; the settings below carry the same key it was
    // built with.
    sim::WhisperApiSim whisper{"sk-test"};
    whisper.set_transcript("from whisper");
    app.state->settings.write([&](settings::DesktopSettings& s) {
        s.asr_mode = settings::AsrMode::whisper;
        s.whisper_base_url = whisper.base_url();
        s.whisper_api_key = "sk-test";
    });
    add(wav_rec("w.wav", 16000, 40 * 16000 + 1));
    auto r = run("w.wav");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["engine"], "whisper-api + offline-rule-summary");
    // The upload is multipart, so only the part named "file" is measured. Each piece is a WAV of
    // its own, a 44-byte header plus two bytes per sample: 1120044 and 160046 bytes for 640001
    // samples.
    std::vector<std::size_t> sizes;
    for (const auto& req : whisper.requests())
        for (const auto& part : req.parts)
            if (part.name == "file") sizes.push_back(part.data.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{44 + 2 * 560000, 44 + 2 * 80001}));
    EXPECT_TRUE(no_segment_left());
}

// --- the run on a saved WAV, called directly ---

struct DirectRun : MinutesRig {
    std::vector<std::pair<std::string, std::uint64_t>> heard;  // file name, samples
    // Writes a mono ramp that repeats every 2000 samples, which keeps every value well inside 16
    // bits.
    fs::path write_wav(const std::string& name, std::uint32_t rate, std::uint64_t samples) {
        std::vector<std::int16_t> pcm(samples);
        for (std::uint64_t i = 0; i < samples; ++i) pcm[i] = static_cast<std::int16_t>(i % 2000);
        const fs::path p = app.home.path() / name;
        const auto bytes = media::write_wav_pcm16(rate, pcm);
        testing::write_file(p, std::string(bytes.begin(), bytes.end()));
        return p;
    }
    // Skips the download and its conversion to 16 kHz, so files at other rates reach the cutting
    // code. Passing options lets a test put its own function in place of the recogniser.
    Result<rn::MinutesResult> direct(const fs::path& wav, const rn::MinutesRunOptions& options = {}) {
        return rn::transcribe_and_summarize_recording(wav, wav.filename().string(), false, settings(),
                                                      data() / "minutes", options);
    }
};

// Piece lengths are counted at 8000 samples a second or more. At 8 kHz that gives 35 x 8000 =
// 280000, and the 6 kHz file is cut at 280000 as well, not at 210000. At 22050 Hz a piece is
// 771750, leaving 887512 - 771750 = 115762. The uploaded WAV still states the file's own rate, and
// 281999 samples at 6 kHz go out whole, with their last 1999 included.
TEST_F(DirectRun, LowRatesCutAtEightThousandAndWriteTheirOwnRate) {
    const struct {
        std::uint32_t rate;
        std::uint64_t samples;
        std::vector<Upload> uploads;
    } cases[] = {
        {8000, 8000 * 40, {{8000, 320000}}},
        {8000, 8000 * 40 + 1, {{8000, 280000}, {8000, 40001}}},
        {6000, 330000, {{6000, 280000}, {6000, 50000}}},
        {6000, 280000 + 1999, {{6000, 281999}}},
        {22050, 22050 * 40 + 5512, {{22050, 771750}, {22050, 115762}}},
    };
    for (const auto& c : cases) {
        const fs::path wav = write_wav("r" + std::to_string(c.rate) + "_" + std::to_string(c.samples) + ".wav", c.rate,
                                       c.samples);
        const auto before = cloud.asr_uploads().size();
        auto r = direct(wav);
        ASSERT_TRUE(r) << r.error().text();
        const auto uploads = cloud.asr_uploads();
        EXPECT_EQ(std::vector<Upload>(uploads.begin() + static_cast<std::ptrdiff_t>(before), uploads.end()), c.uploads)
            << c.rate << " " << c.samples;
    }
    EXPECT_TRUE(no_segment_left());
}

TEST_F(DirectRun, EmptyPiecesBringTheWholeFileOnceMoreAndNothingIsSilence) {
    const fs::path wav = write_wav("long.wav", 16000, 2 * 560000);
    std::vector<std::string> asked;
    std::string whole_text = "the whole file";
    rn::MinutesRunOptions options;
    // Stands in for the recogniser and records what it is asked for. Pieces get blank text with a
    // balance of 7, the whole file gets real text without a balance, so the result shows which
    // answer was used.
    options.transcribe = [&](const settings::DesktopSettings&, const fs::path& p) -> Result<speech::AsrTranscript> {
        const std::string name = p.filename().string();
        // Ten characters keep "pelk_seg_" and the piece number and drop the rest of the name;
        // "long.wav" is shorter and stays as it is.
        asked.push_back(name.substr(0, 10));
        // Each piece must still be on disk while it is being recognised, though none may remain
        // after the run.
        EXPECT_TRUE(fs::exists(p)) << name;
        if (name.starts_with("pelk_seg_")) return speech::AsrTranscript{" \n ", "piece-engine", 7};
        return speech::AsrTranscript{whole_text, "whole-engine", std::nullopt};
    };
    auto r = direct(wav, options);
    ASSERT_TRUE(r) << r.error().text();
    // Whitespace counts as empty, so after two blank pieces the original file is tried once, last.
    EXPECT_EQ(asked, (std::vector<std::string>{"pelk_seg_0", "pelk_seg_1", "long.wav"}));
    EXPECT_EQ(r->transcript, "the whole file");
    EXPECT_EQ(r->engine, "whole-engine + offline-rule-summary");
    // The engine and the balance come from the whole-file answer; the 7 reported with the pieces
    // is not carried over.
    EXPECT_EQ(r->credits_remaining, std::nullopt);
    EXPECT_EQ(r->saved_md_path, (data() / "minutes" / "long.md").string());
    // The function holds whole_text by reference, so the same options now give blank text for the
    // whole file too, and the run ends with the message for silence.
    whole_text = "\t";
    auto silent = direct(wav, options);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().text(), "未识别到有效语音内容（录音可能为静音）");
    EXPECT_TRUE(no_segment_left());
    auto gone = direct(app.home.path() / "absent.wav");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "Audio file does not exist: " + (app.home.path() / "absent.wav").string());
}

TEST_F(DirectRun, AFileThatIsNoWavIsRecognisedWhole) {
    const fs::path junk = app.home.path() / "junk.wav";
    // More bytes than 40 s of 16 kHz PCM would take, about 1.28 million, so size alone does not
    // cause cutting. Without a readable header the file goes out in one upload, in which the fake
    // counts 0 samples.
    testing::write_file(junk, std::string(2'000'000, 'j'));
    auto r = direct(junk);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(cloud.asr_uploads().size(), 1u);
    EXPECT_EQ(cloud.asr_uploads()[0].samples, 0u);
}

TEST(CheckSavePathInside, NameRulesAndTheFolder) {
    // The outer spaces of the name are trimmed before it is joined to the folder.
    EXPECT_EQ(rn::check_save_path_inside("/data/rec", " a.wav ").value(), fs::path("/data/rec/a.wav"));
    EXPECT_EQ(rn::check_save_path_inside("/data/rec", "../a").error().text(), "非法录音文件名（包含路径越权字符）: ../a");
    EXPECT_EQ(rn::check_save_path_inside("/data/rec", "").error().text(), "录音文件名不能为空");
    // The folder is compared step by step: a trailing or doubled separator is the same folder.
    for (const char* folder : {"/data/rec/", "/data//rec", "/data/./rec/"}) {
        auto joined = rn::check_save_path_inside(folder, "a.wav");
        ASSERT_TRUE(joined) << folder << ": " << joined.error().text();
        // Only the last component is compared, since the folder is spelled differently in each
        // case.
        EXPECT_EQ(joined->filename(), "a.wav") << folder;
    }
}

TEST_F(DirectRun, AMinutesFolderWithATrailingSeparatorIsAccepted) {
    const fs::path wav = write_wav("short.wav", 16000, 16000);
    rn::MinutesRunOptions options;
    options.transcribe = [](const settings::DesktopSettings&, const fs::path&) -> Result<speech::AsrTranscript> {
        speech::AsrTranscript t;
        t.text = "we agreed on friday";
        t.engine = "test-engine";
        return t;
    };
    // As a filesystem path, a trailing separator adds an empty last element, so a plain comparison
    // with the parent folder of the minutes file would see two different paths.
    const fs::path folder = (data() / "minutes").string() + "/";
    // Called without direct(), which passes the folder without the separator.
    auto r = rn::transcribe_and_summarize_recording(wav, "short.wav", false, settings(), folder, options);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(fs::exists(data() / "minutes" / "short.md"));
}

}  // namespace
}  // namespace vantrel::app
