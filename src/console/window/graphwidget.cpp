/*
 * Shows the chosen series as a red line chart with a scale at its left and a block of figures
 * beneath. The constructor lays out labels under fixed object names, and reload finds them again
 * by those names. On each reload the figures are computed once from the shared graph state,
 * written into the labels and left in the inner chart widget, whose paintEvent draws from that
 * copy.
 */
#include "console/window/graphwidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "console/grapher.h"

class GraphWidget::Chart : public QWidget {
public:
    Chart(GraphState& graph, QWidget* parent) : QWidget(parent), graph(graph) {
        setObjectName("g");
        setMinimumSize(360, 200);
    }
    GraphFigures figures;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        // The white background stays empty while painting is off or no series is chosen.
        if (!graph.paintEnabled || graph.graphSeries == noSeries) return;
        // The figures come in units of their own, 121 across and figures.top down; at the minimum
        // width of 360 one unit is about 2.98 pixels. Nothing is flipped here, so their y already
        // counts from the top edge.
        const double sx = width() / 121.0, sy = height() / double(figures.top);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::red, 1.5));
        for (const auto& l : figures.lines)
            p.drawLine(QPointF(l[0] * sx, l[1] * sy), QPointF(l[2] * sx, l[3] * sy));
        if (!figures.active) {
            p.setPen(Qt::black);
            p.drawText(4, fontMetrics().ascent() + 2, "No Activity");
        }
    }

private:
    GraphState& graph;
};

namespace {

QLabel* named(QWidget* parent, const char* name, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

GraphWidget::GraphWidget(GraphState& graph, QWidget* parent)
    : QWidget(parent), graph(graph), chart(new Chart(graph, this)) {
    setObjectName("action_frm");
    auto* grid = new QGridLayout(this);
    grid->addWidget(named(this, "graphing"), 0, 0, 1, 3);
    auto* axis = new QVBoxLayout;
    // Runs from the top down: sides[12] heads the axis and sides[0] ends it. All thirteen share
    // one object name, so they are reached through the array, not through label().
    for (int i = 12; i >= 0; --i) {
        sides[i] = named(this, "side", "0");
        sides[i]->setAlignment(Qt::AlignRight);
        axis->addWidget(sides[i]);
    }
    grid->addLayout(axis, 1, 0);
    grid->addWidget(chart, 1, 1, 1, 2);
    auto* figures = new QGridLayout;
    const char* names[] = {"peak", "idle", "lastidle", "actstat", "actper", "heartbeat"};
    const char* captions[] = {"Peak",     "Longest Idle", "Last Idle",
                              "Activity", "Act %",        "Heartbeat"};
    for (int i = 0; i < 6; ++i) {
        // Three pairs to a row: i = 4, "actper", lands in row 1 with its caption in column 2 and
        // its value in column 3. Both arrays must keep the same order.
        figures->addWidget(new QLabel(QString(captions[i]) + ":", this), i / 3, (i % 3) * 2);
        figures->addWidget(named(this, names[i]), i / 3, (i % 3) * 2 + 1);
    }
    grid->addLayout(figures, 2, 1, 1, 2);
    grid->addWidget(named(this, "timespan"), 3, 1, 1, 2);
    grid->setColumnStretch(1, 1);
}

// Gives null for an unknown name, which reload does not test for: its names must match those set
// in the constructor.
QLabel* GraphWidget::label(const char* name) const {
    return findChild<QLabel*>(name);
}

void GraphWidget::reload(int heartbeatMs) {
    const QString caption = seriesCaption(graph.graphSeries);
    label("graphing")->setText(caption);
    label("graphing")->setToolTip("Graphing " + caption);
    label("heartbeat")->setText(QString::fromStdString(heartbeatLabel(heartbeatMs)));
    label("timespan")->setText(QString::fromStdString(timespanLabel(heartbeatMs)));
    chart->figures = graphFigures(graph);
    const GraphFigures& f = chart->figures;
    label("peak")->setText(QString::number(f.peak));
    // Sets only the numbers that changed, so the other labels need no new layout.
    for (int i = 0; i <= 12; ++i)
        if (sides[i]->text() != QString::number(f.sides[i]))
            sides[i]->setText(QString::number(f.sides[i]));
    label("idle")->setText(QString::number(f.longestIdle));
    label("lastidle")->setText(QString::number(f.lastIdle));
    label("actstat")->setText(QString::number(f.activity));
    label("actper")->setText(QString::number(f.actPercent));
    chart->update();
}
