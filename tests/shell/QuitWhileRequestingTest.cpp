// Quitting while a request is in flight: a small program that ends as the application's main does
// (tests/shell/quit) runs a storage request on a process pool against the local server through the
// holding proxy, which holds it; SIGTERM quits the program. Its workers end before static destruction
// begins, without waiting for the server, and the program exits 0 with no sanitizer report.

#include "support/HoldingProxy.h"
#include "support/Process.h"
#include "support/S3TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using ferrowyn::test::HoldingProxy;
using ferrowyn::test::Process;
using ferrowyn::test::S3ServerTest;

namespace {

class QuitWhileRequestingTest : public S3ServerTest {};

TEST_F(QuitWhileRequestingTest, AQuitEndsTheWorkersBeforeStaticDestructionWithoutWaitingForTheServer) {
    HoldingProxy proxy(server().endpoint());
    const std::string bucket = "held-bucket";
    const int hold = proxy.hold(HoldingProxy::bucketRequest("GET", bucket, "versioning"));
    Process::Options options;
    options.environment = {{"FERROWYN_QUIT_KEY", server().accessKeyId()},
                           {"FERROWYN_QUIT_SECRET", server().secretAccessKey()},
                           {"FERROWYN_QUIT_REGION", server().region()}};
    options.captureOutput = true;
    Process program({FERROWYN_QUIT_WHILE_REQUESTING, proxy.endpoint(), bucket}, options);
    ASSERT_TRUE(proxy.waitForCaught(hold, 1, std::chrono::seconds(120))) << program.output();

    // SIGTERM, as the desktop sends at log-out; the proxy still holds the request.
    const int status = program.stop(std::chrono::seconds(60));
    const std::size_t stillHeld = proxy.heldCount(hold);
    // Whatever the program would send again fails from here: the failure path of a request.
    proxy.fail(hold);
    const std::string output = program.output();

    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
    // The worker ended before static destruction began, without waiting for an answer.
    const std::size_t ended = output.find("request ended");
    const std::size_t destruction = output.find("static destruction");
    ASSERT_NE(ended, std::string::npos) << output;
    ASSERT_NE(destruction, std::string::npos) << output;
    EXPECT_LT(ended, destruction) << output;
    EXPECT_NE(output.find("request failed: The operation was cancelled."), std::string::npos) << output;
    EXPECT_EQ(stillHeld, 1u);
}

} // namespace
