// The studio pass-through against the fake cloud: checks before sending,
// bodies, reply forms, and where the stored token may go.
#include "cloud_client/studio.hpp"

#include <gtest/gtest.h>

#include "sim/cloud_sim.hpp"
#include "support/encoded_audio.hpp"
#include "media/wav.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vantrel::cloud_client {
namespace {

using util::Json;
namespace codec = media;

// Takes a request from its JSON form through reading, sending and reply handling, and compares
// both the returned result and what a fake cloud recorded. The fixture sets up one account and one
// session, and send passes that session's token as the stored one. Tests install canned answers
// with reply_with before they call send, then look at the fake's request log to see which headers
// and body left the client. GoogleTest builds a new fixture for each test, so the log starts empty
// and exact request counts hold. The unreachable-host test stands apart and calls
// cloud_studio_request directly.
struct Studio : ::testing::Test {
    sim::CloudSim cloud;
    // The session is tied to the account through ann@x, and its token has to stay the same string
    // that send passes, or the default requests would no longer be authorised.
    void SetUp() override {
        cloud.add_account({"u1", "ann@x", "pw", "Ann", 40, Json::array()});
        cloud.add_session("tok", "ann@x");
    }
    // A read failure returns before cloud_studio_request is called, so nothing can reach the fake
    // in that case. Callers get both stages' errors through the same Result and tell them apart by
    // text or by the request log.
    Result<Json> send(const Json& req) {
        auto r = read_cloud_studio_request(req);
        if (!r) return std::move(r).error();
        return cloud_studio_request(*r, cloud.base_url(), "tok");
    }
    void reply_with(const std::string& method, const std::string& path, sim::CloudReply reply) {
        // The reply is captured by value because the handler is called later, after reply_with has
        // returned and its parameter is gone. Returning a copy lets one handler answer repeated
        // requests alike.
        cloud.set_handler(method, path, [reply](const sim::CloudRequestRecord&) { return reply; });
    }
};

TEST_F(Studio, NoMembersFetchesTheVoicesWithTheStoredToken) {
    // With an empty object the method and path come from defaults, which the log lookup below
    // shows to be GET and the voices path.
    auto r = send(Json::object());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE((*r)["voices"].is_array());
    auto rs = cloud.requests("GET", "/api/v1/cloud/voices");
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(rs[0].body, "");
}

TEST_F(Studio, PathsOutsideTheTreeAreRefusedBeforeSending) {
    const char* refused[] = {
        "/api/v1/cloud/../admin", "/api/v1/cloud/x@evil", "/api/v1/cloud/http://evil", "/api/v1/cloud/a\nb",
        "/api/v1/cloud/%2e%2e/admin", "/api/v1/cloud/a\\..\\b", "/api/v2/cloud/voices", "/api/v1/cloud/x?y=1",
        "/api/v1/cloud/x#frag", "/api/v1/cloud/a\u0085b", "/api/v1/cloud/\x7f", "/api/v1/cloud/a\u200bb\u009f", "", "/api/v1/cloud",
        "api/v1/cloud/voices",
    };
    for (const char* path : refused) {
        auto r = send(Json{{"path", path}});
        ASSERT_FALSE(r) << path;
        // The message quotes the path after trimming, so the expectation trims it too. Only the
        // ends are trimmed: the newline inside a\nb stays in the text, and the empty path leaves
        // nothing after the colon and space.
        EXPECT_EQ(r.error().text(), "Unsupported cloud studio API path: " + std::string(util::trim_unicode(path)));
    }
    // An error text alone would not prove that the check ran before sending; the empty log does.
    EXPECT_TRUE(cloud.requests().empty());
    // Trimming comes before the path check, so the trailing newline does not count as a forbidden
    // control character here.
    auto ok = send(Json{{"path", "  /api/v1/cloud/voices \n"}});
    ASSERT_TRUE(ok) << ok.error().text();
}

TEST_F(Studio, Methods) {
    // An empty method is refused, although a missing one falls back to GET. The others show that
    // trimming and upper-casing come before the check: \" head \" is reported as HEAD.
    for (const char* m : {"PUT", "patch", "", " head "}) {
        auto r = send(Json{{"method", m}});
        ASSERT_FALSE(r) << m;
        std::string upper(util::trim_unicode(m));
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values other than EOF, which a plain char may hold.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(r.error().text(), "Unsupported HTTP method: " + upper);
    }
    reply_with("POST", "/api/v1/cloud/clone", {200, "application/json", R"({"ok":true})", {}});
    auto r = send(Json{{"method", "post"}, {"path", "/api/v1/cloud/clone"}});
    ASSERT_TRUE(r) << r.error().text();
    auto rs = cloud.requests("POST", "/api/v1/cloud/clone");
    ASSERT_EQ(rs.size(), 1u);
    // A POST without json_body still sends an empty JSON object, whereas the GET above sent no
    // body at all.
    EXPECT_EQ(rs[0].body, "{}");
    EXPECT_EQ(rs[0].header("Content-Type"), "application/json");

    reply_with("DELETE", "/api/v1/cloud/voices/v1", {200, "application/json", "[1,2]", {}});
    auto del = send(Json{{"method", "delete"}, {"path", "/api/v1/cloud/voices/v1"}, {"json_body", {{"x", 1}}}});
    ASSERT_TRUE(del);
    EXPECT_EQ(*del, Json::array({1, 2}));  // not an object: as it is
    EXPECT_EQ(cloud.requests("DELETE", "/api/v1/cloud/voices/v1").at(0).body, "");  // no body on DELETE
}

TEST_F(Studio, MultipartUploadReplacesTheJsonBody) {
    reply_with("POST", "/api/v1/cloud/clone", {200, "application/json", R"({"ok":true})", {}});
    // Eight bytes encode to twelve characters, so cutting after the fourth puts a newline and a
    // space inside the payload below. Both must be dropped before decoding, along with the data
    // URL prefix.
    const std::string b64 = util::base64_encode(std::string_view("RIFFdata"));
    // The file name is trimmed at its ends, while its inner quote, CR and LF must come out
    // percent-encoded, since raw ones would end the quoted value or the header line early. The
    // field whose name is blank is left out. No multipart_mime is given, and the part is expected
    // to carry audio/wav, the type named in the data URL.
    auto r = send(Json{{"method", "POST"},
                       {"path", "/api/v1/cloud/clone"},
                       {"json_body", {{"ignored", true}}},
                       {"multipart_file_b64", "data:audio/wav;base64," + b64.substr(0, 4) + "\n " + b64.substr(4)},
                       {"multipart_file_name", " me\"\r\n.wav "},
                       {"multipart_fields", {{"name", "My voice"}, {" ", "skipped"}}}});
    ASSERT_TRUE(r) << r.error().text();
    const auto req = cloud.requests("POST", "/api/v1/cloud/clone").at(0);
    const std::string ct = req.header("Content-Type").value_or("");
    ASSERT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u) << ct;
    // The fixed text checked above is 30 characters long, so the rest of the header is the
    // boundary. It is read back from the request, so the test does not depend on how it is chosen.
    const std::string boundary = ct.substr(30);
    // Comparing the whole body pins the order, with the file part first and the fields after it,
    // and the closing boundary with its two extra dashes. It also shows that nothing of json_body
    // was sent.
    EXPECT_EQ(req.body, "--" + boundary + "\r\n" +
                            "Content-Disposition: form-data; name=\"file\"; filename=\"me%22%0D%0A.wav\"\r\n"
                            "Content-Type: audio/wav\r\n\r\nRIFFdata\r\n--" +
                            boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nMy voice\r\n--" +
                            boundary + "--\r\n");
}

TEST_F(Studio, UploadFailures) {
    struct Case {
        Json req;
        // A payload counts as empty after whitespace and the data URL prefix are removed. Three
        // characters are not a full Base64 group of four. A MIME type needs a slash and a subtype,
        // and one with a line break is refused, with the break quoted unchanged in the error.
        std::string error;
    } cases[] = {
        {{{"method", "POST"}, {"multipart_file_b64", " \n\t "}}, "Empty base64 payload"},
        {{{"method", "POST"}, {"multipart_file_b64", "data:audio/wav;base64,"}}, "Empty base64 payload"},
        {{{"method", "POST"}, {"multipart_file_b64", "abc"}}, "Invalid base64 payload: not canonical standard Base64"},
        {{{"method", "POST"}, {"multipart_file_b64", "AAAA"}, {"multipart_mime", "audio"}},
         "Invalid multipart mime audio: not a valid MIME type"},
        {{{"method", "POST"}, {"multipart_file_b64", "AAAA"}, {"multipart_mime", "audio/wav\r\nX: y"}},
         "Invalid multipart mime audio/wav\r\nX: y: not a valid MIME type"},
    };
    for (const auto& c : cases) {
        auto r = send(c.req);
        ASSERT_FALSE(r) << c.req.dump();
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_TRUE(cloud.requests().empty());
    // Parameters with quoted values are part of a valid MIME type, so the check must not be
    // narrowed to type and subtype alone.
    EXPECT_TRUE(set_multipart_mime("audio/webm; codecs=\"opus\""));
    EXPECT_TRUE(set_multipart_mime("application/octet-stream"));
}

TEST_F(Studio, ArgumentRecord) {
    auto bad = read_cloud_studio_request(Json::array());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "invalid type: sequence, expected struct CloudStudioRequest");
    EXPECT_FALSE(read_cloud_studio_request(Json{{"path", 5}}));
    // Null is an error for path, but further down it means unset for base_url and json_body.
    // Members with unknown names, such as other, are ignored.
    EXPECT_FALSE(read_cloud_studio_request(Json{{"path", nullptr}}));
    EXPECT_FALSE(read_cloud_studio_request(Json{{"multipart_fields", {{"a", 1}}}}));
    auto nulls = read_cloud_studio_request(Json{{"base_url", nullptr}, {"json_body", nullptr}, {"other", 1}});
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->base_url);
    EXPECT_FALSE(nulls->json_body);
}

TEST_F(Studio, TheStoredTokenStaysWithTheConfiguredCloud) {
    sim::CloudSim foreign;
    auto r = send(Json{{"base_url", foreign.base_url()}});
    ASSERT_FALSE(r);  // the foreign fake wants a session
    auto rs = foreign.requests("GET", "/api/v1/cloud/voices");
    ASSERT_EQ(rs.size(), 1u);
    // The request does go out to the foreign address, but without the stored token.
    EXPECT_FALSE(rs[0].header("Authorization"));

    (void)send(Json{{"base_url", foreign.base_url()}, {"auth_token", " own "}});
    // Index 1 is the second request to the foreign fake. An explicit auth_token is trimmed and
    // sent to any address given; only the header matters here, so the call's result was discarded.
    EXPECT_EQ(foreign.requests("GET", "/api/v1/cloud/voices").at(1).header("Authorization"), "Bearer own");

    // The page sends the configured address itself, normalised its own way.
    auto same = send(Json{{"base_url", " " + cloud.base_url() + "// "}});
    ASSERT_TRUE(same) << same.error().text();
    // Surrounding spaces and trailing slashes do not make the address foreign, so the stored token
    // is attached. Index 0 is right because the earlier requests went to the other fake.
    EXPECT_EQ(cloud.requests("GET", "/api/v1/cloud/voices").at(0).header("Authorization"), "Bearer tok");
}

TEST_F(Studio, JsonRepliesAreCompletedFromTheHeaders) {
    reply_with("GET", "/api/v1/cloud/a",
               {200, "application/json", R"({"x":1})",
                {{"x-credits-remaining", "50"}, {"x-credits-charged", "2"}, {"x-provider", "azure"}}});
    auto a = send(Json{{"path", "/api/v1/cloud/a"}});
    ASSERT_TRUE(a);
    // The credit headers arrive as text and are added as numbers, so \"50\" becomes 50.
    EXPECT_EQ(*a, (Json{{"x", 1}, {"credits_remaining", 50}, {"credits_charged", 2}, {"provider_used", "azure"}}));
    EXPECT_EQ(studio_reply_balance(*a), 50);

    reply_with("GET", "/api/v1/cloud/b",
               {200, "application/json", R"({"provider":"p","credits_remaining":7})",
                {{"x-credits-remaining", "50"}, {"x-provider", "azure"}}});
    auto b = send(Json{{"path", "/api/v1/cloud/b"}});
    ASSERT_TRUE(b);
    // Members of the body win over headers: 7 is not replaced by 50, and an existing provider
    // keeps provider_used from being added.
    EXPECT_EQ(*b, (Json{{"provider", "p"}, {"credits_remaining", 7}}));

    reply_with("GET", "/api/v1/cloud/c", {200, "application/json", R"({"ok":false,"message":"Quota used"})", {}});
    auto c = send(Json{{"path", "/api/v1/cloud/c"}});
    ASSERT_FALSE(c);
    // A body with ok set to false turns into an error even under status 200.
    EXPECT_EQ(c.error().text(), "HTTP 200: Quota used");

    reply_with("GET", "/api/v1/cloud/d", {200, "application/json", "{oops", {}});
    auto d = send(Json{{"path", "/api/v1/cloud/d"}});
    ASSERT_FALSE(d);
    // rfind with position 0 tests for a prefix, which leaves the parser's own wording after it
    // open.
    EXPECT_EQ(d.error().text().rfind("Failed parsing cloud studio JSON: ", 0), 0u);

    cloud.expire_session("tok");
    auto e = send(Json::object());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "HTTP 401: Token expired");
    EXPECT_EQ(studio_reply_balance(Json{{"balance", 3}}), 3);
    EXPECT_EQ(studio_reply_balance(Json{{"credits_remaining", nullptr}}), std::nullopt);
}

TEST_F(Studio, AudioRepliesBecomeAClockClip) {
    // Ten seconds of MP3: the clip is cut to 65528 samples.
    const std::string mp3 = testing::encode_audio(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 16000, 1,
                                                  testing::tone(16000, 1, 10.0));
    ASSERT_FALSE(mp3.empty());
    reply_with("POST", "/api/v1/cloud/tts", {200, "audio/mpeg", mp3, {}});
    auto r = send(Json{{"method", "POST"}, {"path", "/api/v1/cloud/tts"}, {"json_body", {{"text", "hi"}}}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["ok"], true);
    // 65528 samples at 16000 per second last 4095.5 ms, and the fraction is dropped.
    EXPECT_EQ((*r)["duration_ms"], 4095);
    // Two samples share a byte, so 65528 samples take 32764 bytes, and four more bring the total
    // to 32768.
    EXPECT_EQ((*r)["adpcm_bytes"], 4 + 65528 / 2);
    EXPECT_EQ((*r)["provider_used"], "vantrel-cloud");
    EXPECT_TRUE((*r)["credits_remaining"].is_null());
    EXPECT_TRUE((*r)["credits_charged"].is_null());
    auto wav = util::base64_decode((*r)["wav_b64"].get<std::string>());
    ASSERT_TRUE(wav);
    auto parsed = codec::parse_wav(*wav);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->samples.size(), 65528u);
    EXPECT_EQ(parsed->sample_rate, 16000u);
    auto adpcm = util::base64_decode((*r)["adpcm_b64"].get<std::string>());
    ASSERT_TRUE(adpcm);
    EXPECT_EQ(adpcm->size(), 4u + 65528u / 2u);
    // The members are written in byte order of their names.
    EXPECT_EQ(util::dump_json(*r).rfind("{\"adpcm_b64\":", 0), 0u);

    // The WAV is sent as application/octet-stream and still has to come back as a clip. Its 1600
    // samples at 16000 per second give the 100 ms expected below.
    reply_with("GET", "/api/v1/cloud/tone.wav",
               {200, "application/octet-stream",
                [] {
                    auto w = codec::write_wav_pcm16(16000, std::vector<std::int16_t>(1600, 200));
                    return std::string(w.begin(), w.end());
                }(),
                {{"x-credits-remaining", "9"}, {"x-provider", "azure"}}});
    auto short_clip = send(Json{{"path", "/api/v1/cloud/tone.wav"}});
    ASSERT_TRUE(short_clip) << short_clip.error().text();
    EXPECT_EQ((*short_clip)["duration_ms"], 100);
    EXPECT_EQ((*short_clip)["provider_used"], "azure");
    EXPECT_EQ((*short_clip)["credits_remaining"], 9);
    EXPECT_EQ(studio_reply_balance(*short_clip), 9);

    reply_with("GET", "/api/v1/cloud/empty", {200, "audio/mpeg", "", {}});
    auto empty = send(Json{{"path", "/api/v1/cloud/empty"}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "Cloud studio returned empty audio payload");
}

TEST(StudioUnreachable, TransportFailure) {
    CloudStudioRequest req;
    auto r = cloud_studio_request(req, sim::CloudSim::unreachable_base_url(), "tok");
    ASSERT_FALSE(r);
    // Only the prefix is compared, because the rest describes the transport error and may differ
    // between systems.
    EXPECT_EQ(r.error().text().rfind("Cloud studio request failed: ", 0), 0u) << r.error().text();
}

}  // namespace
}  // namespace vantrel::cloud_client
