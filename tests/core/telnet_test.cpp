// The telnet reader and the option negotiation, byte by byte.
#include <gtest/gtest.h>

#include "core/telnet.h"

namespace {

using namespace telnet;

// Takes numbers because telnet bytes run up to 255 and include 0. Appending one char at a time
// keeps a zero byte, where building from a C string would stop at it.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Everything the session would send back for these bytes.
std::string answers(TelnetSession& t, const std::string& in) {
    // The event list is new on each call but the session is the caller's, so an empty result for a
    // repeated request comes from what the session remembers.
    std::vector<TelnetEvent> events;
    readTelnet(t, in, events);
    std::string out;
    for (const TelnetEvent& e : events)
        if (e.kind == TelnetEvent::send) out += e.bytes;
    return out;
}

// Joins the text events alone, so a test can compare the readable text however many events it
// arrived in.
std::string textOf(const std::vector<TelnetEvent>& events) {
    std::string out;
    for (const TelnetEvent& e : events)
        if (e.kind == TelnetEvent::text) out += e.bytes;
    return out;
}

TEST(TelnetNegotiation, EachRequestIsAnsweredOnceAndNoAnswerIsAnswered) {
    struct Step {
        std::string in, out;
    };
    struct Case {
        const char* what;
        bool opened; // our opening requests went out first
        std::vector<Step> steps;
    };
    // The steps of a case build on each other. With nothing sent first, DO 99 is a request and
    // gets WONT 99; the same DO again changes nothing and gets silence. With opened set, our
    // offers are already out, so DO EOR is the client's answer and needs no reply. A later WONT
    // TTYPE, after WILL TTYPE, is a real change and gets DONT. TIMING-MARK is the exception that
    // is answered each time, as it marks a moment and not a lasting state.
    const Case cases[] = {
        {"an unknown option asked of us is refused once",
         false,
         {{bytes({iac, do_, 99}), bytes({iac, wont, 99})}, {bytes({iac, do_, 99}), ""}}},
        {"an unknown option offered is refused once",
         false,
         {{bytes({iac, will, 99}), bytes({iac, dont, 99})}, {bytes({iac, will, 99}), ""}}},
        {"the refusals of a refusal are not answered",
         false,
         {{bytes({iac, wont, 99}), ""}, {bytes({iac, dont, 99}), ""}}},
        {"a request we agree to is answered, its repeat is not",
         false,
         {{bytes({iac, do_, binary}), bytes({iac, will, binary})},
          {bytes({iac, do_, binary}), ""},
          {bytes({iac, dont, binary}), bytes({iac, wont, binary})},
          {bytes({iac, dont, binary}), ""}}},
        {"answers to our offers are not answered",
         true,
         {{bytes({iac, do_, eor}), ""},
          {bytes({iac, will, naws}), ""},
          {bytes({iac, dont, mccp2}), ""},
          {bytes({iac, wont, ttype}), ""},
          {bytes({iac, do_, eor}), ""}}},
        {"a client that answers every message with its opposite gets no loop",
         true,
         {{bytes({iac, dont, eor}), ""},
          {bytes({iac, will, ttype}), ""},
          {bytes({iac, wont, ttype}), bytes({iac, dont, ttype})},
          {bytes({iac, dont, ttype}), ""}}},
        {"ECHO is ours to offer, never to be asked for",
         false,
         {{bytes({iac, do_, echo}), bytes({iac, wont, echo})}, {bytes({iac, do_, echo}), ""}}},
        {"every TIMING-MARK is answered",
         false,
         {{bytes({iac, do_, timingMark}), bytes({iac, will, timingMark})},
          {bytes({iac, do_, timingMark}), bytes({iac, will, timingMark})},
          {bytes({iac, will, timingMark}), bytes({iac, dont, timingMark})}}},
        {"NAWS and TTYPE offered by the client are taken",
         false,
         {{bytes({iac, will, naws}), bytes({iac, do_, naws})},
          {bytes({iac, will, ttype}), bytes({iac, do_, ttype})}}},
    };
    for (const Case& k : cases) {
        TelnetSession t;
        std::vector<TelnetEvent> opening;
        // Runs before the steps so that the session has requests outstanding; its own output goes
        // to a separate list and stays out of the comparison.
        if (k.opened) openingRequests(t, opening);
        // One session serves all steps of a case, so their order matters.
        for (const Step& step : k.steps) EXPECT_EQ(answers(t, step.in), step.out) << k.what;
    }
}

TEST(TelnetNegotiation, OurOffersOpenTheConnectionEndOfRecordFirst) {
    TelnetSession t;
    std::vector<TelnetEvent> events;
    openingRequests(t, events);
    std::string sent;
    for (const TelnetEvent& e : events) sent += e.bytes;
    // Three bytes make one request, so this checks just the first one sent.
    EXPECT_EQ(sent.substr(0, 3), bytes({iac, will, eor}));
    // Beyond the first, only the presence of each request is checked, not its place.
    for (const std::string& request :
         {bytes({iac, will, binary}), bytes({iac, do_, binary}), bytes({iac, do_, ttype}),
          bytes({iac, do_, naws}), bytes({iac, will, charset}), bytes({iac, will, mssp}),
          bytes({iac, will, mccp2}), bytes({iac, will, gmcp})})
        EXPECT_NE(sent.find(request), std::string::npos);
    // Having offered is not enough: the option is on for our side only when the client's DO
    // arrives.
    EXPECT_FALSE(telnetEnabled(t, eor, true)) << "on only once the client agrees";
    answers(t, bytes({iac, do_, eor}));
    EXPECT_TRUE(telnetEnabled(t, eor, true));
}

// RFC 1143's queue: a change of mind while an answer is awaited waits for it.
TEST(TelnetNegotiation, AChangeOfMindWaitsForTheAnswer) {
    TelnetSession t;
    std::vector<TelnetEvent> events;
    // The first call sends WILL ECHO and waits. The next three only change the wish that is kept
    // for later, to off, on and off again, so the four calls leave a single event.
    askOption(t, echo, true, true, events);
    askOption(t, echo, true, false, events);
    askOption(t, echo, true, true, events); // back to the first wish: nothing more to say
    askOption(t, echo, true, false, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, bytes({iac, will, echo}));
    // The DO settles the first request, and only then does the waiting wish go out as WONT. The
    // client's DONT answers that and gets no reply.
    EXPECT_EQ(answers(t, bytes({iac, do_, echo})), bytes({iac, wont, echo}));
    EXPECT_EQ(answers(t, bytes({iac, dont, echo})), "");
    EXPECT_FALSE(telnetEnabled(t, echo, true));
    events.clear();
    askOption(t, echo, true, false, events);
    EXPECT_TRUE(events.empty()) << "already off";
}

TEST(TelnetNegotiation, ASwitchOffIsReportedBeforeItsAnswerGoesOut) {
    TelnetSession t;
    std::vector<TelnetEvent> events;
    openingRequests(t, events);
    // Drops the opening requests, so that the counts below cover only what reading produces.
    events.clear();
    // DO answers our earlier offer, so it brings "enabled" and nothing to send. DONT then brings
    // "disabled" ahead of WONT: a caller that handles the events in order has switched the option
    // off before the answer leaves.
    readTelnet(t, bytes({iac, do_, mccp2, iac, dont, mccp2}), events);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, TelnetEvent::enabled);
    EXPECT_EQ(events[1].kind, TelnetEvent::disabled);
    EXPECT_EQ(events[2].kind, TelnetEvent::send);
    EXPECT_EQ(events[2].bytes, bytes({iac, wont, mccp2}));
}

TEST(TelnetReader, TextCommandsAndSubnegotiationsInOrder) {
    TelnetSession t;
    std::vector<TelnetEvent> events;
    // Split anywhere, even inside a sequence, the reader carries on.
    const std::string stream = "ab" + bytes({iac, ip, iac, iac}) + "c" +
                               bytes({iac, sb, naws, 0, 80, 0, iac, iac, iac, se}) + "d" +
                               bytes({iac, nop, iac, ayt});
    // "a" and "b" arrive in separate calls, yet one event "ab" is expected, so the reader must add
    // to the text event at the end of the list when nothing came between.
    for (char c : stream) readTelnet(t, std::string(1, c), events);
    // Kind and bytes are compared as a list; the codes are checked one by one afterwards, for the
    // events that carry one.
    std::vector<std::pair<TelnetEvent::Kind, std::string>> got;
    for (const TelnetEvent& e : events) got.emplace_back(e.kind, e.bytes);
    // The doubled IAC stands for a byte 255, which is no text.
    const std::vector<std::pair<TelnetEvent::Kind, std::string>> expected = {
        {TelnetEvent::text, "ab"}, {TelnetEvent::command, ""},
        {TelnetEvent::text, "c"},  {TelnetEvent::subneg, bytes({0, 80, 0, iac})},
        {TelnetEvent::text, "d"},  {TelnetEvent::command, ""},
        {TelnetEvent::command, ""}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(events[1].code, ip);
    EXPECT_EQ(events[3].code, naws);
    EXPECT_EQ(events[5].code, nop);
    EXPECT_EQ(events[6].code, ayt);
}

TEST(TelnetReader, AnOverlongSubnegotiationIsDroppedWithTheRestOfItsSequence) {
    TelnetSession t;
    std::vector<TelnetEvent> events;
    readTelnet(t, bytes({iac, sb, gmcp}), events);
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 64; ++i) readTelnet(t, chunk, events); // 256 KiB, never held
    // Capacity is checked because a buffer that had grown and then been cleared would show size 0
    // and still hold its memory.
    EXPECT_LT(t.sub.capacity(), 64u) << "the dropped part is not held";
    // IAC SE ends the dropped sequence, and the reader must be back in plain text straight after
    // it.
    readTelnet(t, bytes({iac, se}) + "after", events);
    EXPECT_EQ(textOf(events), "after");
    for (const TelnetEvent& e : events) EXPECT_NE(e.kind, TelnetEvent::subneg);

    // One of exactly the limit is kept.
    events.clear();
    readTelnet(
        t, bytes({iac, sb, gmcp}) + std::string(subnegotiationLimit - 1, 'y') + bytes({iac, se}),
        events);
    ASSERT_EQ(events.size(), 1u);
    // The option byte counts towards the limit but is not part of the event's bytes: gmcp plus
    // limit - 1 times 'y' fills the limit exactly, and limit - 1 bytes come out.
    EXPECT_EQ(events[0].bytes.size(), subnegotiationLimit - 1);
}

TEST(TelnetReader, ASubnegotiationCutShortByACommandIsDroppedAndTheCommandKept) {
    TelnetSession t;
    std::vector<TelnetEvent> events;
    // Inside a subnegotiation an IAC should be followed by SE or another IAC. DO breaks it off:
    // the bytes 0 and 80 vanish, DO 99 gets its usual WONT 99, and "x" is text again.
    readTelnet(t, bytes({iac, sb, naws, 0, 80, iac, do_, 99}) + "x", events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, bytes({iac, wont, 99}));
    EXPECT_EQ(events[1].bytes, "x");
}

} // namespace
