// Parts of the back end checked in-process: presigned signatures, name rules,
// fault globs.
#include <gtest/gtest.h>

#include "Faults.h"
#include "NameRules.h"
#include "Presigner.h"

using namespace qn::devserver;

TEST(PresignerTest, SignatureBindsMethodKeyAndExpiry) {
    const Presigner signer("secret", "http://127.0.0.1:1");
    const std::string url = signer.makeUrl("PUT", "k1", 1000);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(url.rfind("http://127.0.0.1:1/storage/k1?expires=1000&signature=", 0), 0u);
    // The 10 is the length of "signature=". Taking the rest of the string relies on the signature
    // being the last query value.
    const std::string sig = url.substr(url.find("signature=") + 10);
    EXPECT_EQ(sig.size(), 64u);

    using C = Presigner::Check;
    struct Case {
        std::string method, key, expires, signature;
        int64_t now;
        C expected;
    };
    // The first three rows fix the time limit: 999 and the expiry 1000 itself are valid, 1001 is
    // expired. The other rows change one input each. "01000" is the same number as "1000" but is
    // refused, so the expiry must match as text.
    const std::vector<Case> cases{
        {"PUT", "k1", "1000", sig, 999, C::Valid},
        {"PUT", "k1", "1000", sig, 1000, C::Valid},
        {"PUT", "k1", "1000", sig, 1001, C::Expired},
        {"GET", "k1", "1000", sig, 999, C::BadSignature},
        {"PUT", "k2", "1000", sig, 999, C::BadSignature},
        {"PUT", "k1", "1001", sig, 999, C::BadSignature},
        {"PUT", "k1", "01000", sig, 999, C::BadSignature},
        {"PUT", "k1", "1000", sig.substr(1), 999, C::BadSignature},
        {"PUT", "k1", "1000", "", 999, C::BadSignature},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signer.check(c.method, c.key, c.expires, c.signature, c.now), c.expected)
            << c.method << " " << c.key << " " << c.expires << " " << c.now;
    }
    // Another secret signs differently; HEAD is checked as GET.
    EXPECT_EQ(Presigner("other", "x").check("PUT", "k1", "1000", sig, 999), C::BadSignature);
    const std::string get = signer.makeUrl("GET", "k1", 1000);
    // A signature made for GET also serves HEAD, so one download address answers both.
    EXPECT_EQ(signer.check("HEAD", "k1", "1000", get.substr(get.find("signature=") + 10), 1),
              C::Valid);
}

TEST(NameRulesTest, RefusesWhatCannotNameAFile) {
    // nameProblem() gives a value that tests true when the name is refused. "..." passes because
    // just "." and ".." are special, and 255 bytes is the longest name accepted.
    for (const std::string& ok : std::vector<std::string>{
             "a", "Scene 1.txt", ".hidden", "...", " lead", "caf\u00e9", std::string(255, 'x')}) {
        EXPECT_FALSE(nameProblem(ok)) << ok;
    }
    // The length 3 is needed: without it the string would end at the zero byte and become "a", a
    // valid name. "\xc3\x28" is broken UTF-8, a lead byte without its continuation byte.
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3), "a\nb",
                                  "del\x7f", "\xc3\x28", std::string(256, 'x')}) {
        EXPECT_TRUE(nameProblem(bad)) << bad;
    }
}

TEST(FaultGlobTest, StarMatchesAnyRunIncludingSlashes) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    for (const auto& c :
         std::vector<Case>{{"*", "/anything/at/all", true},
                           {"/api/coffer", "/api/coffer", true},
                           {"/api/coffer", "/api/coffer/documents", false},
                           {"/api/coffer*", "/api/coffer/documents", true},
                           {"/api/*/download", "/api/coffer/documents/1/download", true},
                           {"/api/*/download", "/api/coffer/documents/1", false},
                           {"/storage/*", "/storage/", true},
                           {"/storage/*", "/storage", false},
                           {"*/logout", "/api/auth/logout", true}}) {
        EXPECT_EQ(globMatches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
    }
}
