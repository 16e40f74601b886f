/*
 * Collects per-minute counts of talker and web traffic in four rings of 120 samples and turns the
 * selected ring into figures for a chart. closeGraphMinute writes all four series at one shared
 * cursor that runs downwards, so the newest sample sits one slot above it. loadGrapher copies a
 * series into graphWorking and graphFigures reads that copy, so a series has to be loaded before
 * its figures mean anything.
 */
#include "console/grapher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/server.h"
#include "web/web.h"

namespace {

int sample(long count) {
    // Held to the signed 16-bit range: 40000 lines in one minute are stored as 32767.
    return static_cast<int>(std::clamp<long>(count, -32768, 32767));
}

} // namespace

GraphState::GraphState() {
    resetGraph(*this);
}

GraphState& graphState(Server& s) {
    return featureState<GraphState>(s);
}

const char* seriesCaption(int series) {
    static const char* const captions[] = {"", "User Activity", "User Logins", "HTTP Connections",
                                           "HTTP Requests"};
    return series >= 1 && series <= 4 ? captions[series] : "";
}

void resetGraph(GraphState& g) {
    for (auto& samples : g.series) samples.fill(-1);
    g.graphWorking.fill(-1);
    g.graphCursor = graphSamples;
}

void closeGraphMinute(Server& s) {
    GraphState& g = graphState(s);
    WebState& web = webState(s);
    const int counts[5] = {0, sample(s.linesReceived), sample(s.loginsCounted), web.httpConnections,
                           web.httpRequests};
    for (int k = 1; k <= 4; ++k) g.series[k][g.graphCursor] = counts[k];
    // The cursor steps 120, 119, down to 1 and then wraps to 120, where the oldest samples are
    // overwritten.
    g.graphCursor = g.graphCursor > 1 ? g.graphCursor - 1 : graphSamples;
    s.linesReceived = 0;
    s.loginsCounted = 0;
    web.httpConnections = 0;
    web.httpRequests = 0;
    if (g.graphShown && g.graphSeries >= 1) g.graphWorking = g.series[g.graphSeries];
}

void loadGrapher(GraphState& g, int series) {
    g.graphSeries = series >= 1 && series <= 4 ? series : userActivity;
    g.graphWorking = g.series[g.graphSeries];
    g.graphShown = true;
    g.paintEnabled = true;
}

GraphFigures graphFigures(GraphState& g) {
    GraphFigures f;
    if (g.graphCursor < 1) g.graphCursor = 1;
    const auto& w = g.graphWorking;
    for (int i = 1; i <= graphSamples; ++i) f.peak = std::max(f.peak, w[i]);
    f.top = f.peak < 12 || f.peak + 1 > 32767 ? 13 : f.peak + 1;
    // Integer division rounds each label down: a top of 25 gives 0, 2, 4, 6 and so on up to 25.
    for (int i = 0; i <= 12; ++i) f.sides[i] = f.top * i / 12;

    // Oldest first: from the cursor down to 1, then from 120 down to the cursor.
    std::vector<int> order;
    for (int i = g.graphCursor; i >= 1; --i) order.push_back(i);
    for (int i = graphSamples; i >= g.graphCursor; --i) order.push_back(i);
    int previous = 0, valid = 0, zeros = 0, run = 0;
    for (std::size_t n = 1; n <= order.size(); ++n) {
        const int v = w[order[n - 1]];
        // y is measured down from the top, so a larger sample gives a smaller y. Each segment
        // starts at the height where the one before it ended.
        f.lines.push_back({n - 0.5, double(f.top - previous), n + 0.5, double(f.top - v)});
        previous = v;
        if (v != -1) ++valid;
        if (v == 0) {
            ++zeros;
            ++run;
            ++f.lastIdle;
            f.longestIdle = std::max(f.longestIdle, run);
        } else {
            run = 0;
            if (v > 0) f.lastIdle = 0;
        }
        if (v != 0 && v != -1) f.active = true;
    }
    // The cursor has already moved on, so the newest sample is one slot above it, or slot 1 just
    // after a wrap to 120.
    const int latest = g.graphCursor == graphSamples ? w[1] : w[g.graphCursor + 1];
    f.activity = latest == -1 ? 0 : latest;
    // Share of taken samples that were not zero: 3 zeros among 8 give 100 - 37 = 63.
    f.actPercent =
        valid != 0 && zeros != valid ? 100 - static_cast<int>(double(zeros) / valid * 100) : 0;
    return f;
}

// The runtime's number-to-text conversion gives positive numbers a leading space.
std::string heartbeatLabel(int heartbeatMs) {
    const std::string text = " " + std::to_string(heartbeatMs / 1000);
    return text == " 0" ? " < 1" : text;
}

std::string timespanLabel(int heartbeatMs) {
    const double hours = 120.0 / 60.0 * (heartbeatMs / 60000.0);
    char digits[32];
    std::snprintf(digits, sizeof digits, hours == std::floor(hours) ? "%.0f" : "%.2f", hours);
    // "###" and "###.##": no leading zero, no trailing zeros after the point.
    std::string number = digits;
    // Only a number with a point loses its zeros, or "20" would become "2". A 15-second heartbeat
    // gives 0.5 hours: "0.50", then "0.5", then ".5".
    if (number.find('.') != std::string::npos)
        while (number.back() == '0') number.pop_back();
    if (number.rfind("0", 0) == 0) number.erase(0, 1);
    return "Chart covers the past " + number + " hour" + (hours > 1 ? "s" : "");
}
