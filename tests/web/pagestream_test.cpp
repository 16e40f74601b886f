// The browser chat's client side of telnet: what the core writes to a
// browser's slot becomes the page's messages and the client's answers.
#include <gtest/gtest.h>

#include "web/pagestream.h"

namespace {

// Both members are added to by each write and never cleared here, so one Written gathers the
// results of a whole run of writes in order.
struct Written {
    std::vector<std::string> messages;
    std::string replies;
};

// Each string is a separate write to the same page. A case can therefore cut a telnet command or a
// character at any byte, and the page has to remember the unfinished part until the next write.
Written feed(PageStream& page, std::initializer_list<std::string> writes) {
    Written w;
    for (const std::string& bytes : writes) page.write(bytes, w.messages, w.replies);
    return w;
}

// The argument is already a quoted and escaped JSON string and goes in as it stands: passing
// "\"az\"" gives {"t":"text","s":"az"}.
std::string text(const std::string& json) {
    return "{\"t\":\"text\",\"s\":" + json + "}";
}

// Two GMCP subnegotiations, each opened by ff fa c9 and ended by ff f0. The literals are split
// after \xc9 because a hex escape takes in every hex digit that follows, and the C of "Core" is
// one.
const std::string helloAndSupports =
    "\xff\xfa\xc9"
    "Core.Hello {\"client\":\"Fenmarrow web chat\",\"version\":\"1\"}\xff\xf0"
    "\xff\xfa\xc9"
    "Core.Supports.Set [\"Char 1\",\"Room 1\",\"Comm.Channel 1\"]\xff\xf0";

TEST(PageStream, TelnetFromTheCoreBecomesMessagesAndAnswers) {
    struct Case {
        const char* what;
        // Copying this list copies no strings. They live as long as the cases array they are
        // written in, so a Case must not outlast it.
        std::initializer_list<std::string> writes;
        std::vector<std::string> messages;
        std::string replies;
    };
    // In the echo case the second ff fb 01 still tells the page to hide its input, but only the
    // first is answered, with ff fd 01. In the UTF-8 case the lone c3 is held back, so the first
    // write gives just "caf" and the next one starts with the whole character c3 a9. A byte that
    // cannot be UTF-8, such as e9 before "!", is taken as Latin-1 and becomes c3 a9.
    const Case cases[] = {
        {"plain text", {"Hello\r\n"}, {text("\"Hello\\r\\n\"")}, ""},
        {"colours pass as ANSI",
         {"\x1b[31mred\x1b[0m"},
         {text("\"\\u001b[31mred\\u001b[0m\"")},
         ""},
        {"quotes and backslashes", {"say \"a\\b\""}, {text("\"say \\\"a\\\\b\\\"\"")}, ""},
        {"a prompt marked by EOR",
         {"Enter your name: \xff\xef"},
         {text("\"Enter your name: \""), "{\"t\":\"prompt\"}"},
         ""},
        {"a prompt marked by GA", {"> \xff\xf9"}, {text("\"> \""), "{\"t\":\"prompt\"}"}, ""},
        {"echo off and on again, answered once each",
         {"\xff\xfb\x01", "Password: ", "\xff\xfb\x01", "\xff\xfc\x01"},
         {"{\"t\":\"echo\",\"on\":false}", text("\"Password: \""), "{\"t\":\"echo\",\"on\":false}",
          "{\"t\":\"echo\",\"on\":true}"},
         "\xff\xfd\x01\xff\xfe\x01"},
        {"EOR accepted", {"\xff\xfb\x19"}, {}, "\xff\xfd\x19"},
        {"GMCP accepted, with the client's hello",
         {"\xff\xfb\xc9"},
         {},
         "\xff\xfd\xc9" + helloAndSupports},
        {"compression refused", {"\xff\xfb\x56"}, {}, "\xff\xfe\x56"},
        {"requests to the client refused",
         {"\xff\xfd\x18\xff\xfd\x1f"},
         {},
         "\xff\xfc\x18\xff\xfc\x1f"},
        {"a GMCP message",
         {"\xff\xfa\xc9Room.Info {\"name\":\"Hall\",\"exits\":[\"Garden\"]}\xff\xf0"},
         {"{\"t\":\"gmcp\",\"p\":\"Room.Info\",\"d\":\"{\\\"name\\\":\\\"Hall\\\",\\\"exits\\\":["
          "\\\"Garden\\\"]}\"}"},
         ""},
        {"a GMCP message cut between writes",
         {"\xff\xfa\xc9Room.Remove", "Player \"Bob\"\xff", "\xf0"},
         {"{\"t\":\"gmcp\",\"p\":\"Room.RemovePlayer\",\"d\":\"\\\"Bob\\\"\"}"},
         ""},
        {"other subnegotiations dropped",
         {std::string("a\xff\xfa\x18\x00x\xff\xf0z", 9)},
         {text("\"az\"")},
         ""},
        {"UTF-8 cut between writes stays whole",
         {"caf\xc3", "\xa9 \xe2\x82", "\xac"},
         {text("\"caf\""), text("\"\xc3\xa9 \""), text("\"\xe2\x82\xac\"")},
         ""},
        {"8-bit text as Latin-1", {"caf\xe9!"}, {text("\"caf\xc3\xa9!\"")}, ""},
        {"a doubled IAC is the byte 255", {"x\xff\xffy"}, {text("\"x\xc3\xbfy\"")}, ""},
    };
    for (const Case& c : cases) {
        // A new page for each case, since the negotiated options and half-read sequences of one
        // case would change the answers of the next.
        PageStream page;
        const Written w = feed(page, c.writes);
        EXPECT_EQ(w.messages, c.messages) << c.what;
        EXPECT_EQ(w.replies, c.replies) << c.what;
    }
}

TEST(PageStream, AnEndlessSubnegotiationIsDroppedWithoutGrowing) {
    PageStream page;
    Written w;
    page.write("\xff\xfa\xc9Room.Info ", w.messages, w.replies);
    const std::string chunk(64 * 1024, 'x');
    // Eight chunks of 64 KiB put 512 KiB inside a single GMCP message that has not ended yet.
    for (int i = 0; i < 8; ++i) page.write(chunk, w.messages, w.replies);
    // The message is given up, but its end must still be recognised: no gmcp message comes out,
    // and the text behind it is shown. The literal is split because the "a" and "f" of "after"
    // would be read as part of \xf0.
    page.write("\xff\xf0"
               "after",
               w.messages, w.replies);
    EXPECT_EQ(w.messages, std::vector<std::string>{text("\"after\"")});
}

} // namespace
