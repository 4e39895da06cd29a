/*
 * Recognises expired sign-on sessions by searching error texts for known phrases, and builds a
 * plain-text report on one profile from the files in an AWS folder. The report walks the config
 * file line by line, echoes the lines of the matching section through echoedSetting, then lists
 * the newest JSON entries of the token cache by name and date. A missing or unreadable config file
 * and a missing cache folder become lines in the report, not errors for the caller. The functions
 * keep no results between calls.
 */
#include "app/connections/SSODiagnostics.h"

#include "app/connections/BucketListRequestCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringConverter>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cctype>

namespace ferrowyn {

namespace {

// The phrases must be lower case, because they are searched for in lowered text. One match
// anywhere is enough, so a short phrase such as "access token" also covers longer wordings that
// contain it.
constexpr std::array<std::string_view, 12> expiredPhrases{
    "token has expired",     "sso token",
    "expired sso",           "the sso session associated with this profile has expired",
    "sso session",           "refreshing sso",
    "access token",          "credentials have expired",
    "expiredtokenexception", "token expired",
    "sso access token",      "token is expired",
};

// Setting names that hold or produce a secret.
constexpr std::array<std::string_view, 5> secretNameParts{"key", "secret", "token", "credential_process",
                                                          "password"};

// Taking each character as unsigned char matters: std::tolower is undefined for negative values
// other than EOF, and the bytes of non-ASCII text are negative where char is signed.
std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

QString trimmedBlanksAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// A file without a valid time gets a fixed instant long before 1970, so it sorts behind files with
// ordinary dates and the comparison never sees an invalid one.
QDateTime modificationDate(const QFileInfo& info) {
    const QDateTime date = info.lastModified();
    return date.isValid() ? date : QDateTime::fromSecsSinceEpoch(-62135596800LL, QTimeZone::utc());
}

} // namespace

bool SSODiagnostics::isTokenExpiredText(std::string_view description, std::string_view localizedDescription) {
    const std::string first = lowered(description);
    const std::string second = lowered(localizedDescription);
    for (const std::string_view phrase : expiredPhrases)
        if (first.find(phrase) != std::string::npos || second.find(phrase) != std::string::npos)
            return true;
    return false;
}

bool SSODiagnostics::isTokenExpiredError(const std::exception& error) {
    return isTokenExpiredText(BucketListRequestCapture::debugDescription(error),
                              BucketListRequestCapture::localizedDescription(error));
}

// Looks only at the name before the first '=', so any further '=' belongs to the value.
// "aws_secret_access_key = abc" becomes "aws_secret_access_key = Masked", while "region=eu-west-1"
// comes back unchanged, spacing included.
std::string SSODiagnostics::echoedSetting(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::string(line);
    std::string_view name = line.substr(0, equals);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    const std::string lowerName = lowered(name);
    for (const std::string_view part : secretNameParts)
        if (lowerName.find(part) != std::string::npos)
            return std::string(name) + " = " + maskedValue;
    return std::string(line);
}

std::string SSODiagnostics::diagnosticsText(const std::string& profileName, const std::string& awsFolder) {
    const QString folder = QString::fromStdString(awsFolder);
    const QString configPath = folder + QStringLiteral("/config");
    const QString cachePath = folder + QStringLiteral("/sso/cache");
    std::string text = "SSO Diagnostics for profile '" + profileName + "':\n";

    if (!QFileInfo::exists(configPath)) {
        text += "- ERROR: ~/.aws/config does NOT exist\n";
    } else {
        text += "- ~/.aws/config found\n";
        QFile file(configPath);
        QString content;
        bool readable = file.open(QIODevice::ReadOnly);
        if (readable) {
            const QByteArray bytes = file.readAll();
            auto decode = QStringDecoder(QStringDecoder::Utf8);
            // The decoder converts at this assignment, so hasError() has an answer only
            // afterwards. Invalid UTF-8 then counts as unreadable, just like a file that cannot be
            // opened.
            content = decode(bytes);
            readable = !decode.hasError();
        }
        if (!readable) {
            text += "- ERROR: Could not read ~/.aws/config\n";
        } else {
            const QString wanted = QString::fromStdString(profileName);
            bool inSection = false;
            bool found = false;
            // Every line-break character ends a line, as the configuration reader of the platform does.
            static const QRegularExpression breaks(
                QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
            for (const QString& line : content.split(breaks)) {
                const QString t = line.trimmed();
                if (t.startsWith(u'[') && t.endsWith(u']') && t.size() >= 2) {
                    const QString name = trimmedBlanksAndTabs(t.mid(1, t.size() - 2));
                    // Both header forms count: for the profile dev, "[profile dev]" and "[dev]"
                    // match, and so does "[ profile dev ]" once the outer blanks are gone. If
                    // several sections match, each is echoed under its own heading line.
                    if (name == QStringLiteral("profile ") + wanted || name == wanted) {
                        text += "  [Profile Section Found]\n";
                        inSection = true;
                        found = true;
                    } else {
                        inSection = false;
                    }
                    continue;
                }
                if (!inSection || t.isEmpty() || t.startsWith(u'#'))
                    continue;
                text += "  " + echoedSetting(t.toStdString()) + "\n";
            }
            if (!found)
                text += "- WARNING: Profile '" + profileName + "' NOT found in ~/.aws/config\n";
        }
    }

    if (!QFileInfo::exists(cachePath)) {
        text += "- WARNING: ~/.aws/sso/cache directory not found\n";
        return text;
    }
    text += "- ~/.aws/sso/cache directory found\n";
    const QDir cache(cachePath);
    // An unreadable folder ends the report here, without a count.
    if (!cache.isReadable())
        return text;
    QFileInfoList entries;
    for (const QFileInfo& info :
         cache.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (info.suffix() == QStringLiteral("json"))
            entries.append(info);
    text += "- Found " + std::to_string(entries.size()) + " JSON cache files:\n";
    // Newest first; the stable sort leaves files with equal times in the order of the directory
    // listing.
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return modificationDate(a) > modificationDate(b);
    });
    const QLocale locale;
    // The count above covers the whole list, but at most three entries are shown; with two entries
    // the loop ends after two.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, entries.size()); ++i) {
        const QDateTime date = modificationDate(entries[i]).toLocalTime();
        text += "  - " + entries[i].fileName().toStdString() +
                " (Modified: " + locale.toString(date, QLocale::ShortFormat).toStdString() + ")\n";
    }
    return text;
}

std::string SSODiagnostics::diagnosticsText(const std::string& profileName) {
    return diagnosticsText(profileName, (QDir::homePath() + QStringLiteral("/.aws")).toStdString());
}

} // namespace ferrowyn
