#pragma once

#include "app/connections/LogBuffer.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QProcessEnvironment;
class QThread;

namespace ferrowyn {

// Runs the AWS command-line client's single sign-on login for one profile as a child process and
// reports what it prints and how it ends. One runner per login. The child is started without a shell,
// with the profile name as one argument and an environment that carries no AWS secret; it is ended
// when the runner is cancelled or destroyed.
class SSOLoginRunner : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        enum class Kind { succeeded, endedBySignal, failed, launchFailed };
        Kind kind = Kind::failed;
        int exitCode = 0;
        QString output;      // everything the client printed, standard error included
        QString description; // why the launch failed
    };

    // The client's usual places, tried before the search path.
    static QStringList defaultCandidatePaths();
    // The search path the client is looked up on and runs with: the usual system folders, then the
    // inherited PATH.
    static QString searchPath();
    // The first candidate that is an executable file, else the client found on searchPath().
    static std::optional<QString> findAWSCLIPath(const QStringList& candidates);
    // The application's environment without any variable that may hold a secret (as credential_process
    // gets it), with searchPath() and no pager.
    static QProcessEnvironment childEnvironment();

    explicit SSOLoginRunner(QStringList candidatePaths = defaultCandidatePaths(), QObject* parent = nullptr);
    ~SSOLoginRunner() override;

    // Starts `aws sso login --profile <profileName>`; emits finished once, also when the launch fails.
    void start(const QString& profileName);
    // Ends a running client (it then finishes as ended by a signal, or as it ended by itself).
    void cancel();
    bool isRunning() const;
    // Everything the client has printed so far; shared, so it may be read from any thread.
    std::shared_ptr<const LogBuffer> output() const { return output_; }

signals:
    void verificationURLReceived(const QString& url);
    void verificationCodeReceived(const QString& code);
    void finished(const ferrowyn::SSOLoginRunner::Outcome& outcome);

private:
    class PipeReader;

    void handleText(const QString& text);
    void handleFinished(int exitCode, QProcess::ExitStatus status);
    void handleLaunchFailure(const QString& description);
    void finish(Outcome outcome);

    QStringList candidatePaths_;
    // The child and its pipe live on a thread of their own, which appends the output to output_ and
    // hands each piece and the end to this object on its own thread.
    QThread* readerThread_ = nullptr;
    PipeReader* reader_ = nullptr;
    std::shared_ptr<LogBuffer> output_ = std::make_shared<LogBuffer>();
    bool running_ = false;
    bool sawURL_ = false;
    bool sawCode_ = false;
    bool finished_ = false;
};

} // namespace ferrowyn
