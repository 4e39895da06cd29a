#pragma once

namespace ferrowyn {

// The application's one fixed identifier: the keyring service of its secrets and its desktop name.
// Never derived from Qt's organisation domain or application name, which may change between versions
// and would leave saved secrets out of reach.
inline constexpr const char* applicationIdentifier = "dev.ferrowyn.Ferrowyn";

} // namespace ferrowyn
