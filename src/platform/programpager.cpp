/*
 * Launches a command as a child process and reports its outcome through a callback. The process's
 * end, its failure to start and a timer all lead to one closure, finish, whose shared answer slot
 * lets the first of them win and ignores the rest.
 */
#include "platform/programpager.h"

#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace {
// A paging program that hangs is given up on, so its process does not linger.
constexpr int pageTimeLimitMs = 15000;
} // namespace

bool ProgramPager::available() const {
    return !QProcess::splitCommand(QString::fromLocal8Bit(command)).isEmpty();
}

// The program runs beside the event loop; its answer comes back through done,
// exactly once.
void ProgramPager::page(const std::string& number, std::function<void(bool accepted)> done) {
    QStringList words = QProcess::splitCommand(QString::fromLocal8Bit(command));
    if (words.isEmpty()) {
        // With no command the callback runs before page() returns, not later from the loop.
        done(false);
        return;
    }
    auto* process = new QProcess;
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    auto finish = [process, answer](bool accepted) {
        if (!*answer) return;
        // Emptied before the callback runs, since kill() can still bring a finished signal
        // afterwards.
        auto callback = std::move(*answer);
        *answer = nullptr;
        process->deleteLater();
        callback(accepted);
    };
    QObject::connect(process, &QProcess::finished, process,
                     [finish](int code, QProcess::ExitStatus status) {
                         finish(status == QProcess::NormalExit && code == 0);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [finish](auto error) {
        if (error == QProcess::FailedToStart) finish(false);
    });
    QTimer::singleShot(pageTimeLimitMs, process, [process, finish] {
        process->kill();
        finish(false);
    });
    // For the command "beep -q" and the number 555, beep gets the arguments -q and 555.
    const QString program = words.takeFirst();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(program, words << QString::fromLocal8Bit(number));
}
