// Digest authentication: the answer computed for the published examples of
// the digest access authentication standard (SHA-256 and MD5), the
// Authorization value, and the challenges the client takes or leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/digest_auth.hpp"

namespace tamrix::rpc_detail {
namespace {

// The standard's example: a GET of /dir/index.html by Mufasa.
constexpr char kExampleChallenge[] =
    "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=%s, "
    "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";

// Both algorithms are tested with this one answer, so only the hash can make their responses
// differ. The fields are filled by position: user, password, method, URI, nonce count, client
// nonce. The count of 1 appears in the header as nc=00000001.
DigestAnswer exampleAnswer() {
    return {"Mufasa", "Circle of Life", "GET", "/dir/index.html", 1, "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"};
}

// The algorithm name replaces the single %s in the template, unquoted as in a real header. A much
// longer name or template would be cut at 511 characters without an error, losing the end of the
// challenge.
std::string challengeWith(const char* algorithm) {
    char text[512];
    std::snprintf(text, sizeof text, kExampleChallenge, algorithm);
    return text;
}

TEST(DigestAuth, PublishedExamples) {
    struct Case {
        const char* algorithm;
        const char* response;
    };
    for (const Case c : {Case{"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
                         Case{"MD5", "8ca523f5e9506fed4657c9700eebdbec"}}) {
        SCOPED_TRACE(c.algorithm);
        const auto challenge = parseDigestChallenge(challengeWith(c.algorithm));
        ASSERT_TRUE(challenge);
        EXPECT_EQ(challenge->realm, "http-auth@example.org");
        // The offered list is "auth, auth-int": its comma lies inside quotes, so it must not end
        // the parameter, and auth counts as offered even beside auth-int.
        EXPECT_TRUE(challenge->qopAuth);
        EXPECT_FALSE(challenge->stale);
        const auto response = digestResponse(*challenge, exampleAnswer());
        ASSERT_TRUE(response) << response.error().message();
        EXPECT_EQ(*response, c.response);
        const auto header = digestAuthorization(*challenge, exampleAnswer());
        ASSERT_TRUE(header);
        // The whole value is compared, so parameter order, spacing and quoting are fixed too:
        // algorithm, qop and nc stand without quotes, the others with them.
        EXPECT_EQ(*header, std::string("Digest username=\"Mufasa\", realm=\"http-auth@example.org\", ") +
                               "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", uri=\"/dir/index.html\", " +
                               "algorithm=" + c.algorithm + ", response=\"" + c.response + "\", qop=auth, nc=00000001, " +
                               "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", " +
                               "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
    }
}

TEST(DigestAuth, NonceCountAndSessionFormsChangeTheAnswer) {
    const auto challenge = parseDigestChallenge(challengeWith("SHA-256"));
    ASSERT_TRUE(challenge);
    DigestAnswer second = exampleAnswer();
    second.nonceCount = 2;
    // With qop in use the nonce count is part of the hashed text, so going from 1 to 2 must change
    // the response as well as the nc field.
    EXPECT_NE(*digestResponse(*challenge, second), *digestResponse(*challenge, exampleAnswer()));
    EXPECT_NE(digestAuthorization(*challenge, second)->find("nc=00000002"), std::string::npos);
    // The -sess form also mixes the nonce and client nonce into the credentials hash, so identical
    // inputs give another response.
    const auto session = parseDigestChallenge(challengeWith("SHA-256-sess"));
    ASSERT_TRUE(session);
    EXPECT_NE(*digestResponse(*session, exampleAnswer()), *digestResponse(*challenge, exampleAnswer()));
}

TEST(DigestAuth, ChallengesTakenAndLeft) {
    struct Case {
        std::string header;
        bool usable;
        std::string algorithm;
        bool stale;
    };
    // Usable rows cover scheme and stale value in any letter case, and a Digest challenge after a
    // Basic one. "Digestive" shows that the scheme must match as a whole word. Unusable rows leave
    // algorithm and stale at fillers that are not compared.
    const std::vector<Case> cases = {
        {R"(Digest qop="auth", realm="relay-0a1b2c", nonce="6617c3a1", algorithm=SHA-256)", true, "SHA-256", false},
        {R"(Digest realm="r", nonce="n")", true, "MD5", false},  // no qop, MD5 by default
        {R"(digest realm="r", nonce="n", stale=TRUE, algorithm=MD5, qop="auth")", true, "MD5", true},
        {R"(Basic realm="x", Digest realm="r", nonce="n", qop="auth")", true, "MD5", false},
        {R"(Digest realm="quo\"ted", nonce="n")", true, "MD5", false},
        {R"(Digest realm="r")", false, "", false},                           // no nonce
        {R"(Digest realm="r", nonce="n", algorithm=SHA-512-256)", false, "", false},
        {R"(Digest realm="r", nonce="n", qop="auth-int")", false, "", false},  // only integrity protection
        {R"(Basic realm="x")", false, "", false},
        {"", false, "", false},
        {"Digestive realm=\"r\", nonce=\"n\"", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const auto challenge = parseDigestChallenge(c.header);
        // A mismatch ends the test here, before the challenge is dereferenced.
        ASSERT_EQ(challenge.has_value(), c.usable);
        if (!challenge) continue;
        EXPECT_EQ(challenge->algorithm, c.algorithm);
        EXPECT_EQ(challenge->stale, c.stale);
    }
    // The table does not compare realms. Here the raw literal keeps the backslash in the header,
    // and parsing must remove it: quo\"ted becomes quo"ted.
    EXPECT_EQ(parseDigestChallenge(R"(Digest realm="quo\"ted", nonce="n")")->realm, "quo\"ted");
}

}  // namespace
}  // namespace tamrix::rpc_detail
