#pragma once

#include <QString>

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

} // namespace sharelifetime

} // namespace ferrowyn
