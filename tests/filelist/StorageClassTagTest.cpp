// The storage-class tag of an object and the restore status line, for each class and restore state.

#include "app/storageclass/StorageClassPresentation.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

using namespace ferrowyn;

namespace {

using Style = StorageClassTagStyle;

// The time is local. Noon keeps the date well away from midnight, so it formats as the same
// calendar day in the local time zone.
std::chrono::system_clock::time_point noonOf(int year, int month, int day) {
    const QDateTime date(QDate(year, month, day), QTime(12, 0));
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

} // namespace

// Runs a table of inputs through StorageClassPresentation::make and compares all four parts of the
// tag, then checks the status line for each restore state.
TEST(StorageClassTagTest, EachClassAndRestoreStateHasItsTag) {
    // The expected texts hold English month names such as Mar 4, so the default locale is fixed
    // before the first text is made.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto until = noonOf(2026, 3, 4);
    const struct {
        // Absent and blank are different inputs: for googleCloudStorage, nullopt gives a dash
        // while two spaces give Standard. Case does not matter for glacier, and an unknown class
        // is shown as it came.
        std::optional<std::string> storageClass;
        ArchiveRestoreState state;
        // The provider decides what an absent class means: Standard for aws, a dash for
        // googleCloudStorage.
        S3Provider provider;
        // The expected tag, in the order text, style, symbol name, tooltip. A class with nothing
        // to restore has neither symbol nor tooltip.
        StorageClassPresentation tag;
    } cases[] = {
        {std::nullopt,
         ArchiveRestoreState::archived(),
         S3Provider::googleCloudStorage,
         {QString::fromUtf8("\u2014"), Style::muted, std::nullopt, std::nullopt}},
        {std::nullopt,
         ArchiveRestoreState::none(),
         S3Provider::aws,
         {"Standard", Style::muted, std::nullopt, std::nullopt}},
        {"  ",
         ArchiveRestoreState::none(),
         S3Provider::googleCloudStorage,
         {"Standard", Style::muted, std::nullopt, std::nullopt}},
        {"glacier",
         ArchiveRestoreState::archived(),
         S3Provider::aws,
         {"Glacier Flexible", Style::archived, QString("snowflake"),
          QString("This file is in Glacier Flexible. Restore it before you open it.")}},
        {"DEEP_ARCHIVE",
         ArchiveRestoreState::restoring(),
         S3Provider::custom,
         {"Restoring", Style::restoring, QString("clock"), QString("Deep Archive - restore in progress.")}},
        {"MYSTERY_CLASS",
         ArchiveRestoreState::none(),
         S3Provider::aws,
         {"MYSTERY_CLASS", Style::plain, std::nullopt, std::nullopt}},
        {"STANDARD_IA",
         ArchiveRestoreState::none(),
         S3Provider::cloudflare,
         {"Infrequent Access", Style::plain, std::nullopt, std::nullopt}},
        {"GLACIER",
         ArchiveRestoreState::restored(until),
         S3Provider::aws,
         {"Ready until Mar 4", Style::restored, QString("checkmark"),
          QString("Glacier Flexible - restored copy available until Mar 4, 2026.")}},
        {"GLACIER",
         ArchiveRestoreState::restored(std::nullopt),
         S3Provider::aws,
         {"Ready", Style::restored, QString("checkmark"),
          QString("Glacier Flexible - restored copy available.")}},
    };
    for (const auto& c : cases) {
        const StorageClassPresentation tag =
            StorageClassPresentation::make(c.storageClass, c.state, c.provider);
        EXPECT_EQ(tag.text, c.tag.text) << c.storageClass.value_or("<none>");
        EXPECT_EQ(tag.style, c.tag.style) << c.storageClass.value_or("<none>");
        EXPECT_EQ(tag.symbolName, c.tag.symbolName) << c.storageClass.value_or("<none>");
        EXPECT_EQ(tag.toolTip, c.tag.toolTip) << c.storageClass.value_or("<none>");
    }
    // No restore state means no status line at all, which is nullopt and not an empty string.
    EXPECT_EQ(restoreStatusText(ArchiveRestoreState::none()), std::nullopt);
    EXPECT_EQ(restoreStatusText(ArchiveRestoreState::archived()), QString("Archived - restore to open"));
    EXPECT_EQ(restoreStatusText(ArchiveRestoreState::restoring()), QString("Restoring"));
    // The status line gives the year, as the tooltip does, while the short tag text leaves it out.
    EXPECT_EQ(restoreStatusText(ArchiveRestoreState::restored(until)), QString("Ready until Mar 4, 2026"));
    EXPECT_EQ(restoreStatusText(ArchiveRestoreState::restored(std::nullopt)), QString("Ready"));
    // The default locale belongs to the whole process, so tests that run later must not inherit
    // the English one. The checks above are EXPECT, which go on after a failure, so a failed one
    // does not skip this line.
    QLocale::setDefault(QLocale::system());
}
