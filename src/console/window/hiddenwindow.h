// The hidden window: a small black window, opened by a double-click on the
// logo while Shift, Ctrl and Alt are held, that runs from the mouse from one
// corner of the main window to the next.
#pragma once

#include <QRect>
#include <QWidget>

// Where the window at `at` goes next, clockwise round the corners of `main`;
// where it is when it stands in no corner.
QPoint nextCorner(const QRect& main, const QRect& at);

class HiddenWindow : public QWidget {
public:
    HiddenWindow(QWidget* owner, bool onTop);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* owner;
    bool shownOnce = false;
};
