#include "app/transfers/DefaultApplication.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace ferrowyn {

QString defaultApplicationFailureText(const QString& fileName, int exitCode) {
    if (exitCode == 3)
        return QStringLiteral("No application is set to open \u201C%1\u201D.").arg(fileName);
    return QStringLiteral("The default application could not open \u201C%1\u201D.").arg(fileName);
}

bool openWithDefaultApplication(const std::filesystem::path& file, std::function<void(const QString&)> failed) {
    const QString path = QString::fromStdString(file.string());
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    // The desktop's own opener, as the desktop integration runs it, but watched: its exit code is the
    // only word of a file that no application takes. It may run as long as the application it started
    // (on a desktop it does not know), so it is never waited for; one still running at quit is ended with
    // the application, which leaves what it started running (only the opener itself is stopped).
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const QString name = QString::fromStdString(file.filename().string());
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed, name](int exitCode, QProcess::ExitStatus status) {
                         if (failed && (status != QProcess::NormalExit || exitCode != 0))
                             failed(defaultApplicationFailureText(name, exitCode));
                         process->deleteLater();
                     });
    process->start();
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    return true;
}

} // namespace ferrowyn
