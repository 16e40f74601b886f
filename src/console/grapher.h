// DozuVodov, the activity grapher: four series of 120 one-minute samples and
// the figures of the chart drawn from the selected one.
#pragma once

#include <array>
#include <string>
#include <vector>

struct Server;

constexpr int graphSamples = 120;

enum GraphSeries : int { noSeries = 0, userActivity = 1, userLogins, httpConnects, httpHits };

struct GraphState {
    GraphState(); // every sample "not taken yet"
    // [series 1..4][slot 1..120]; -1 is a sample not taken yet.
    std::array<std::array<int, graphSamples + 1>, 5> series{};
    int graphCursor = graphSamples;
    int graphSeries = noSeries;
    bool graphShown = false;
    bool paintEnabled = false;
    std::array<int, graphSamples + 1> graphWorking{};
};

GraphState& graphState(Server& s);
const char* seriesCaption(int series);

// Every sample back to "not taken", the cursor at the newest end.
void resetGraph(GraphState& g);
// The heartbeat's step: the minute's counters become the samples at the cursor.
void closeGraphMinute(Server& s);
// Selects a series (0 picks the first) and copies it for drawing.
void loadGrapher(GraphState& g, int series);

// What the chart shows of graphWorking.
struct GraphFigures {
    int peak = 0;
    int top = 13;                             // the vertical scale's top
    std::array<int, 13> sides{};              // axis labels, bottom to top
    std::vector<std::array<double, 4>> lines; // x1, y1, x2, y2 on a 0..121 by 0..top scale
    int longestIdle = 0, lastIdle = 0;
    int activity = 0;
    int actPercent = 0;
    bool active = false;
};
GraphFigures graphFigures(GraphState& g);

// The chart's captions for a heartbeat interval in milliseconds.
std::string heartbeatLabel(int heartbeatMs);
std::string timespanLabel(int heartbeatMs);
