// The DozuVodov chart panel: the selected series as a line chart, with its
// scale and figures.
#pragma once

#include <QWidget>
#include <array>

struct GraphState;
class QLabel;

class GraphWidget : public QWidget {
public:
    GraphWidget(GraphState& graph, QWidget* parent = nullptr);
    // Copies the figures into the labels and repaints; heartbeatMs names the span.
    void reload(int heartbeatMs);
    QLabel* label(const char* name) const;

private:
    class Chart;
    GraphState& graph;
    Chart* chart;
    std::array<QLabel*, 13> sides{};
};
