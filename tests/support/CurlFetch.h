#pragma once

#include "support/Process.h"
#include "support/TempHome.h"

#include "core/Uuid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace ferrowyn::test {

// The body curl, an HTTP client of its own, gets for the URL (taken as it is, no globbing); an HTTP
// error or a failed transfer fails the test.
inline std::string fetchWithCurl(const std::string& url) {
    const std::string target = TempHome::current()->path() + "/fetched-" + core::Uuid::random().toString();
    const auto [rc, output] =
        Process::run({"curl", "--silent", "--show-error", "--fail", "--globoff", "--output", target, url});
    EXPECT_EQ(rc, 0) << output << " for " << url;
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace ferrowyn::test
