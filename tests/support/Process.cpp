/*
 * Starts child processes with fork and exec, follows them until they are reaped, and offers
 * helpers for temporary folders and loopback ports. The constructor prepares arguments,
 * environment and descriptors, forks, and returns only once exec has succeeded or throws. From
 * then on `status_` is the shared state: empty while the child is unreaped, and set once by
 * whichever of `running()`, `wait()` or `stop()` collects it. The destructor stops a child that
 * nobody collected and deletes its output file.
 */
#include "Process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ferrowyn::test {

namespace {
// Folds a wait status into one number as shells do: exit 3 gives 3, death by SIGKILL (9) gives 137
// and by SIGTERM (15) gives 143.
int exitCode(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}
} // namespace

Process::Process(std::vector<std::string> arguments, Options options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Splits at the first '=' only, so "A=b=c" becomes A with the value "b=c".
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Sanitiser runtimes of the test binary must not follow it into the tools it starts.
    env.erase("LD_PRELOAD");
    // Removal comes before the additions, so a name in both lists ends up set.
    for (const auto& name : options.unsetEnvironment)
        env.erase(name);
    for (const auto& [k, v] : options.environment)
        env[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);
    // Pointers are taken only after `envStrings` is complete, because a growing vector would move
    // its strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Everything the child needs is made before fork: between fork and exec only plain system calls.
    int stdinPipe[2] = {-1, -1};
    // Close-on-exec matters here: the child inherits the write end too, and if that survived exec
    // it would keep its own input open and never see the end. The copies made by dup2 lose the
    // flag and stay open.
    if (options.standardInput && pipe2(stdinPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int input = options.standardInput ? stdinPipe[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output = -1;
    // A file, unlike a pipe, cannot fill up and block the child while nobody reads. Both output
    // streams share its one offset, so their text stays in the order written.
    if (options.captureOutput) {
        char tmpl[] = "/tmp/ferrowyn-proc-XXXXXX";
        output = mkostemp(tmpl, O_CLOEXEC);
        if (output < 0)
            throw std::runtime_error("mkstemp failed");
        outputPath_ = tmpl;
    } else {
        output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    // The child writes errno here when exec fails; a successful exec closes it unwritten.
    int failurePipe[2] = {-1, -1};
    if (pipe2(failurePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ == 0) {
        // A group of its own, so stopping it also stops anything it started; and killed when the
        // thread that started it ends, so a test process that is killed leaves no server behind.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would come. A
        // changed parent id reveals that.
        if (::getppid() != parent)
            ::_exit(127);
        // The signal mask survives fork and exec, so a SIGTERM blocked in the starting thread
        // would otherwise stay blocked in the child and `stop()` would have to wait out its grace
        // period.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        ::execvpe(argv[0], argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(failurePipe[1], &error, sizeof error);
        ::_exit(127);
    }
    // Saved at once, since the close calls below may overwrite errno.
    const int forkError = errno;
    ::close(failurePipe[1]);
    ::close(input);
    ::close(output);
    int execError = 0;
    // Blocks until exec closes the pipe (0 bytes: started) or the child sends its errno. The
    // parent's own write end must be closed first, or the read would never end.
    const bool started = pid_ > 0 && ::read(failurePipe[0], &execError, sizeof execError) <= 0;
    ::close(failurePipe[0]);
    if (!started) {
        if (stdinPipe[1] >= 0)
            close(stdinPipe[1]);
        // The destructor does not run when a constructor throws, so the failed child is reaped
        // here.
        if (pid_ > 0) {
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            status_ = 127;
        }
        throw std::runtime_error("cannot start " + arguments.front() + ": " +
                                 std::strerror(pid_ > 0 ? execError : forkError));
    }
    if (options.standardInput) {
        const std::string& data = *options.standardInput;
        size_t written = 0;
        // One write may take only part of the data, so each round continues where the last one
        // ended. Closing the pipe afterwards is what tells the child its input is complete.
        while (written < data.size()) {
            ssize_t n = ::write(stdinPipe[1], data.data() + written, data.size() - written);
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        close(stdinPipe[1]);
    }
}

Process::~Process() {
    if (!status_)
        stop();
    if (!outputPath_.empty())
        std::filesystem::remove(outputPath_);
}

// With WNOHANG, waitpid returns 0 while the child lives. Once it returns the pid, the child is
// reaped and cannot be waited for again, hence the stored status.
bool Process::running() {
    if (status_)
        return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = exitCode(status);
        return false;
    }
    return true;
}

int Process::wait() {
    if (status_)
        return *status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = exitCode(status);
    return *status_;
}

int Process::stop(std::chrono::milliseconds grace) {
    if (status_)
        return *status_;
    ::kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    // The `running()` poll also reaps the child and records its status, so a quick exit ends the
    // wait within about 20 ms instead of the full grace period.
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!status_) {
        ::kill(-pid_, SIGKILL);
        wait();
    }
    // Anything left in the group (grandchildren) goes too.
    ::kill(-pid_, SIGKILL);
    return *status_;
}

std::string Process::output() const {
    if (outputPath_.empty())
        return {};
    std::ifstream in(outputPath_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits without a time limit. The output is read before `p` goes out of scope, because its
// destructor deletes the file.
std::pair<int, std::string> Process::run(std::vector<std::string> arguments, Options options) {
    options.captureOutput = true;
    Process p(std::move(arguments), std::move(options));
    int rc = p.wait();
    return {rc, p.output()};
}

std::string makeTemporaryDirectory(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// The error_code overload keeps file system errors from throwing, as `~S3TestServer` calls this.
void removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice. The port is released
// before returning, so another process may take it first; callers must be ready to retry.
int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        throw std::runtime_error("cannot bind a loopback port");
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Tries a fresh socket about every 50 ms. True means only that something accepts connections
// there, and a timeout of zero returns false without trying.
bool waitForPort(int port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        close(fd);
        if (rc == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace ferrowyn::test
