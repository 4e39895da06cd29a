#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn::test {

struct ProcessOptions {
    std::map<std::string, std::string> environment; // added to, or replacing, the parent's
    std::vector<std::string> unsetEnvironment;
    std::optional<std::string> standardInput; // written, then the pipe is closed
    bool captureOutput = false;               // stdout+stderr into a file read by output()
};

// A child process started for a test. Arguments go as a list (no shell); the child runs in a process
// group of its own so stopping it also stops anything it started. It is killed when the thread that
// started it ends, so a test process killed outright leaves no server behind; start a long-lived
// process from a thread that lives as long as it should (the main thread, normally).
class Process {
public:
    using Options = ProcessOptions;

    Process(std::vector<std::string> arguments, Options options);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    int pid() const { return pid_; }
    bool running();
    // Sends SIGTERM, then SIGKILL after the grace period; returns the exit status.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    int wait();
    std::string output() const;

    // Runs to completion and returns (exit status, combined output).
    static std::pair<int, std::string> run(std::vector<std::string> arguments, Options options = {});

private:
    int pid_ = -1;
    std::optional<int> status_;
    std::string outputPath_;
};

std::string makeTemporaryDirectory(const std::string& prefix);
void removeTree(const std::string& path);
int freeLoopbackPort();
bool waitForPort(int port, std::chrono::milliseconds timeout);

} // namespace ferrowyn::test
