// One honest way to compare Ferrowyn with a peer (the AWS CLI, curl, another path of our own) in one run.
//
// compareSideBySide() runs each side once to warm up (caches, connections, the peer's interpreter), then
// `rounds` rounds in which the side that goes first alternates, so neither side always meets a cold or a
// warm machine. Each side gets its median and its spread (fastest and slowest round), the ratio of the
// medians (above 1: ours is faster) and the growth of resident memory during its runs: the resident size
// of this process and every process started during the run, sampled while the side runs, minus the size
// just before. A peer that is a child process is therefore measured the same way as our code running
// in-process, and a server started before the run (the local S3 server) counts for neither side.
//
// printSideBySideHeader() prints the date, the machine and its load once; printSideBySideRow() one table
// row per measure, in Markdown so the README's table can take it as it is.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ferrowyn::bench {

struct Side {
    std::string name;
    // The measured work; throws (or ends the program) when it fails, so a failed side never times a no-op.
    std::function<void()> run;
    // Untimed, before every run of this side: clear the destination, drop the previous upload, ...
    std::function<void()> prepare = {};
    // Untimed, after every run of this side: read the result back (ends the program when it is wrong).
    std::function<void()> verify = {};
};

struct SideFigures {
    double medianSeconds = 0;
    double fastestSeconds = 0;
    double slowestSeconds = 0;
    double memoryGrowthMiB = 0;  // the largest growth seen in any timed run
    std::vector<double> seconds;
};

struct SideBySideOptions {
    int rounds = 5;
    bool warmUp = true;
    // With an amount (bytes, files, keys) the row also shows each side's median rate.
    double amount = 0;
    std::string unit = {}; // "MB", "files", "keys": the rate is amount / median seconds per second
};

struct SideBySideResult {
    std::string measure;
    std::string oursName;
    std::string peerName;
    SideFigures ours;
    SideFigures peer;
    SideBySideOptions options;
    // Above 1: ours takes less time than the peer.
    double ratio() const { return ours.medianSeconds > 0 ? peer.medianSeconds / ours.medianSeconds : 0; }
};

namespace detail {

inline long pageKiB() {
    static const long kib = sysconf(_SC_PAGESIZE) / 1024;
    return kib;
}

// Parent of a process from /proc/<pid>/stat (the field after the parenthesised name, which may hold spaces).
inline int parentOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

inline std::int64_t residentKiBOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    std::int64_t size = 0, resident = 0;
    if (!(in >> size >> resident))
        return 0;
    return resident * pageKiB();
}

// This process's descendants, by pid.
inline std::vector<int> descendants() {
    const int self = static_cast<int>(getpid());
    std::map<int, int> parents;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid > 0 && end && *end == '\0')
                parents[static_cast<int>(pid)] = parentOf(static_cast<int>(pid));
        }
        closedir(dir);
    }
    std::vector<int> found;
    for (const auto& [pid, parent] : parents) {
        for (int up = parent, hops = 0; up > 1 && hops < 64; up = parents.count(up) ? parents[up] : -1, ++hops) {
            if (up == self) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// Resident size of this process and of the descendants not in `before`, in KiB: a server the bench
// started beforehand (the local S3 server, a receiver) is not part of either side.
inline std::int64_t treeResidentKiB(const std::vector<int>& before = {}) {
    std::int64_t total = residentKiBOf(static_cast<int>(getpid()));
    for (const int pid : descendants())
        if (std::find(before.begin(), before.end(), pid) == before.end())
            total += residentKiBOf(pid);
    return total;
}

struct TimedRun {
    double seconds = 0;
    double growthMiB = 0;
};

inline TimedRun timeOnce(const Side& side) {
    if (side.prepare)
        side.prepare();
    const std::vector<int> running = descendants();
    const std::int64_t before = treeResidentKiB(running);
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> peak{before};
    std::thread sampler([&] {
        while (!done.load()) {
            const std::int64_t now = treeResidentKiB(running);
            if (now > peak.load())
                peak.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        side.run();
    } catch (...) {
        done = true;
        sampler.join();
        throw;
    }
    const auto end = std::chrono::steady_clock::now();
    done = true;
    sampler.join();
    if (side.verify)
        side.verify();
    TimedRun run;
    run.seconds = std::chrono::duration<double>(end - start).count();
    run.growthMiB = static_cast<double>(std::max<std::int64_t>(0, peak.load() - before)) / 1024.0;
    return run;
}

inline SideFigures summarise(const std::vector<TimedRun>& runs) {
    SideFigures f;
    for (const auto& r : runs) {
        f.seconds.push_back(r.seconds);
        f.memoryGrowthMiB = std::max(f.memoryGrowthMiB, r.growthMiB);
    }
    std::vector<double> sorted = f.seconds;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) {
        const size_t n = sorted.size();
        f.medianSeconds = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        f.fastestSeconds = sorted.front();
        f.slowestSeconds = sorted.back();
    }
    return f;
}

inline std::string formatSeconds(double s) {
    char buf[32];
    if (s < 1)
        std::snprintf(buf, sizeof buf, "%.1f ms", s * 1000);
    else
        std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

inline std::string formatSide(const SideFigures& f, const SideBySideOptions& o) {
    std::string text = formatSeconds(f.medianSeconds) + " (" + formatSeconds(f.fastestSeconds) + " to " +
                       formatSeconds(f.slowestSeconds) + ")";
    if (o.amount > 0 && f.medianSeconds > 0) {
        char buf[48];
        std::snprintf(buf, sizeof buf, ", %.1f %s/s", o.amount / f.medianSeconds, o.unit.c_str());
        text += buf;
    }
    return text;
}

}  // namespace detail

// Reads "--rounds N" from a program's arguments (default 5), leaving everything else to the program.
inline int roundsFromArguments(int argc, char** argv, int fallback = 5) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds")
            return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

inline SideBySideResult compareSideBySide(const std::string& measure, const Side& ours, const Side& peer,
                                          SideBySideOptions options = {}) {
    if (options.warmUp) {
        detail::timeOnce(ours);
        detail::timeOnce(peer);
    }
    std::vector<detail::TimedRun> oursRuns, peerRuns;
    for (int round = 0; round < std::max(1, options.rounds); ++round) {
        if (round % 2 == 0) {
            oursRuns.push_back(detail::timeOnce(ours));
            peerRuns.push_back(detail::timeOnce(peer));
        } else {
            peerRuns.push_back(detail::timeOnce(peer));
            oursRuns.push_back(detail::timeOnce(ours));
        }
    }
    SideBySideResult result;
    result.measure = measure;
    result.oursName = ours.name;
    result.peerName = peer.name;
    result.ours = detail::summarise(oursRuns);
    result.peer = detail::summarise(peerRuns);
    result.options = options;
    return result;
}

inline void printSideBySideHeader(std::ostream& out = std::cout) {
    std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char loads[64];
    std::snprintf(loads, sizeof loads, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    out << "Measured " << date << " on " << std::thread::hardware_concurrency() << " cores, load " << loads
        << "\n\n"
        << "| measure | ours | median (fastest to slowest) | peer | median (fastest to slowest) | ratio | "
           "memory growth ours / peer |\n"
        << "|---|---|---|---|---|---|---|\n";
}

inline void printSideBySideRow(const SideBySideResult& r, std::ostream& out = std::cout) {
    char ratio[32], memory[64];
    std::snprintf(ratio, sizeof ratio, "%.2fx", r.ratio());
    std::snprintf(memory, sizeof memory, "%.1f / %.1f MiB", r.ours.memoryGrowthMiB, r.peer.memoryGrowthMiB);
    out << "| " << r.measure << " | " << r.oursName << " | " << detail::formatSide(r.ours, r.options) << " | "
        << r.peerName << " | " << detail::formatSide(r.peer, r.options) << " | " << ratio << " | " << memory
        << " |" << std::endl;
}

// The version line of a command-line peer ("aws-cli/2.9.19 ..."), so every row names what it ran.
inline std::string commandVersion(const std::string& command) {
    std::string line;
    if (FILE* pipe = popen((command + " --version 2>&1").c_str(), "r")) {
        char buf[256];
        if (std::fgets(buf, sizeof buf, pipe))
            line = buf;
        pclose(pipe);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    const auto space = line.find(' ');
    return space == std::string::npos ? line : line.substr(0, space);
}

}  // namespace ferrowyn::bench
