// Telnet END-OF-RECORD: MUD clients that accept the offer learn where each
// prompt ends; plain telnet clients see nothing but the offer.
#include <gtest/gtest.h>

#include "support/testserver.h"

namespace {

// Telnet IAC WILL followed by option 25, END-OF-RECORD.
const std::string offer = "\xff\xfb\x19";
// IAC EOR, the two-byte command that marks the end of a record.
const std::string endOfRecord = "\xff\xef";

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(Prompts, EndOfRecordFollowsEveryPromptOnlyWhenTheClientAgreed) {
    struct Case {
        const char* client;
        std::string answer; // what the client says to the offer
        bool agreed;
    };
    // The answers are IAC DO 25 and IAC DONT 25; the silent client must be treated like the one
    // that refuses.
    const Case cases[] = {
        {"MUD client", "\xff\xfd\x19", true},
        {"refusing telnet", "\xff\xfe\x19", false},
        {"silent telnet", "", false},
    };
    for (const Case& k : cases) {
        TestServer t;
        auto c = t.connect();
        EXPECT_EQ(c->output().rfind(offer, 0), 0u) << k.client;
        if (!k.answer.empty()) c->send(k.answer);
        // A two-letter name is refused, so the name prompt comes a second time, now after the
        // client has answered the offer.
        c->type("ab");
        c->type("newbie");
        c->type("secret1");
        c->type("secret1");
        ASSERT_TRUE(c->saw("Logon success!")) << k.client;
        c->type(".entpro");
        c->type("a line");
        c->type(".");
        c->type("a");
        c->type(".suicide secret1");
        c->type("n");
        ASSERT_TRUE(c->saw("Good choice")) << k.client;

        const std::string out = c->output();
        const std::string prompts[] = {
            "Enter your name: ",
            "Enter your password: ",
            "Please retype your password: ",
            "\x1b[34m 1> \x1b[0m",
            "\x1b[34m 2> \x1b[0m",
            "\x1b[31m(A)bort\x1b[0m ",
            "Are you sure you want to do this?",
        };
        // The name prompt appears twice, with only the second marked, so the search looks for a
        // marked copy anywhere in the output.
        for (const std::string& prompt : prompts) {
            ASSERT_NE(out.find(prompt), std::string::npos) << k.client << ": " << prompt;
            EXPECT_EQ(out.find(prompt + endOfRecord) != std::string::npos, k.agreed)
                << k.client << ": " << prompt;
        }
        // The first name prompt goes out before the client can answer the
        // offer; every later prompt is marked.
        EXPECT_EQ(count(out, endOfRecord), k.agreed ? 7u : 0u) << k.client;
        EXPECT_EQ(count(out, offer), 1u) << k.client;
    }
}

TEST(Prompts, AClientThatWithdrawsGetsNoMoreRecordEnds) {
    TestServer t;
    auto c = t.connect();
    c->send("\xff\xfd\x19");
    c->type("ab");
    // The name prompt marked before the withdrawal lies below this offset, so the last search
    // covers only what is sent afterwards.
    const std::size_t agreed = c->output().size();
    EXPECT_NE(c->output().find("Enter your name: " + endOfRecord), std::string::npos);
    c->send("\xff\xfe\x19");
    c->type("ab");
    EXPECT_EQ(c->output().find(endOfRecord, agreed), std::string::npos);
}

} // namespace
