#pragma once

// A client configuration for the loopback responder: path-style requests to its address, signed with
// fixed test keys. Retries are left at the client's defaults for the test to set.

#include "core/AwsCredentials.h"
#include "core/S3ClientConfiguration.h"
#include "support/LoopbackResponder.h"

#include <memory>

namespace ferrowyn::test {

inline core::S3ClientConfiguration loopbackClientConfiguration(const LoopbackResponder& responder) {
    core::S3ClientConfiguration configuration;
    configuration.endpoint = responder.endpoint();
    configuration.forcePathStyle = true;
    configuration.credentials = std::make_shared<core::StaticCredentialsProvider>(
        core::AwsCredentials{"AKIDEXAMPLE", "secret", {}, {}});
    return configuration;
}

} // namespace ferrowyn::test
