/*
 * Runs the AWS client's "sso login" for a profile as a child process and reports its web address,
 * code and outcome through signals. The runner stays on its own thread; a PipeReader on a second
 * thread owns the child, appends its output to the shared LogBuffer and posts calls back to the
 * runner. Queued calls in each direction keep their order, so a cancel follows the start and the
 * end follows the last text. A launch that finds no program reports through the same finished
 * signal. Destroying the runner stops the child and joins the thread.
 */
#include "app/connections/SSOLoginRunner.h"

#include "core/ProfileCredentialsProvider.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>

#include <utility>

namespace ferrowyn {

namespace {

constexpr const char* systemPath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// The host must end in .awsapps.com or .amazonaws.com and be followed by a slash; the match then
// runs to the next white space. The static object is built once and shared by later calls.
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

// Puts the fixed folders first, so they win over the inherited ones: a PATH of /opt/tools gives
// the system list followed by :/opt/tools. An empty or unset PATH adds nothing, which avoids a
// trailing colon.
QString SSOLoginRunner::searchPath() {
    const QString inherited = qEnvironmentVariable("PATH");
    QString path = QString::fromLatin1(systemPath);
    if (!inherited.isEmpty())
        path += QLatin1Char(':') + inherited;
    return path;
}

// Candidates win in the order given; only when none of them is an executable file is the search
// path tried.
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
        // Splits at the first '=', so A=b=c gives the name A and the value b=c; an entry with no
        // '=' or no name is left out.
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

// Owns the child on the reader thread: reads its pipe there, appends every decoded piece to the
// shared buffer, and posts the piece and the child's end to the runner.
class SSOLoginRunner::PipeReader : public QObject {
public:
    PipeReader(SSOLoginRunner* runner, std::shared_ptr<LogBuffer> output)
        : runner_(runner), output_(std::move(output)) {}

    void start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
        // Created here and not in the constructor, because the reader is built on the runner's
        // thread and the process must belong to the thread that handles its signals.
        process_ = new QProcess(this);
        process_->setProcessChannelMode(QProcess::MergedChannels);
        process_->setProcessEnvironment(environment);
        process_->setProgram(program);
        process_->setArguments(arguments);
        connect(process_, &QProcess::readyReadStandardOutput, this, [this] { read(process_->readAllStandardOutput()); });
        connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            // The rest of the output is kept for the log.
            read(process_->readAll());
            post([exitCode, status](SSOLoginRunner* runner) { runner->handleFinished(exitCode, status); });
        });
        // A failed start brings no finished(), so it has to be reported from here.
        connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return; // a crash still ends in finished()
            const QString description = process_->errorString();
            post([description](SSOLoginRunner* runner) { runner->handleLaunchFailure(description); });
        });
        process_->start(QIODevice::ReadOnly);
    }

    void terminate() {
        if (process_ && process_->state() != QProcess::NotRunning)
            process_->terminate();
    }

    // Ends the child, waiting for it, and reports nothing more.
    void stop() {
        if (!process_)
            return;
        // Disconnecting first keeps the child's end from being posted. The two waits can block for
        // about four seconds in total.
        process_->disconnect(this);
        if (process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(2000)) {
                process_->kill();
                process_->waitForFinished(2000);
            }
        }
        delete process_;
        process_ = nullptr;
    }

private:
    void read(const QByteArray& data) {
        const QString text = decoder_.decode(data);
        // The text is empty when the data held only the first bytes of a character; the decoder
        // keeps them for the next read.
        if (text.isEmpty())
            return;
        output_->append(text);
        post([text](SSOLoginRunner* runner) { runner->handleText(text); });
    }
    template <typename Call> void post(Call call) {
        SSOLoginRunner* runner = runner_;
        QMetaObject::invokeMethod(runner, [runner, call] { call(runner); }, Qt::QueuedConnection);
    }

    SSOLoginRunner* runner_;
    std::shared_ptr<LogBuffer> output_;
    QProcess* process_ = nullptr;
    // Keeps a character split across two reads whole; bytes that are not UTF-8 become U+FFFD.
    QStringDecoder decoder_{QStringDecoder::Utf8};
};

SSOLoginRunner::SSOLoginRunner(QStringList candidatePaths, QObject* parent)
    : QObject(parent), candidatePaths_(std::move(candidatePaths)) {}

SSOLoginRunner::~SSOLoginRunner() {
    if (!readerThread_)
        return;
    // The login must not outlive the form that started it. Whatever the reader posted meanwhile is
    // dropped with this object.
    QMetaObject::invokeMethod(reader_, [reader = reader_] { reader->stop(); }, Qt::BlockingQueuedConnection);
    // The thread must have ended before the reader and the QThread are deleted here, since
    // destroying a running QThread aborts the program.
    readerThread_->quit();
    readerThread_->wait();
    delete reader_;
    delete readerThread_;
}

bool SSOLoginRunner::isRunning() const {
    return running_;
}

// Does not wait for the child; its news comes later through signals. A missing client is reported
// during this call, so listeners must be connected beforehand.
void SSOLoginRunner::start(const QString& profileName) {
    const auto program = findAWSCLIPath(candidatePaths_);
    if (!program) {
        finish({Outcome::Kind::launchFailed,
                0,
                {},
                QStringLiteral("The AWS command-line client was not found.")});
        return;
    }
    if (readerThread_)
        return; // one login per runner
    running_ = true;
    readerThread_ = new QThread;
    readerThread_->setObjectName(QStringLiteral("SSO login output"));
    reader_ = new PipeReader(this, output_);
    reader_->moveToThread(readerThread_);
    readerThread_->start();
    const QStringList arguments{QStringLiteral("sso"), QStringLiteral("login"), QStringLiteral("--profile"),
                                profileName};
    QMetaObject::invokeMethod(
        reader_, [reader = reader_, program = *program, arguments, environment = childEnvironment()] {
            reader->start(program, arguments, environment);
        },
        Qt::QueuedConnection);
}

// Only asks the child to end; running_ stays true until its end is reported, and without a running
// login the call does nothing.
void SSOLoginRunner::cancel() {
    if (running_)
        QMetaObject::invokeMethod(reader_, [reader = reader_] { reader->terminate(); }, Qt::QueuedConnection);
}

// The address and the code are each announced once, at their first match; the flags are separate,
// so one piece of text can bring both signals.
void SSOLoginRunner::handleText(const QString& text) {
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
    running_ = false;
    Outcome outcome;
    outcome.exitCode = exitCode;
    // Every piece was appended before the end was posted.
    outcome.output = output_->text();
    if (status == QProcess::CrashExit)
        outcome.kind = Outcome::Kind::endedBySignal;
    else
        outcome.kind = exitCode == 0 ? Outcome::Kind::succeeded : Outcome::Kind::failed;
    finish(std::move(outcome));
}

void SSOLoginRunner::handleLaunchFailure(const QString& description) {
    running_ = false;
    finish({Outcome::Kind::launchFailed, 0, {}, description});
}

// Lets the first outcome through and drops later ones; the flag is set before the signal, so a
// slot that leads back here emits nothing.
void SSOLoginRunner::finish(Outcome outcome) {
    if (finished_)
        return;
    finished_ = true;
    emit finished(outcome);
}

} // namespace ferrowyn
