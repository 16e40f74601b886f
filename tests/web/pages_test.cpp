// The pages of the web interface, built from the slot table and the user files.
#include <gtest/gtest.h>

#include "core/text.h"
#include "core/times.h"
#include "netlink/links.h"
#include "support/testserver.h"
#include "web/web.h"

namespace {

// The opening shared by the error, not-found and user pages; the name in it is the fixture's
// talker_name. The index, who and list pages open differently and spell out their own.
const std::string head = "<HTML><HEAD><TITLE> Testmarrow </TITLE></HEAD><BODY>";
const std::string notFound = head + "<H2>User not found</H2></BODY></HTML>";

TEST(WebPages, IndexLinksToTheOtherPagesAndTheTelnetPort) {
    TestServer t;
    // The telnet link ends in 2000, the fixture's main_port.
    EXPECT_EQ(indexPage(t.s),
              "<HTML><HEAD><TITLE> Testmarrow </TITLE></HEAD>\r\n<BODY><H3>Testmarrow Web "
              "Interface</H3><P>Testmarrow provides the following services: <BR><A "
              "HREF=\"/who\">Who</A><BR><A HREF=\"/examine\">Examine</A><BR><A "
              "HREF=\"/chat\">Chat in your browser</A><BR><A "
              "HREF=\"telnet://fenmarrow.test:2000\">Enter Testmarrow</A></P></BODY></HTML>");
    // The setting is read each time the page is built, so changing it on the running server is
    // enough to drop the chat link.
    featureState<WebSettings>(t.s).web_chat = false;
    EXPECT_EQ(indexPage(t.s).find("/chat"), std::string::npos);
    EXPECT_EQ(errorPage(t.s), head + "<H1> Error </H1><P>\r\n");
}

TEST(WebPages, WhoListsVisibleLoggedOnUsersInSlotOrder) {
    TestServer t;
    const std::string top = "<HTML><HEAD><TITLE> Testmarrow Who Port </TITLE></HEAD><BODY><H1> "
                            "Testmarrow Who Port</H1><P>\r\n";
    const std::string bottom = "<BR><A HREF=\"/\">Back</A></P></BODY></HTML>";
    EXPECT_EQ(whoPage(t.s), top + "No users online at the moment<BR>" + bottom);

    auto anna = t.login("anna");
    auto bert = t.login("bert");
    // Bert stays logged on and keeps his slot, so only the visible flag can keep him off the page.
    t.s.users[t.slotOf("Bert")].visible = false;
    auto carl = t.connect(); // still in the login dialogue
    // Only the name is typed, so the slot is in use but has not reached the logged-on stage.
    carl->type("carl");
    auto dora = t.login("dora");
    EXPECT_EQ(whoPage(t.s), top + "<A HREF=\"/&Anna\">Anna</A><BR>\r\n" +
                                "<A HREF=\"/&Dora\">Dora</A><BR>\r\n" + bottom);

    // With every logged-on user invisible, the page has to read exactly as if nobody were there.
    t.s.users[t.slotOf("Anna")].visible = false;
    t.s.users[t.slotOf("Dora")].visible = false;
    EXPECT_EQ(whoPage(t.s), top + "No users online at the moment<BR>" + bottom);
}

TEST(WebPages, UserListPutsAccountsFiveToARowInCodeOrder) {
    TestServer t;
    const std::string top = "<HTML><HEAD><TITLE> List of Users </TITLE></HEAD><BODY><P>";
    const std::string back = "<A HREF=\"/\">Back</A></P></BODY></HTML>";
    EXPECT_EQ(userListPage(t.s), top + "No userfiles were found on this system<BR>" + back);

    // Created out of order, so the sorted result cannot come from the order of creation. Six
    // accounts are one more than a row holds, which puts Zed alone in a second row.
    for (const char* name : {"zed", "amy", "eve", "bob", "dan", "cat"}) t.makeAccount(name, 1);
    // Files that are no account: a name with other characters than letters, a
    // name too short, another extension.
    writeTextFile(t.path("Users/bob2.D"), "desc = x");
    writeTextFile(t.path("Users/<i>x.D"), "desc = x");
    // Two letters are too few, while the three of "amy" are enough.
    writeTextFile(t.path("Users/ab.D"), "desc = x");
    writeTextFile(t.path("Users/notes.txt"), "x");
    // Builds one expected table cell; the name stands in both the link and its text, in the
    // spelling makeAccount stored ("amy" becomes "Amy").
    const auto cell = [](const char* name) {
        return "\r\n<TD WIDTH=\"20%\"><A HREF=\"/&" + std::string(name) + "\">" + name +
               "</A></TD>";
    };
    // The page is compared byte for byte, down to the double space in "user  accounts", so any
    // change of wording has to be made here too.
    EXPECT_EQ(userListPage(t.s),
              top +
                  "This is a list of all user  accounts that exist on Testmarrow. You will need "
                  "a table-capable browser to view this page. If your browser does not have the "
                  "ability to display tables then you should get one. Microsoft's Internet "
                  "Explorer and Netscape's Navigator are both good browsers.<BR><BR>This page was "
                  "designed for <I>Microsoft Internet Explorer 4.0</I><BR><BR><TABLE "
                  "BORDER=\"0\"Width=\"100%\"><TR>" +
                  cell("Amy") + cell("Bob") + cell("Cat") + cell("Dan") + cell("Eve") +
                  "</TR><TR>" + cell("Zed") + "</TABLE><BR>" + back);
}

// The operator's choice to publish where users come from and their addresses.
const char* const showEverything = "web_show_sites = yes\r\nweb_show_email = YES\r\n";

TEST(WebPages, StoredUserShowsHisFileAndNothingOfTheScratchSlot) {
    TestServer t(showEverything);
    // The login time is computed from local time, so the expected 15:07 holds in whatever time
    // zone the test runs. The total of 90061 seconds is 86400 + 3600 + 60 + 1, shown as 1 day, 1
    // hour, and 1 minute with the odd second dropped.
    writeTextFile(t.path("Users/bob.D"),
                  "password  = x\r\nlastlogin = " +
                      std::to_string(static_cast<long>(localSecondsOf(1999, 12, 19, 15, 7, 0))) +
                      "\r\nlastsite  = ~FRfar.example\r\ntotalTime = 90061\r\nwasonfor  = 7200\r\n"
                      "rank      = 4\r\nvisible   = 0\r\ngender    = Male\r\nage       = 0\r\n"
                      "email     = bob@example.org\r\nicq       = 12345\r\nlogins    = 7\r\n"
                      "enter_msg = strolls in\r\nexit_msg  = wanders off\r\narrested  = 0\r\n"
                      "muzzled   = -1\r\nexpires   = 0\r\nforward_email     = -1");
    // Two days and one hour after the stored login, which gives the "Which Was" row. It has to be
    // set after construction, because the constructor sets the clock to 2026.
    t.clock.set(localSecondsOf(1999, 12, 21, 16, 7, 0));
    // What an earlier borrower left in slot 0 must not show through a field the
    // file lacks (this file has no desc).
    t.s.users[0].desc = "leftover of someone else";
    // A stored record has Last Login, Which Was, Was On For and Last Site where a live one has On
    // For, Idle For, Room and Site. The flags show 0 as No and -1 as Yes, an age of 0 reads Unset,
    // and the missing desc falls back to "is new here".
    const std::string expected =
        head + "<H2>Bob's User Data</H3>"
               "<STRONG>Desc: </STRONG>is new here"
               "<BR><STRONG>Rank: </STRONG>Wizard"
               "<BR><STRONG>Total Login: </STRONG>1 day, 1 hour, and 1 minute\r\n"
               "<BR><STRONG>Last Login: </STRONG>Sunday 19th December 1999 at 15:07"
               "<BR><STRONG>Which Was: </STRONG>2 days and 1 hour ago"
               "<BR><STRONG>Was On For: </STRONG>2 hours"
               "<BR><STRONG>Enter Message: </STRONG>strolls in"
               "<BR><STRONG>Exit Message: </STRONG>wanders off"
               "<BR><STRONG>Last Site: </STRONG>far.example"
               "<BR><STRONG>Email: </STRONG><a "
               "href=\"mailto:bob@example.org\">bob@example.org</a>"
               "<BR><STRONG>ICQ: </STRONG>12345"
               "<BR><STRONG>Logins: </STRONG>7"
               "<BR><STRONG>Gender: </STRONG>Male"
               "<BR><STRONG>Age: </STRONG>Unset"
               "<BR><STRONG>Arrested: </STRONG>No"
               "<BR><STRONG>Visible: </STRONG>No"
               "<BR><STRONG>Muzzled: </STRONG>Yes"
               "<BR><STRONG>Expires: </STRONG>No"
               "<BR><STRONG>Email Fwd: </STRONG>Yes"
               "<BR>";
    EXPECT_EQ(userPage(t.s, "bob"), expected);
    // The name is matched without regard to case, and building the page once must not change what
    // the next call shows.
    EXPECT_EQ(userPage(t.s, "BOB"), expected);
}

TEST(WebPages, LoggedOnUserShowsHisLiveRecordEscaped) {
    TestServer t(showEverything);
    auto anna = t.login("anna");
    // The values below are set in the slot alone and never saved, so they can reach the page only
    // if it reads the live record instead of the user file.
    UserSlot& u = t.s.users[t.slotOf("Anna")];
    u.desc = "~FRsays <b>hi</b> & \"bye\" <script>alert('x')</script>";
    // Total and current times are in seconds, 3600 giving 1 hour and 120 giving 2 minutes, whereas
    // idle counts minutes, so 3 is shown as 3 minutes.
    u.totaltime = 3600;
    u.wasonfor = 120;
    u.idle = 3;
    u.age = "31";
    u.gender = "<i>Female</i>";
    // The quote would end the href attribute and add a handler of its own, so the address must be
    // escaped inside the attribute as well as in the visible text.
    u.email = "a@b.c\" onmouseover=\"alert(1)";
    // The ~FR code is taken out of the description while its markup is kept as escaped text.
    // Unlike the stored page, this one has no <BR> after the last row.
    EXPECT_EQ(userPage(t.s, "anna"),
              head + "<H2>Anna's User Data</H3>"
                     "<STRONG>Desc: </STRONG>says &lt;b&gt;hi&lt;/b&gt; &amp; &quot;bye&quot; "
                     "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"
                     "<BR><STRONG>Rank: </STRONG>Newbie"
                     "<BR><STRONG>Total Login: </STRONG>1 hour"
                     "<BR><STRONG>On For: </STRONG>2 minutes"
                     "<BR><STRONG>Idle For: </STRONG>3 minutes"
                     "<BR><STRONG>Room: </STRONG>Lobby"
                     "<BR><STRONG>Enter Message: </STRONG>enters from the"
                     "<BR><STRONG>Exit Message: </STRONG>goes off to the"
                     "<BR><STRONG>Site: </STRONG>127.0.0.1"
                     "<BR><STRONG>Email: </STRONG><a href=\"mailto:a@b.c&quot; "
                     "onmouseover=&quot;alert(1)\">a@b.c&quot; onmouseover=&quot;alert(1)</a>"
                     "<BR><STRONG>ICQ: </STRONG>Unset"
                     "<BR><STRONG>Logins: </STRONG>1"
                     "<BR><STRONG>Gender: </STRONG>&lt;i&gt;Female&lt;/i&gt;"
                     "<BR><STRONG>Age: </STRONG>31"
                     "<BR><STRONG>Arrested: </STRONG>No"
                     "<BR><STRONG>Visible: </STRONG>Yes"
                     "<BR><STRONG>Muzzled: </STRONG>No"
                     "<BR><STRONG>Expires: </STRONG>Yes"
                     "<BR><STRONG>Email Fwd: </STRONG>No");

    // "Unset" is a marker and not an address, so it must appear as bare text.
    u.email = "Unset";
    EXPECT_NE(userPage(t.s, "anna").find("<STRONG>Email: </STRONG>Unset<BR><STRONG>ICQ: "),
              std::string::npos)
        << "no mail link to an address never set";

    // The page finds a link by its number, so a record with the made-up socket 77 is enough and no
    // connection is opened. The row shows the link's name, Elsewhere, and not its room, Bar.
    netlinks(t.s).push_back(linkRecord("Elsewhere", "Bar", linkOperational, 77));
    awaySlot(t.s, t.slotOf("Anna")).link = 77;
    EXPECT_NE(userPage(t.s, "Anna")
                  .find("Room: </STRONG>Lobby<BR><STRONG>At Netlink: </STRONG>Elsewhere<BR>"
                        "<STRONG>Enter Message: "),
              std::string::npos);
    // Ends the visit elsewhere before the opposite case is set up, so that the From Netlink row is
    // tested by itself.
    awaySlot(t.s, t.slotOf("Anna")).link = -1;
    u.remote = true;
    u.homeLink = 77;
    EXPECT_NE(userPage(t.s, "Anna")
                  .find("Room: </STRONG>Lobby<BR><STRONG>From Netlink: </STRONG>Elsewhere<BR>"
                        "<STRONG>Enter Message: "),
              std::string::npos);
    // Makes the user a local one again before the server is torn down.
    u.remote = false;
    u.homeLink = 0;
}

TEST(WebPages, SitesAndAddressesStayPrivateUnlessTheOperatorPublishesThem) {
    struct Case {
        const char* settings;
        bool sites, email;
    };
    // Both settings are off unless given, each works without the other, and "yes", "YES" and "on"
    // all switch one on.
    const Case cases[] = {
        {"", false, false},
        {"web_show_sites = no\r\nweb_show_email = no\r\n", false, false},
        {"web_show_sites = yes\r\n", true, false},
        {"web_show_email = on\r\n", false, true},
        {showEverything, true, true},
    };
    for (const Case& k : cases) {
        // The settings go into the fixture file before the start, so each case needs a server of
        // its own.
        TestServer t(k.settings);
        // With no exit message in the file the default "goes off to the" is shown, which the
        // checks on neighbouring rows below rely on.
        writeTextFile(t.path("Users/bob.D"), "password  = x\r\nlastsite  = far.example\r\n"
                                             "email     = bob@example.org\r\n");
        auto anna = t.login("anna");
        t.s.users[t.slotOf("Anna")].email = "anna@example.org";
        const std::string stored = userPage(t.s, "bob");
        const std::string live = userPage(t.s, "anna");
        // "Site: " is also part of "Last Site: ", so the same search covers the stored and the
        // live page.
        EXPECT_EQ(stored.find("Site: ") != std::string::npos, k.sites) << k.settings;
        EXPECT_EQ(stored.find("far.example") != std::string::npos, k.sites) << k.settings;
        EXPECT_EQ(live.find("Site: ") != std::string::npos, k.sites) << k.settings;
        EXPECT_EQ(live.find("127.0.0.1") != std::string::npos, k.sites) << k.settings;
        EXPECT_EQ(stored.find("bob@example.org") != std::string::npos, k.email) << k.settings;
        EXPECT_EQ(live.find("anna@example.org") != std::string::npos, k.email) << k.settings;
        if (!k.sites) {
            // The Site row is left out whole.
            EXPECT_NE(stored.find("goes off to the<BR><STRONG>Email: "), std::string::npos)
                << stored;
            EXPECT_NE(live.find("goes off to the<BR><STRONG>Email: "), std::string::npos) << live;
        }
        // The Email row stays and says Hidden, whereas the Site row disappears.
        if (!k.email) {
            EXPECT_NE(stored.find("<STRONG>Email: </STRONG>Hidden<BR><STRONG>ICQ: "),
                      std::string::npos)
                << stored;
            EXPECT_NE(live.find("<STRONG>Email: </STRONG>Hidden<BR><STRONG>ICQ: "),
                      std::string::npos)
                << live;
        }
    }
}

TEST(WebPages, NamesThatNameNoAccount) {
    TestServer t;
    t.makeAccount("abcdefghijk", 1);  // 11 letters: shown
    t.makeAccount("abcdefghijkl", 1); // 12 letters: beyond the page's limit
    writeTextFile(t.path("Users/bob2.D"), "desc = not an account");
    auto zed = t.connect(); // has typed a new name, has no file yet
    zed->type("zed");
    // Makes sure of the precondition: the slot already bears the name, so a lookup by name alone,
    // without the login stage, would wrongly find a user for "zed" below.
    EXPECT_EQ(t.s.users[1].name, "Zed");

    EXPECT_NE(userPage(t.s, "abcdefghijk").find("Abcdefghijk's User Data"), std::string::npos);
    // This account does exist, yet a name over the limit gets the general error page and not "User
    // not found".
    EXPECT_EQ(userPage(t.s, "abcdefghijkl"), errorPage(t.s));
    // These all count as unknown users. For "bob2" a file is present, so it is the digit in the
    // name that rules it out; "zed" has a slot but is neither logged on nor stored.
    for (const char* name : {"nobody", "bob2", "bob/", "../bob", "b%6Fb", "", "zed"})
        EXPECT_EQ(userPage(t.s, name), notFound) << name;
}

TEST(WebPages, EscapingCoversMarkupAndQuotes) {
    EXPECT_EQ(htmlEscape("plain text"), "plain text");
    // Each character is replaced once: the & that begins &lt; is not escaped again, or the result
    // would hold &amp;lt;.
    EXPECT_EQ(htmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

} // namespace
