#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace ferrowyn {

// One released version in an update feed (an RSS "appcast").
struct AppcastItem {
    QString title;
    QString version;            // the build version compared ("sparkle:version")
    QString shortVersionString; // the version shown ("sparkle:shortVersionString"), may be empty
    QString downloadURL;        // the enclosure's address; shown, never fetched
    QString releaseNotesLink;
    QString channel; // empty for the default channel

    bool operator==(const AppcastItem&) const = default;
};

class AppcastParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace AppcastFeed {

// Items of the feed in document order; items without a version are left out. Throws AppcastParseError
// for a document that is not well-formed XML or not an RSS feed.
std::vector<AppcastItem> parse(const QByteArray& document);

// Dotted versions compared part by part as numbers ("1.10" > "1.9"); a part that is not a number
// compares as text after the numbers. Negative, zero or positive like strcmp.
int compareVersions(const QString& a, const QString& b);

// The newest item of the default channel (the allowed channels are none) newer than `current`.
std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, const QString& current);

} // namespace AppcastFeed
} // namespace ferrowyn
