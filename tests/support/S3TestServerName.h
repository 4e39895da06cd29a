#pragma once

#include <string>

namespace ferrowyn::test {

// The name scripts/ceph-test-server gives its gateway, Ceph RGW 16.2.15.
inline const std::string cephRgw16 = "ceph-rgw-16";

// True when the tests run against an external server (FERROWYN_TEST_S3_ENDPOINT) that its start-up
// script names `name` (FERROWYN_TEST_S3_SERVER), for tests that skip a request a known server version
// cannot take. Never true for the local server.
bool externalServerIs(const std::string& name);

} // namespace ferrowyn::test
