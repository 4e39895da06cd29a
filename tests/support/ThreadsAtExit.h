#pragma once

namespace ferrowyn::test {

// Joins the threads the code under test started and keeps for the whole process (its thread pools), so
// that the test process ends with no thread of its own running or ending: a thread still running or
// ending while the leak check stops the world at exit can crash the check itself, and a run that
// passed then fails. Test binaries without the application have none.
void joinOwnThreads();

} // namespace ferrowyn::test
