// The API envelope and the request context that handlers use.
#include <gtest/gtest.h>

#include "http/envelope.hpp"

namespace tamrix::http {
namespace {

namespace bhttp = boost::beast::http;

// Runs handlers directly on a Context built in memory, without a server or router, and checks the
// JSON envelope they write and how query values are decoded. The run helper copies status, content
// type and body into an Answer, because its Request and Context end with the call. The query test
// builds its own Context, as it looks at no response.
struct Answer {
    unsigned status;
    std::string contentType;
    std::string body;
};

template <class Fn>
Answer run(Fn&& handler, std::string_view rawQuery = {}) {
    // Beast writes HTTP/1.1 as the number 11.
    Request req{bhttp::verb::get, "/x", 11};
    Context c(req, "/x", std::string(rawQuery), "127.0.0.1");
    handler(c);
    return {c.response().result_int(), std::string(c.response()[bhttp::field::content_type]), c.response().body()};
}

TEST(EnvelopeTest, ReturnOkWritesMsgOnlyWithoutData) {
    const struct {
        const char* name;
        std::function<void(Context&)> handler;
        const char* body;
    } cases[] = {
        {"no data", [](Context& c) { returnOk(c); }, R"({"code":200,"msg":"ok"})"},
        {"empty list", [](Context& c) { returnOk(c, [](json::Writer& w) { w.beginArray().endArray(); }); },
         R"({"code":200,"data":[]})"},
        {"text with markup", [](Context& c) { returnOk(c, [](json::Writer& w) { w.string("a<b&c>\u2028"); }); },
         R"({"code":200,"data":"a\u003cb\u0026c\u003e\u2028"})"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const Answer a = run(tc.handler);
        EXPECT_EQ(a.status, 200u);
        EXPECT_EQ(a.contentType, "application/json; charset=utf-8");
        EXPECT_EQ(a.body, tc.body);
    }
}

// A value without usable text gives "unknown error", but an empty string drops msg altogether,
// leaving {"code":400}. The code is both the HTTP status and the envelope's code.
TEST(EnvelopeTest, ReturnErrorTakesItsTextFromTheErrorValue) {
    const struct {
        ErrorArg err;
        int code;
        const char* body;
    } cases[] = {
        {std::monostate{}, 500, R"({"code":500,"msg":"unknown error"})"},
        {std::string("device not found"), 404, R"({"code":404,"msg":"device not found"})"},
        {std::string(), 400, R"({"code":400})"},
        {Error("dial tcp: <refused>"), 502, R"({"code":502,"msg":"dial tcp: \u003crefused\u003e"})"},
        {OtherValue{}, 500, R"({"code":500,"msg":"unknown error"})"},
    };
    for (const auto& tc : cases) {
        const Answer a = run([&](Context& c) { returnError(c, tc.err, tc.code); });
        EXPECT_EQ(a.status, static_cast<unsigned>(tc.code));
        EXPECT_EQ(a.contentType, "application/json; charset=utf-8");
        EXPECT_EQ(a.body, tc.body);
    }
}

// A malformed pair is skipped and the search goes on: email=%zz&email=good gives good, and a pair
// with a semicolon is passed over too. A key without = gives "", which differs from nullopt for an
// absent key.
TEST(ContextTest, QueryDecodesFormDataAndTakesTheFirstValue) {
    const struct {
        const char* rawQuery;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"email=a%2Bb%40x.example", "email", "a+b@x.example"},
        {"email=a+b", "email", "a b"},
        {"email=first&email=second", "email", "first"},
        {"email", "email", ""},
        {"other=1", "email", std::nullopt},
        {"e%6Dail=x", "email", "x"},
        {"email=%zz&email=good", "email", "good"},
        {"email=a;b&email=c", "email", "c"},
        {"", "email", std::nullopt},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.rawQuery);
        Request req{bhttp::verb::get, "/x", 11};
        Context c(req, "/x", tc.rawQuery, "127.0.0.1");
        EXPECT_EQ(c.query(tc.key), tc.value);
    }
}

}  // namespace
}  // namespace tamrix::http
