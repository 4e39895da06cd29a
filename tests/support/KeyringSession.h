#pragma once

#include <string>

namespace ferrowyn::test {

// A private D-Bus session bus with gnome-keyring's secret service, unlocked, inside the test home.
// Started on first use and kept for the rest of the test binary (the process's D-Bus connection is
// made once and cannot move to another bus), stopped when the binary's tests end.
class KeyringSession {
public:
    static void ensureStarted();
    static void shutdown();
    // Stops the keyring daemon: every request waits, as on a busy or locked keyring, until the answers
    // are released (or the session shuts down).
    static void holdAnswers();
    static void releaseAnswers();
    // The keyring service name tests use, never the application's own.
    static constexpr const char* testService = "dev.ferrowyn.tests";
};

} // namespace ferrowyn::test
