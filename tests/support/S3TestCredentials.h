#pragma once

#include "core/S3Credentials.h"
#include "support/S3TestServer.h"

namespace ferrowyn::test {

// The credentials that sign in to a local test server.
inline core::S3Credentials credentialsFor(const S3TestServer& server) {
    core::S3Credentials credentials;
    credentials.accessKeyId = server.accessKeyId();
    credentials.secretAccessKey = server.secretAccessKey();
    credentials.region = server.region();
    credentials.endpoint = server.endpoint();
    return credentials;
}

} // namespace ferrowyn::test
