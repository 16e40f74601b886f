// The viewer: thirteen rows drawn from a ViewerDocument, with tool tips from
// the lines' stamps and the keys and scroll bar that move it.
#pragma once

#include <QWidget>

#include "console/viewer.h"

class QLabel;
class QScrollBar;

class ViewerWidget : public QWidget {
public:
    explicit ViewerWidget(QWidget* parent = nullptr);
    void showDocument(const std::string& title, const std::string& text);
    const ViewerDocument& document() const { return doc; }
    QScrollBar* scrollBar() const { return bar; }
    // The colour a code-free run is drawn in.
    static QColor defaultColour();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void synchronise();
    int rowHeight() const;
    QFont rowFont() const;

    ViewerDocument doc;
    QLabel* caption;
    QWidget* rows;
    QScrollBar* bar;
};
