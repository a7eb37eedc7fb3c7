// Sealing and opening of intercom envelopes, and the AES-256-GCM primitive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/lan/clock_lan_link.hpp"
#include "util/aes_gcm.hpp"
#include "util/base64.hpp"

namespace vantrel::transport {
namespace {

using util::Json;

// Checks the AES-256-GCM primitive against known answers, then the intercom layer built on it: key
// parsing, link opening, request sealing, reply opening and the JSON form of an envelope. Test
// data is written as hex, so unhex feeds bytes in and hex turns results back for comparison. Tests
// that need a link get a new one from test_link, with one fixed key and challenge. seal_answer
// plays the clock's side, so replies with a wrong label or a wrong request nonce can be made and
// handed to open_intercom_reply.
std::vector<std::uint8_t> unhex(std::string_view h) {
    std::vector<std::uint8_t> out;
    // Digits are taken in pairs, "cafe" giving 0xca and 0xfe. A lone last digit is dropped, and
    // std::stoi throws if a pair does not begin with a number, so the callers pass well-formed
    // hex.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// Views the string's chars as unsigned bytes without copying them. The span lives just for the
// call, so a temporary argument is fine.
std::string hex(std::string_view bytes) {
    return util::hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The published AES-256-GCM known-answer vectors (test cases 13 to 16).
struct GcmVector {
    // The fields are hex text, decoded by the test for each vector.
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plain;
    // Ciphertext without the tag. Sealing leaves the two joined, so the test compares against
    // cipher followed by tag.
    const char* cipher;
    const char* tag;
};

// 64 hex digits make the 32 bytes of an AES-256 key.
constexpr const char* kKey15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
// 64 bytes, four whole AES blocks. The last vector uses the first 60 of them, so its final block
// is partial.
constexpr const char* kPlain15 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
    "b16aedf5aa0de657ba637b391aafd255";
constexpr const char* kCipher15 =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
    "c5f61e6393ba7a0abcc9f662898015ad";

// The vectors grow step by step: nothing to encrypt, one 16-byte block, four blocks, then 60 bytes
// with 20 bytes of associated data.
const GcmVector kVectors[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {kKey15, "cafebabefacedbaddecaf888", "", kPlain15, kCipher15, "b094dac5d93471bdec1a502270e3cc6c"},
    {kKey15, "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcm, KnownAnswerVectors) {
    for (const auto& v : kVectors) {
        // The tags differ between vectors, so the tag is enough to tell which one failed.
        SCOPED_TRACE(v.tag);
        util::AesGcmKey key{};
        util::AesGcmNonce nonce{};
        auto k = unhex(v.key);
        auto n = unhex(v.nonce);
        // std::copy does not check the destination's size. The vectors must decode to at most 32
        // key bytes and 12 nonce bytes, as these do.
        std::copy(k.begin(), k.end(), key.begin());
        std::copy(n.begin(), n.end(), nonce.begin());
        auto aad_bytes = unhex(v.aad);
        std::string aad(aad_bytes.begin(), aad_bytes.end());
        auto plain_bytes = unhex(v.plain);
        // A std::string serves as a byte buffer here and may hold zero bytes, which is why it is
        // built from iterators and not from a C string.
        std::string buffer(plain_bytes.begin(), plain_bytes.end());

        // The buffer is replaced by ciphertext plus the 16-byte tag, so for the vector with no
        // plaintext it grows from 0 to 16 bytes. Nothing after this makes sense if sealing failed,
        // hence ASSERT.
        ASSERT_TRUE(util::aes256_gcm_seal_in_place(key, nonce, aad, buffer));
        EXPECT_EQ(hex(buffer), std::string(v.cipher) + v.tag);

        std::vector<std::uint8_t> sealed(buffer.begin(), buffer.end());
        auto opened = util::aes256_gcm_open(key, nonce, aad, sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(hex(*opened), v.plain);

        // Any changed bit, in the ciphertext, the tag or the associated data,
        // fails the check.
        for (std::size_t i : {std::size_t{0}, sealed.size() - 1}) {
            auto bad = sealed;
            // With an empty plaintext, index 0 already lies in the tag. In the one-block vector,
            // index 0 is ciphertext and index 31 is the last tag byte.
            bad[i] ^= 0x01;
            EXPECT_FALSE(util::aes256_gcm_open(key, nonce, aad, bad));
        }
        // The ciphertext and tag are intact here; the longer associated data alone must make the
        // open fail.
        EXPECT_FALSE(util::aes256_gcm_open(key, nonce, aad + "x", sealed));
        // One byte short, the last 16 bytes are no longer the tag that was written. For the empty
        // plaintext, 15 bytes remain, too few for a tag at all.
        EXPECT_FALSE(util::aes256_gcm_open(key, nonce, aad, std::span(sealed).first(sealed.size() - 1)));
    }
}

// Byte i of this key has the value i, which PairingKeyText relies on to check the order of the
// decoded bytes.
constexpr std::string_view kKeyText = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// 32 lower-case hex digits, the form open_clock_lan_link accepts.
constexpr std::string_view kChallenge = "0123456789abcdef0123456789abcdef";

lan::ClockLanLink test_link() {
    auto link = lan::open_clock_lan_link("http://192.168.1.20/", kKeyText, kChallenge);
    // ASSERT returns from the function without a value, so it cannot be used in a function that
    // returns a link.
    EXPECT_TRUE(link) << link.error().text();
    return std::move(link).value();
}

TEST(IntercomSeal, LabelsHaveTheirFixedLengths) {
    EXPECT_EQ(lan::kIntercomRequestLabel.size(), 30u);
    EXPECT_EQ(lan::kIntercomAnswerLabel.size(), 31u);
    // The associated data is the label followed by the value it is bound to: 30 + 32 challenge
    // digits = 62, and for an answer 31 + 24 nonce digits = 55.
    EXPECT_EQ(lan::intercom_request_aad(kChallenge).size(), 62u);
    EXPECT_EQ(lan::intercom_answer_aad("000000000000000000000000").size(), 55u);
}

TEST(IntercomSeal, PairingKeyText) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Just 64 lower-case hex digits pass. The "g0" and " a" rows are also 64 long, so they fail on
    // their characters and not on their length.
    const Case cases[] = {
        {std::string(kKeyText), true},
        {std::string(64, 'f'), true},
        {std::string(64, 'F'), false},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {std::string(62, 'a') + "g0", false},
        {std::string(62, 'a') + " a", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto key = lan::parse_clock_pairing_key(c.text);
        EXPECT_EQ(key.has_value(), c.ok) << c.text;
    }
    auto key = lan::parse_clock_pairing_key(kKeyText);
    ASSERT_TRUE(key);
    // Catches swapped digits or reversed bytes: the pair "10" at index 16 must decode to 16, not
    // to 1.
    for (std::size_t i = 0; i < key->size(); ++i) EXPECT_EQ((*key)[i], i);
}

TEST(IntercomSeal, OpenLinkChecksKeyChallengeAndAddress) {
    struct Case {
        // An empty error means the link must open.
        std::string base, key, challenge, error;
    };
    const std::string key(kKeyText), ch(kChallenge);
    // The challenge rows try 31 digits, 33 digits and upper-case digits, and all three give the
    // same text. A well-formed address outside the allowed set is told apart from text that does
    // not parse as an address.
    const Case cases[] = {
        {"http://192.168.1.20/", key, ch, ""},
        {"http://10.0.0.7:8080/", key, ch, ""},
        {"http://192.168.1.20/", std::string(64, 'A'), ch, "Invalid clock LAN pairing key"},
        {"http://192.168.1.20/", key, ch.substr(0, 31), "Clock LAN pairing challenge unavailable"},
        {"http://192.168.1.20/", key, ch + "0", "Clock LAN pairing challenge unavailable"},
        {"http://192.168.1.20/", key, "0123456789ABCDEF0123456789abcdef", "Clock LAN pairing challenge unavailable"},
        {"http://8.8.8.8/", key, ch, "Clock LAN intercom requires a private or link-local IP address"},
        {"https://192.168.1.20/", key, ch, "Clock LAN intercom requires a private or link-local IP address"},
        {"not a url", key, ch, "Invalid clock LAN address"},
    };
    for (const auto& c : cases) {
        auto link = lan::open_clock_lan_link(c.base, c.key, c.challenge);
        if (c.error.empty()) {
            ASSERT_TRUE(link) << c.base << ": " << link.error().text();
            // The link carries the challenge because sealing a request later binds to it.
            EXPECT_EQ(link->challenge, c.challenge);
            // A newly opened link has nothing in ws_slot.
            EXPECT_FALSE(link->ws_slot);
        } else {
            ASSERT_FALSE(link) << c.base;
            EXPECT_EQ(link.error().text(), c.error);
        }
    }
}

TEST(IntercomSeal, RequestIsBoundToTheChallenge) {
    lan::ClockLanLink link = test_link();
    // The keys are given out of order on purpose, so that the plaintext check below shows them
    // sorted.
    const Json command = {{"seq", 7}, {"action", "local_talk_pull"}};
    auto env = lan::seal_intercom_request(link, command);
    ASSERT_TRUE(env);
    // 24 hex digits are 12 bytes, exactly what the fixed-size nonce array below can take.
    ASSERT_EQ(env->nonce.size(), 24u);
    EXPECT_EQ(env->nonce.find_first_not_of("0123456789abcdef"), std::string::npos);

    // data is base64 over the ciphertext with the tag at its end, which is the layout the open
    // call expects.
    auto sealed = util::base64_decode(env->data);
    ASSERT_TRUE(sealed);
    auto nonce_bytes = unhex(env->nonce);
    util::AesGcmNonce nonce{};
    std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
    // Opened with the bare primitive and a separately built associated data, so the envelope's
    // format is checked without the intercom code's own opening path.
    auto plain = util::aes256_gcm_open(link.key, nonce, lan::intercom_request_aad(kChallenge), *sealed);
    ASSERT_TRUE(plain);
    // Compact, keys in ascending order.
    EXPECT_EQ(*plain, R"({"action":"local_talk_pull","seq":7})");
    // Same key, nonce and bytes, with another challenge of equal length: a request sealed for one
    // challenge must not open under a different one.
    EXPECT_FALSE(util::aes256_gcm_open(link.key, nonce, lan::intercom_request_aad("ffffffffffffffffffffffffffffffff"),
                                       *sealed));

    // Fresh nonce each time.
    auto again = lan::seal_intercom_request(link, command);
    ASSERT_TRUE(again);
    // Two GCM messages under one key and nonce reveal the XOR of their plaintexts and weaken the
    // tag, so even an identical command needs a new nonce.
    EXPECT_NE(again->nonce, env->nonce);
}

TEST(IntercomSeal, CommandSizeBound) {
    lan::ClockLanLink link = test_link();
    // {"p":"..."} has 8 bytes around the text.
    const Json at_limit = {{"p", std::string(lan::kIntercomCommandMaxBytes - 8, 'x')}};
    // Pins the limit itself at 8192: 8184 letters and 8 bytes of JSON around them. The next
    // command has 8185 letters, is 8193 bytes long and must be refused.
    ASSERT_EQ(at_limit.dump().size(), 8192u);
    EXPECT_TRUE(lan::seal_intercom_request(link, at_limit));
    const Json over = {{"p", std::string(lan::kIntercomCommandMaxBytes - 7, 'x')}};
    auto refused = lan::seal_intercom_request(link, over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Clock LAN command exceeds the size limit");

    // These bytes are not valid UTF-8, so the command has no JSON text. That must come back as an
    // error with its own wording, not as an exception.
    auto bad = lan::seal_intercom_request(link, Json{{"p", std::string("\xff\xfe")}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "Invalid clock LAN command");
}

// An answer sealed the way the clock seals it.
lan::LocalIntercomEnvelope seal_answer(const lan::ClockLanLink& link, std::string_view label, std::string_view bound_nonce,
                                  std::string plain, std::string_view nonce_hex = "a0a1a2a3a4a5a6a7a8a9aaab") {
    auto nb = unhex(nonce_hex);
    util::AesGcmNonce nonce{};
    std::copy(nb.begin(), nb.end(), nonce.begin());
    // Built by hand instead of with intercom_answer_aad, so a caller can pass the wrong label or
    // the nonce of another request. bound_nonce is the request's nonce; nonce_hex is the answer's
    // own.
    std::string aad = std::string(label) + std::string(bound_nonce);
    // plain is this function's own copy, and it holds ciphertext and tag afterwards.
    EXPECT_TRUE(util::aes256_gcm_seal_in_place(link.key, nonce, aad, plain));
    return {std::string(nonce_hex), util::base64_encode(plain)};
}

TEST(IntercomSeal, OpenReply) {
    lan::ClockLanLink link = test_link();
    const std::string req_nonce = "00112233445566778899aabb";
    // The reader works out the associated data from the nonce it sent, so an answer to a different
    // request fails authentication.
    const std::string aad = lan::intercom_answer_aad(req_nonce);
    auto good = seal_answer(link, lan::kIntercomAnswerLabel, req_nonce, R"({"ok":true})");

    struct Case {
        const char* name;
        lan::LocalIntercomEnvelope env;
        std::string error;
    };
    auto upper = good;
    // The answer nonce contains letters, so upper-casing really changes it. The cast to unsigned
    // char is needed because std::toupper is undefined for negative values.
    for (auto& c : upper.nonce) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto short_nonce = good;
    short_nonce.nonce.pop_back();
    auto bad_b64 = good;
    // The sealed answer is 11 + 16 = 27 bytes, which is 36 base64 characters without padding. One
    // more "=" makes 37, not a multiple of four.
    bad_b64.data += "=";
    auto tampered = good;
    // Picks a character that is sure to differ and is still valid base64, so the failure comes
    // from the tag check and not from decoding.
    tampered.data[0] = tampered.data[0] == 'A' ? 'B' : 'A';
    // The rows follow the stages of opening: nonce form, base64, authentication, then JSON. The
    // request-label row keeps a sealed request from passing as an answer. The last row
    // authenticates correctly and fails on its content, so it has a different error.
    const Case cases[] = {
        {"good", good, ""},
        {"upper-case nonce", upper, "Invalid clock LAN response nonce"},
        {"short nonce", short_nonce, "Invalid clock LAN response nonce"},
        {"bad base64", bad_b64, "Invalid clock LAN response encoding"},
        {"shorter than a tag", {good.nonce, util::base64_encode(std::string(15, 'x'))},
         "Clock LAN response authentication failed"},
        {"tampered", tampered, "Clock LAN response authentication failed"},
        {"request label", seal_answer(link, lan::kIntercomRequestLabel, req_nonce, R"({"ok":true})"),
         "Clock LAN response authentication failed"},
        {"other request", seal_answer(link, lan::kIntercomAnswerLabel, "ffffffffffffffffffffffff", R"({"ok":true})"),
         "Clock LAN response authentication failed"},
        {"not JSON inside", seal_answer(link, lan::kIntercomAnswerLabel, req_nonce, "ok"),
         "Invalid authenticated clock LAN reply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = lan::open_intercom_reply(link, aad, c.env);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            // What comes back is the decrypted JSON itself, without the envelope.
            EXPECT_EQ(*r, Json({{"ok", true}}));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

TEST(IntercomEnvelope, WriteAndRead) {
    const lan::LocalIntercomEnvelope env{"00112233445566778899aabb", "QUJD"};
    // Here nonce comes before data, so the envelope is not written in the ascending key order that
    // sealed commands have.
    EXPECT_EQ(lan::write_local_intercom_envelope(env), R"({"nonce":"00112233445566778899aabb","data":"QUJD"})");

    struct Case {
        const char* text;
        bool ok;
    };
    // Two forms are read: an object, in any key order and with extra members ignored, and an array
    // of exactly two items. All the texts are valid JSON, so a refusal comes from the envelope
    // reader and not from the parser.
    const Case cases[] = {
        {R"({"nonce":"00112233445566778899aabb","data":"QUJD"})", true},
        {R"({"data":"QUJD","extra":1,"nonce":"00112233445566778899aabb"})", true},
        {R"(["00112233445566778899aabb","QUJD"])", true},
        {R"(["00112233445566778899aabb"])", false},
        {R"(["00112233445566778899aabb","QUJD","x"])", false},
        {R"({"nonce":"00112233445566778899aabb"})", false},
        {R"({"data":"QUJD"})", false},
        {R"({"nonce":1,"data":"QUJD"})", false},
        {R"("text")", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        auto j = Json::parse(c.text);
        auto r = lan::read_local_intercom_envelope(j);
        EXPECT_EQ(r.ok(), c.ok) << c.text;
        if (r) {
            EXPECT_EQ(*r, env);
        }
    }
}

}  // namespace
}  // namespace vantrel::transport
