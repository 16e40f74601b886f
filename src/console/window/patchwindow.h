// The patch window (patcherForm): a script's name, its current step and a
// progress bar while it runs.
#pragma once

#include <QDialog>

struct PatchProgress;
class QLabel;
class QProgressBar;

class PatchWindow : public QDialog {
public:
    PatchWindow();
    // Shows the window (top-most, not closable) with the script's progress.
    void show(const PatchProgress& progress);

private:
    QLabel* setupName;
    QLabel* cop;
    QLabel* percent;
    QProgressBar* bar;
};
