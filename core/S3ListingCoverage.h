#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn::core {

// The range of keys one listing has shown: from its start (after `startAfter`, within `prefix`) up to the
// last key it returned, or to the end of the prefix once a page said nothing follows. A key that the
// listing did not return is known to be missing only when it lies inside that range; a listing whose
// keys fall outside what was asked, or come out of S3's byte order, shows no range at all (the server
// read the request otherwise), and then proves nothing.
class S3ListingCoverage {
public:
    S3ListingCoverage(std::optional<std::string> prefix, std::optional<std::string> startAfter);

    // Each key returned, in the order returned, then the page's end: whether more keys follow it.
    void returned(std::string_view key);
    void pageEnded(bool moreFollow);

    bool covers(std::string_view key) const;

private:
    bool inAskedRange(std::string_view key) const;

    std::optional<std::string> prefix_;
    std::optional<std::string> startAfter_;
    std::optional<std::string> last_;
    bool complete_ = false;
    bool consistent_ = true;
};

} // namespace ferrowyn::core
