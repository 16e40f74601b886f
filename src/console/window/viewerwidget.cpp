/*
 * Paints a document of styled text rows under a caption, with a scroll bar beside them, and shows
 * a tip for the row under the pointer. The scroll position belongs to doc, and the bar only
 * mirrors it: keys, the wheel, the bar and a new document each change doc first and then call
 * synchronise(), which copies range and value to the bar and asks for a repaint. The rows widget
 * draws nothing itself; it marks the area that paintEvent() fills and event() measures against.
 */
#include "console/window/viewerwidget.h"

#include "console/window/qtext.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

constexpr int margin = 6;

} // namespace

QColor ViewerWidget::defaultColour() {
    return Qt::black;
}

ViewerWidget::ViewerWidget(QWidget* parent)
    : QWidget(parent), caption(new QLabel(this)), rows(new QWidget(this)),
      bar(new QScrollBar(Qt::Vertical, this)) {
    setObjectName("viewer");
    setFocusPolicy(Qt::StrongFocus);
    QFont fixed("Monospace");
    fixed.setStyleHint(QFont::TypeWriter);
    // Set before the caption's bold font and the row height are derived from it further down.
    setFont(fixed);
    caption->setObjectName("Label1");
    QFont bold = font();
    bold.setBold(true);
    caption->setFont(bold);
    bar->setRange(0, 0);
    bar->setSingleStep(1);
    bar->setPageStep(viewerLargeChange);
    // Focus stays with the rows, so the scrolling keys keep working.
    bar->setFocusPolicy(Qt::NoFocus);
    // Pointer events over the rows go to the viewer itself, which handles the wheel and the tips.
    rows->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(rows, 1);
    body->addWidget(bar);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(caption);
    layout->addLayout(body);
    layout->addStretch(1);
    // Thirteen rows, as many as the document shows at a time; the scroll bar
    // stands beside them and the space below stays empty.
    rows->setFixedHeight(rowHeight() * viewerRowCount + 2 * margin);
    bar->setFixedHeight(rows->height());
    setMinimumWidth(480);
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        doc.setValue(value);
        synchronise();
    });
}

int ViewerWidget::rowHeight() const {
    // The 4 extra pixels are shared out by paintEvent(), which puts half of them above the text: a
    // font 18 high gives rows of 22 with a lead of 2.
    return QFontMetrics(rowFont()).height() + 4;
}

QFont ViewerWidget::rowFont() const {
    QFont f = font();
    f.setPointSize(11);
    return f;
}

void ViewerWidget::showDocument(const std::string& title, const std::string& text) {
    caption->setText(qs(title));
    doc.showDocument(text);
    synchronise();
}

void ViewerWidget::synchronise() {
    // Without the block, setRange() could clamp the bar's old value and send it through
    // valueChanged into doc, losing the position before the next line reads it.
    const QSignalBlocker block(bar);
    bar->setRange(0, doc.maximum());
    bar->setValue(doc.value());
    update();
}

void ViewerWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = rows->geometry();
    p.fillRect(area, QColor(0xC0, 0xC0, 0xC0));
    const int height = rowHeight();
    const QFont base = rowFont();
    const int ascent = QFontMetrics(base).ascent();
    const int lead = (height - QFontMetrics(base).height()) / 2;
    for (int r = 0; r < viewerRowCount; ++r) {
        int x = area.left() + margin;
        const int baseline = area.top() + margin + r * height + lead + ascent;
        for (const ViewerRun& run : doc.rows()[r].runs) {
            QFont f = base;
            f.setBold(run.bold);
            f.setItalic(run.italic);
            f.setUnderline(run.underline);
            p.setFont(f);
            p.setPen(run.colour == viewerDefaultColour ? defaultColour()
                                                       : QColor::fromRgb(QRgb(run.colour)));
            const QString text = qs(run.text);
            p.drawText(x, baseline, text);
            // Measured with the run's own font, since bold or italic text may be wider than the
            // base font.
            x += QFontMetrics(f).horizontalAdvance(text);
        }
    }
}

void ViewerWidget::keyPressEvent(QKeyEvent* event) {
    const int code = event->key() == Qt::Key_PageUp     ? 33
                     : event->key() == Qt::Key_PageDown ? 34
                     : event->key() == Qt::Key_Up       ? 38
                     : event->key() == Qt::Key_Down     ? 40
                                                        : 0;
    // Any other key goes to the base class, which leaves it for the parent widget.
    if (code == 0) return QWidget::keyPressEvent(event);
    doc.keyScroll(code);
    synchronise();
}

void ViewerWidget::wheelEvent(QWheelEvent* event) {
    // Each wheel event counts as one Up or Down key, however large its delta.
    doc.keyScroll(event->angleDelta().y() > 0 ? 38 : 40);
    synchronise();
}

bool ViewerWidget::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    // Division rounds towards zero, so a point just above the area also gives row 0: with rows of
    // 22, 10 pixels above the top is -16 / 22 = 0. The separate test against the top keeps the
    // caption from showing the first row's tip.
    const int row = (help->pos().y() - rows->geometry().top() - margin) / rowHeight();
    const std::string tip =
        row >= 0 && row < viewerRowCount && help->pos().y() >= rows->geometry().top()
            ? doc.rows()[row].tip
            : std::string();
    if (tip.empty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), qs(tip), this);
    return true;
}
