// The shared request rules: base address, error bodies, reply headers.
#include "cloud_client/cloud_http.hpp"

#include <gtest/gtest.h>

#include "settings/defaults.hpp"

namespace vantrel::cloud_client {
namespace {

const std::string kDefault(settings::kDefaultCloudBaseUrl);

TEST(CloudHttp, NormalizeCloudBaseUrl) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  http://127.0.0.1:8080///  ", "http://127.0.0.1:8080"},
        {"127.0.0.1:8080/", "https://127.0.0.1:8080"},
        {"https://cloud.example", "https://cloud.example"},
        {"", kDefault},
        {"   ", kDefault},
        {"///", kDefault},
        {" / ", kDefault},
        {"HTTPS://cloud.example", "https://HTTPS://cloud.example"},
        {"\u3000http://127.0.0.1:9\u00a0", "http://127.0.0.1:9"},  // Unicode blanks
        {"http://127.0.0.1:9/api/", "http://127.0.0.1:9/api"},
    };
    // The brackets make blank inputs visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(normalize_cloud_base_url(c.in), c.out) << "[" << c.in << "]";
}

TEST(CloudHttp, ParseCloudErrorBody) {
    // The form is the status, the code in brackets, then the message. The brackets are left out
    // when the message already contains the code, as with "E402: out of credits", and when the
    // code has to serve as the message, as with 42. An object with no usable member is shown as
    // its raw text.
    struct Case {
        std::uint16_t status;
        std::string body, out;
    } cases[] = {
        {400, R"({"code":"E1","message":"Bad thing"})", "HTTP 400 [E1]: Bad thing"},
        {401, R"({"error":"Token expired"})", "HTTP 401: Token expired"},
        {402, R"({"code":"E402","message":"E402: out of credits"})", "HTTP 402: E402: out of credits"},
        {500, R"({"code":42})", "HTTP 500: 42"},
        {404, R"({"detail":"  not here  "})", "HTTP 404: not here"},
        {400, R"({"error":{"x":1}})", "HTTP 400: {\"error\":{\"x\":1}}"},
        {502, "Bad Gateway\n", "HTTP 502: Bad Gateway"},
        {503, "", "HTTP 503"},
        {503, "  \n ", "HTTP 503"},
        // null and booleans are absent, the search goes on to the next name
        {400, R"({"code":null,"error_code":"E7","message":false,"detail":"Denied"})", "HTTP 400 [E7]: Denied"},
        // a message that is blank falls back to the code
        {409, R"({"code":"taken","message":"  "})", "HTTP 409: taken"},
        // the code equal to the message
        {418, R"({"code":"teapot","message":"teapot"})", "HTTP 418: teapot"},
        // fractions are written in their shortest form
        {500, R"({"code":1.5,"message":"odd"})", "HTTP 500 [1.5]: odd"},
        // not an object: the raw text
        {400, R"(["a"])", "HTTP 400: [\"a\"]"},
        {400, "\"just text\"", "HTTP 400: \"just text\""},
        // invalid UTF-8 becomes U+FFFD
        {500, "bad \xff byte", "HTTP 500: bad \xef\xbf\xbd byte"},
        // a repeated member is not JSON to the strict reader: the raw text
        {400, R"({"message":"a","message":"b"})", R"(HTTP 400: {"message":"a","message":"b"})"},
        {200, R"({"ok":false,"message":"nope"})", "HTTP 200: nope"},
    };
    // The last case has status 200: the function does not look at whether the status is an error,
    // so it can also word a refusal sent with a success status.
    for (const auto& c : cases) EXPECT_EQ(parse_cloud_error_body(c.status, c.body), c.out) << c.body;
}

TEST(CloudHttp, CreditHeaderValues) {
    // A value is accepted only as a whole: one optional sign, then digits, with blanks or tabs
    // around them. Both ends of the 64-bit range fit, and 9223372036854775808, one past the top,
    // gives no value instead of wrapping.
    struct Case {
        std::optional<std::string> value;
        std::optional<std::int64_t> out;
    } cases[] = {
        {"120", 120},
        {"  -5 ", -5},
        {"+7", 7},
        {"\t42\t", 42},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"1.5", std::nullopt},
        {"1 2", std::nullopt},
        {"\xc2\xa0" "5", std::nullopt},  // a byte outside visible ASCII
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> v;
        // The view points into the case's own string, which outlives the call. A missing header
        // has to stay an empty optional, distinct from an empty text.
        if (c.value) v = *c.value;
        EXPECT_EQ(parse_credit_header_value(v), c.out) << c.value.value_or("(missing)");
    }
}

TEST(CloudHttp, HeadersAreMatchedWithoutCase) {
    util::HttpResponse r;
    // The names vary in case, yet each is found by its constant. A credit value that is not a
    // number reads as absent, the same as a missing header.
    r.headers = {{"X-Credits-Remaining", "88"}, {"X-PROVIDER", "  azure  "}, {"x-credits-charged", "oops"}};
    EXPECT_EQ(read_credit_header(r, kCreditsRemainingHeader), 88);
    EXPECT_EQ(read_credit_header(r, kCreditsChargedHeader), std::nullopt);
    EXPECT_EQ(read_provider_header(r), "azure");
    // A provider of blanks, or one with bytes outside ASCII as below, is treated as not sent, so
    // callers never get a name they cannot show.
    r.headers = {{"x-provider", "  "}};
    EXPECT_EQ(read_provider_header(r), std::nullopt);
    r.headers = {{"x-provider", "caf\xc3\xa9"}};
    EXPECT_EQ(read_provider_header(r), std::nullopt);
}

TEST(CloudHttp, DefaultProviderName) {
    EXPECT_EQ(default_cloud_provider_name(std::nullopt), "vantrel-cloud");
    // Only an absent provider gets the default name; an empty text is passed through unchanged.
    EXPECT_EQ(default_cloud_provider_name(std::string()), "");
    EXPECT_EQ(default_cloud_provider_name(std::string("azure")), "azure");
}

TEST(CloudHttp, BearerAndJsonRequests) {
    // The keys are written in sorted order although b was set first, and é stays as UTF-8 instead
    // of becoming an escape.
    auto r = cloud_json_request("POST", "http://127.0.0.1:9/x", util::Json{{"b", 1}, {"a", "é"}});
    cloud_bearer_auth(r, "tok");
    EXPECT_EQ(r.body, "{\"a\":\"é\",\"b\":1}");
    // The bearer header is added after the Content-Type and does not replace it.
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].name, "Content-Type");
    EXPECT_EQ(r.headers[0].value, "application/json");
    EXPECT_EQ(r.headers[1].name, "Authorization");
    EXPECT_EQ(r.headers[1].value, "Bearer tok");
}

TEST(CloudHttp, TokenWithLineBreakNeverLeavesAndIsNotEchoed) {
    auto client = cloud_http_client();
    ASSERT_TRUE(client);
    util::HttpRequest r;
    r.url = "http://127.0.0.1:9/api/auth/me";
    // A line break inside a header value would end that header and start another, here X-Evil. The
    // send must therefore fail, and its error may not repeat the value, because it holds the token
    // and error texts can be shown or logged.
    cloud_bearer_auth(r, "secret\r\nX-Evil: 1");
    auto sent = (*client)->send(r);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text().find("secret"), std::string::npos) << sent.error().text();
}

}  // namespace
}  // namespace vantrel::cloud_client
