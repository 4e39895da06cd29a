#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace ferrowyn {

// Classes of a share link's lifetime in seconds, as its analytics events and its toast name them.
namespace sharelifetime {

// "minutes" below 3600 s, "hours" below 86400 s, else "days".
std::string unit(double seconds);
// "lt_1h" below 3600 s, "1h_to_24h" up to and including 86400 s, else "gt_24h".
std::string bucket(double seconds);
// The lifetime in its largest whole unit, the quotient truncated and the unit word always plural:
// "59 minutes", "1 hours", "7 days".
QString text(double seconds);
// The lifetime a presigned link was signed for, as it says itself (its X-Amz-Expires): what every
// toast and record of a copied link states, since the signer may have stopped it sooner than asked
// (temporary credentials that expire first). Absent when the link carries none.
std::optional<std::int64_t> signedSeconds(const std::string& url);

} // namespace sharelifetime

} // namespace ferrowyn
