/*
 * Moves a small frameless window round the corners of its owner. Each mouse move over it asks
 * nextCorner for the next position, worked out from both windows' current frames; a click or the
 * loss of focus closes it, and closing frees it.
 */
#include "console/window/hiddenwindow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

QPoint nextCorner(const QRect& main, const QRect& at) {
    const QPoint topLeft = main.topLeft();
    // right() and bottom() are the last pixels inside, hence the + 1: a main window at 0 and 980
    // wide has right() 979, so a window 120 wide goes to 860, flush with the edge.
    const QPoint topRight(main.right() - at.width() + 1, main.top());
    const QPoint bottomRight(main.right() - at.width() + 1, main.bottom() - at.height() + 1);
    const QPoint bottomLeft(main.left(), main.bottom() - at.height() + 1);
    const QPoint here = at.topLeft();
    if (here == topLeft) return topRight;
    if (here == topRight) return bottomRight;
    if (here == bottomRight) return bottomLeft;
    if (here == bottomLeft) return topLeft;
    return here;
}

HiddenWindow::HiddenWindow(QWidget* owner, bool onTop) : owner(owner) {
    setObjectName("hidden");
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint |
                   (onTop ? Qt::WindowStaysOnTopHint : Qt::Widget));
    setAttribute(Qt::WA_DeleteOnClose);
    // Without tracking, moves would arrive only while a button is held.
    setMouseTracking(true);
    setStyleSheet("background: black;");
    QPixmap picture(24, 24);
    picture.fill(Qt::black);
    QPainter p(&picture);
    p.setBrush(QColor(0xC0, 0x20, 0x20));
    p.drawEllipse(2, 2, 20, 20);
    p.end();
    auto* icon = new QLabel;
    icon->setPixmap(picture);
    auto* caption = new QLabel("Boo!");
    caption->setStyleSheet("color: red; font-size: 22pt; font-weight: bold;");
    // The labels cover much of the window; letting the mouse through them brings its events to the
    // window itself.
    for (QLabel* label : {icon, caption}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(caption);
    layout->addWidget(icon);
    adjustSize();
    // Must start exactly in a corner, because nextCorner leaves any other position as it is.
    move(owner->frameGeometry().topLeft());
}

void HiddenWindow::mouseMoveEvent(QMouseEvent*) {
    move(nextCorner(owner->frameGeometry(), frameGeometry()));
}

void HiddenWindow::mousePressEvent(QMouseEvent*) {
    close();
}

void HiddenWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && shownOnce) close();
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) shownOnce = true;
    QWidget::changeEvent(event);
}
