#include "app/connections/SSOLoginRunner.h"

#include "core/ProfileCredentialsProvider.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <utility>

namespace ferrowyn {

namespace {

constexpr const char* systemPath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

const QRegularExpression& verificationURLPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(https://[A-Za-z0-9.\-]+\.(?:awsapps|amazonaws)\.com/\S*)"));
    return pattern;
}

const QRegularExpression& userCodePattern() {
    static const QRegularExpression pattern(QStringLiteral("[A-Z0-9]{4}-[A-Z0-9]{4}"));
    return pattern;
}

} // namespace

QStringList SSOLoginRunner::defaultCandidatePaths() {
    return {QStringLiteral("/usr/local/bin/aws"), QStringLiteral("/usr/bin/aws"), QStringLiteral("/bin/aws")};
}

QString SSOLoginRunner::searchPath() {
    const QString inherited = qEnvironmentVariable("PATH");
    QString path = QString::fromLatin1(systemPath);
    if (!inherited.isEmpty())
        path += QLatin1Char(':') + inherited;
    return path;
}

std::optional<QString> SSOLoginRunner::findAWSCLIPath(const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    const QString found = QStandardPaths::findExecutable(
        QStringLiteral("aws"), searchPath().split(QLatin1Char(':'), Qt::SkipEmptyParts));
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

QProcessEnvironment SSOLoginRunner::childEnvironment() {
    // The same filtered environment as every helper program: credential_process's too.
    QProcessEnvironment environment;
    for (const std::string& entry : core::secretFreeEnvironment()) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        environment.insert(QString::fromStdString(entry.substr(0, equals)),
                           QString::fromStdString(entry.substr(equals + 1)));
    }
    environment.insert(QStringLiteral("PATH"), searchPath());
    environment.insert(QStringLiteral("AWS_PAGER"), QString());
    return environment;
}

SSOLoginRunner::SSOLoginRunner(QStringList candidatePaths, QObject* parent)
    : QObject(parent), candidatePaths_(std::move(candidatePaths)) {}

SSOLoginRunner::~SSOLoginRunner() {
    if (!process_)
        return;
    // The login must not outlive the form that started it.
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(2000)) {
            process_->kill();
            process_->waitForFinished(2000);
        }
    }
}

bool SSOLoginRunner::isRunning() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

void SSOLoginRunner::start(const QString& profileName) {
    const auto program = findAWSCLIPath(candidatePaths_);
    if (!program) {
        finish({Outcome::Kind::launchFailed,
                0,
                {},
                QStringLiteral("The AWS command-line client was not found.")});
        return;
    }
    process_ = new QProcess(this);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setProcessEnvironment(childEnvironment());
    process_->setProgram(*program);
    process_->setArguments(
        {QStringLiteral("sso"), QStringLiteral("login"), QStringLiteral("--profile"), profileName});
    connect(process_, &QProcess::readyReadStandardOutput, this, &SSOLoginRunner::handleOutput);
    connect(process_, &QProcess::finished, this, &SSOLoginRunner::handleFinished);
    connect(process_, &QProcess::errorOccurred, this, &SSOLoginRunner::handleError);
    process_->start(QIODevice::ReadOnly);
}

void SSOLoginRunner::cancel() {
    if (isRunning())
        process_->terminate();
}

void SSOLoginRunner::handleOutput() {
    const QString text = decoder_.decode(process_->readAllStandardOutput());
    if (text.isEmpty())
        return;
    output_->append(text);
    if (!sawURL_) {
        if (const auto match = verificationURLPattern().match(text); match.hasMatch()) {
            sawURL_ = true;
            emit verificationURLReceived(match.captured());
        }
    }
    if (!sawCode_) {
        if (const auto match = userCodePattern().match(text); match.hasMatch()) {
            sawCode_ = true;
            emit verificationCodeReceived(match.captured());
        }
    }
}

void SSOLoginRunner::handleFinished(int exitCode, QProcess::ExitStatus status) {
    // The rest of the output is kept for the log, not searched.
    const QString rest = decoder_.decode(process_->readAll());
    if (!rest.isEmpty())
        output_->append(rest);
    Outcome outcome;
    outcome.exitCode = exitCode;
    outcome.output = output_->text();
    if (status == QProcess::CrashExit)
        outcome.kind = Outcome::Kind::endedBySignal;
    else
        outcome.kind = exitCode == 0 ? Outcome::Kind::succeeded : Outcome::Kind::failed;
    finish(std::move(outcome));
}

void SSOLoginRunner::handleError(QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart)
        return; // a crash still ends in finished()
    finish({Outcome::Kind::launchFailed, 0, {}, process_->errorString()});
}

void SSOLoginRunner::finish(Outcome outcome) {
    if (finished_)
        return;
    finished_ = true;
    emit finished(outcome);
}

} // namespace ferrowyn
