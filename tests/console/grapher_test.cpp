// DozuVodov: the minute counters become samples, and the chart's figures.
#include <gtest/gtest.h>

#include <vector>

#include "console/grapher.h"
#include "core/heartbeat.h"
#include "support/testserver.h"
#include "web/web.h"

namespace {

// Stores the samples as a running server would, oldest first, into series 1. The cursor starts at
// slot 120, moves down and wraps from 1 back to 120; slot 0 is not used. {12, 0, 3} fills slots
// 120, 119 and 118.
GraphFigures figuresOf(const std::vector<int>& newestLast) {
    GraphState g;
    for (std::size_t i = 0; i < newestLast.size(); ++i) {
        g.series[1][g.graphCursor] = newestLast[i];
        g.graphCursor = g.graphCursor > 1 ? g.graphCursor - 1 : graphSamples;
    }
    loadGrapher(g, 1);
    return graphFigures(g);
}

TEST(Grapher, BeforeTheFirstMinuteNothingIsDrawnButTheScale) {
    GraphState g;
    loadGrapher(g, 0);
    EXPECT_EQ(g.graphSeries, userActivity);
    const GraphFigures f = graphFigures(g);
    EXPECT_EQ(f.peak, 0);
    EXPECT_EQ(f.top, 13);
    // The scale goes up in ones, but its last mark is the top itself, so it jumps from 11 to 13.
    EXPECT_EQ(f.sides, (std::array<int, 13>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13}));
    EXPECT_EQ(f.activity, 0);
    EXPECT_EQ(f.actPercent, 0);
    EXPECT_FALSE(f.active);
    EXPECT_EQ(f.lines.size(), 121u);
}

TEST(Grapher, FiguresOfASeries) {
    struct Case {
        const char* label;
        std::vector<int> samples; // oldest first
        int peak, top, longest, last, activity, percent;
        bool active;
    };
    // The percentage is the rounded share of samples above zero: 2 of 3 gives 67, 2 of 7 gives 29.
    // The current activity may be 0 while the series still counts as active.
    const std::vector<Case> cases = {
        {"ten idle minutes", std::vector<int>(10, 0), 0, 13, 10, 10, 0, 0, false},
        {"peak twelve", {12, 0, 3}, 12, 13, 1, 0, 3, 67, true},
        {"peak twenty-four", {24, 0, 0, 5, 0}, 24, 25, 2, 1, 0, 40, true},
        {"idle since the last activity", {1, 0, 0, 0, 2, 0, 0}, 2, 13, 3, 2, 0, 29, true},
    };
    for (const Case& c : cases) {
        const GraphFigures f = figuresOf(c.samples);
        EXPECT_EQ(f.peak, c.peak) << c.label;
        EXPECT_EQ(f.top, c.top) << c.label;
        EXPECT_EQ(f.longestIdle, c.longest) << c.label;
        EXPECT_EQ(f.lastIdle, c.last) << c.label;
        EXPECT_EQ(f.activity, c.activity) << c.label;
        EXPECT_EQ(f.actPercent, c.percent) << c.label;
        EXPECT_EQ(f.active, c.active) << c.label;
    }
    EXPECT_EQ(figuresOf({24}).sides,
              (std::array<int, 13>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 25}));
}

// The newest sample is in the slot just above the cursor, and in slot 1 when the cursor is at 120.
TEST(Grapher, TheCursorWrapsAndTheNewestSampleFollowsIt) {
    std::vector<int> samples(120, 1);
    samples.back() = 7; // written at slot 1; the cursor is back at 120
    GraphFigures f = figuresOf(samples);
    EXPECT_EQ(f.activity, 7);
    samples.push_back(9); // overwrites slot 120, the oldest
    f = figuresOf(samples);
    EXPECT_EQ(f.activity, 9);
    EXPECT_EQ(f.peak, 9);
}

// Each beat writes at the cursor, moves it down one and sets the counters back.
TEST(Grapher, EachHeartbeatMovesTheFourCountersIntoTheSeries) {
    TestServer t;
    auto alice = t.login("alice");
    heartbeat(t.s);
    const GraphState& g = graphState(t.s);
    EXPECT_EQ(g.graphCursor, graphSamples - 1);
    EXPECT_EQ(g.series[userLogins][graphSamples], 1);
    EXPECT_GE(g.series[userActivity][graphSamples], 2); // the login dialogue's lines

    alice->type("hello");
    alice->type("again");
    webState(t.s).httpRequests = 4;
    webState(t.s).httpConnections = 2;
    heartbeat(t.s);
    const int minute = graphSamples - 1;
    EXPECT_EQ(g.series[userActivity][minute], 2);
    EXPECT_EQ(g.series[userLogins][minute], 0);
    EXPECT_EQ(g.series[httpConnects][minute], 2);
    EXPECT_EQ(g.series[httpHits][minute], 4);
    heartbeat(t.s);
    // Nothing happened since the last beat, so a counter that was not reset would show its old
    // value here.
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(g.series[k][minute - 1], 0) << k;
    // A slot not yet written holds -1, which tells it from an idle minute.
    EXPECT_EQ(g.series[1][1], -1);
}

// The chart spans 120 beats: at 45000 milliseconds that is 5400 seconds, or 1.5 hours. At 250 it
// is 30 seconds, shown as .01 hour.
TEST(Grapher, CaptionsOfTheHeartbeat) {
    EXPECT_EQ(heartbeatLabel(60000), " 60");
    EXPECT_EQ(heartbeatLabel(250), " < 1");
    EXPECT_EQ(timespanLabel(60000), "Chart covers the past 2 hours");
    EXPECT_EQ(timespanLabel(30000), "Chart covers the past 1 hour");
    EXPECT_EQ(timespanLabel(45000), "Chart covers the past 1.5 hours");
    EXPECT_EQ(timespanLabel(250), "Chart covers the past .01 hour");
}

} // namespace
