#pragma once

#include <string>

namespace ferrowyn {

// The lifetime typed into the share-link sheet: the number as typed and its unit ("minutes", "hours" or
// "days"). The view model keeps one for the session, so the sheet opens with the last choice.
class ShareLinkDuration {
public:
    const std::string& value() const { return value_; }
    const std::string& unit() const { return unit_; }

    // The text of the duration field, kept as typed (it is read when the link is made).
    void typeValue(std::string text) { value_ = std::move(text); }
    void chooseUnit(std::string unit) { unit_ = std::move(unit); }

private:
    std::string value_ = "1";
    std::string unit_ = "hours";
};

} // namespace ferrowyn
