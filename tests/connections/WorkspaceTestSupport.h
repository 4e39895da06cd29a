#pragma once

// Values the workspace tests build their stored state from.

#include "app/model/Workspace.h"
#include "app/model/DataSource.h"

#include <chrono>
#include <optional>
#include <string>

namespace ferrowyn::test::connections {

// Keys of a connection whose server is never contacted: the tests that use them start no loading.
inline S3Credentials keysNamed(const std::string& name) {
    S3Credentials c;
    c.accessKeyId = "AKIA" + name;
    c.secretAccessKey = "secret-of-" + name;
    c.region = "us-east-1";
    c.endpoint = "http://127.0.0.1:9";
    return c;
}

inline Workspace workspaceNamed(const std::string& name, const std::string& icon = "folder") {
    return Workspace{core::Uuid::random(), name, icon, std::nullopt,
                     std::chrono::system_clock::time_point(std::chrono::seconds(1'600'000'000))};
}

} // namespace ferrowyn::test::connections
