/*
 * Launches a program that outlives the caller; true means it started and says nothing of how it
 * ends.
 */
#include "platform/qtshell.h"

#include <QProcess>
#include <QStringList>

bool QtShell::start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workingDir) {
    QStringList arguments;
    for (const std::string& arg : args) arguments << QString::fromLocal8Bit(arg);
    return QProcess::startDetached(QString::fromLocal8Bit(program), arguments,
                                   QString::fromLocal8Bit(workingDir));
}
