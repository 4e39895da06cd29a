/*
 * Runs a bus daemon and a keyring daemon as child processes, held by two pointers that also tell
 * the functions what is running. The bus must be listening and its address in the environment
 * before the keyring starts, and shutdown takes them down in the reverse order. Holding the
 * answers pauses the keyring process by signal, while the bus stays up.
 */
#include "KeyringSession.h"

#include "Process.h"
#include "TempHome.h"

#include <csignal>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

namespace ferrowyn::test {

namespace {
std::unique_ptr<Process> bus;
std::unique_ptr<Process> keyring;

// A probe that fails, as it may while the bus is still coming up, counts as not owned, so the
// caller can simply ask again.
bool secretServiceOwned() {
    auto [rc, out] = Process::run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                   "string:org.freedesktop.secrets"});
    return rc == 0 && out.find("boolean true") != std::string::npos;
}
} // namespace

void KeyringSession::ensureStarted() {
    if (bus)
        return;
    TempHome* home = TempHome::current();
    if (!home)
        throw std::logic_error("the keyring session needs the test home");
    const std::string socket = home->runtimeDir() + "/test-bus";
    const std::string address = "unix:path=" + socket;
    bus = std::make_unique<Process>(std::vector<std::string>{"dbus-daemon", "--session", "--address=" + address,
                                                             "--nofork", "--nopidfile", "--nosyslog"},
                                    Process::Options{});
    // Up to 200 waits of 10 ms, about two seconds, for the daemon to create its socket.
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(socket))
        throw std::runtime_error("the test D-Bus session did not start");
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    Process::Options options;
    options.standardInput = "ferrowyn-test-keyring"; // the test keyring's own password, not a secret
    keyring = std::make_unique<Process>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        options);
    for (int i = 0; i < 100; ++i) {
        if (secretServiceOwned())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Clears both pointers, so a later call starts from the beginning instead of returning early.
    shutdown();
    throw std::runtime_error("gnome-keyring's secret service did not appear on the test bus");
}

void KeyringSession::holdAnswers() {
    if (!keyring)
        throw std::logic_error("no keyring session to hold");
    ::kill(keyring->pid(), SIGSTOP);
}

void KeyringSession::releaseAnswers() {
    if (keyring)
        ::kill(keyring->pid(), SIGCONT);
}

void KeyringSession::shutdown() {
    // A stopped process leaves a SIGTERM pending until it is continued, so the keyring is woken
    // before it is taken down.
    releaseAnswers();
    keyring.reset();
    bus.reset();
}

} // namespace ferrowyn::test
