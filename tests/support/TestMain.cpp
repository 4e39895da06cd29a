#include "TempHome.h"
#include "ThreadsAtExit.h"

#include <gtest/gtest.h>

namespace {

// Before the environments go (the QApplication among them), while the work still running can end.
class JoinThreadsBeforeTearDown : public ::testing::EmptyTestEventListener {
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override { ferrowyn::test::joinOwnThreads(); }
};

} // namespace

// Every test binary runs inside a temporary home of its own, and ends with its own threads joined.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ferrowyn::test::TempHome home;
    ::testing::UnitTest::GetInstance()->listeners().Append(new JoinThreadsBeforeTearDown);
    const int result = RUN_ALL_TESTS();
    ferrowyn::test::joinOwnThreads();
    return result;
}
