// The texts and rules of the version prompts, and the purge prompt's typed confirmation.

#include "app/browser/S3ViewModel.h"
#include "app/versions/views/VersionAlertDialog.h"
#include "app/versions/views/VersionCleanupAccessoryView.h"
#include "services/GuiTestApplication.h"

#include "app/browser/FileTreeNodeDisplay.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace ferrowyn::test {
namespace {

// Checks the prompts without any server: first the plain functions that make counts, titles,
// messages and rules, then the dialog and its accessory view as real widgets. Rules with several
// cases are written as tables, so a new case is mostly a new row with its expected values. The
// small builder here makes the history entries for the purge messages and leaves the fields it
// does not set at their defaults. The widget tests read results back through accessors and object
// names, so those names are part of what is tested.
S3ObjectVersion entry(std::string key, std::string id, bool marker, std::int64_t size) {
    S3ObjectVersion version;
    version.key = std::move(key);
    version.versionId = std::move(id);
    version.isDeleteMarker = marker;
    version.size = size;
    return version;
}

TEST(VersionTextsTest, CountsScopesAndPromptTitles) {
    EXPECT_EQ(fileCountText(0), "0 files");
    EXPECT_EQ(fileCountText(1), "1 file");
    EXPECT_EQ(versionCountText(12), "12 versions");
    EXPECT_EQ(dayCountText(1), "1 day");
    EXPECT_EQ(dayCountText(30), "30 days");

    // A list of files reports its length, while a folder or bucket reports 0. The typed word is
    // needed for a folder or bucket whatever it holds, and for a list of more than ten files: 10
    // pass on the button alone, 11 do not.
    const struct {
        OldVersionsScope scope;
        std::string label;
        int count;
        std::string title;
        bool typed;
    } cases[] = {
        {OldVersionsScope::files({"a"}), "file", 1, "Delete old versions of this file?", false},
        {OldVersionsScope::files({"a", "b", "c"}), "files", 3, "Delete old versions of 3 files?", false},
        {OldVersionsScope::folder("docs/"), "folder", 0, "Delete old versions in this folder?", true},
        {OldVersionsScope::folder(""), "bucket", 0, "Delete old versions in this bucket?", true},
        {OldVersionsScope::files(std::vector<std::string>(10, "k")), "files", 10, "Delete old versions of 10 files?", false},
        {OldVersionsScope::files(std::vector<std::string>(11, "k")), "files", 11, "Delete old versions of 11 files?", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.scope.label(), c.label);
        EXPECT_EQ(c.scope.count(), c.count);
        EXPECT_EQ(cleanupPromptTitle(c.scope).toStdString(), c.title);
        EXPECT_EQ(purgeNeedsTypedWord(c.scope), c.typed) << c.title;
    }
}

TEST(VersionTextsTest, PurgeMessageAndTypedWord) {
    // The marker counts as a version but adds no bytes: three entries, and 0 + 1024 + 1024 = 2048.
    const std::vector<S3ObjectVersionGroup> three{
        {"k", {entry("k", "3", true, 0), entry("k", "2", false, 1024), entry("k", "1", false, 1024)}}};
    // The expected size goes through byteCountText, so this check does not depend on how sizes are
    // formatted.
    EXPECT_EQ(purgePromptMessage(OldVersionsScope::files({"k"}), three).toStdString(),
              "Permanently delete 1 file (3 versions, " + byteCountText(2048).toStdString() + ")?");
    // With nothing but markers the sum is zero, and the message then leaves the size out instead
    // of showing it.
    const std::vector<S3ObjectVersionGroup> markers{{"k", {entry("k", "2", true, 0), entry("k", "1", true, 0)}}};
    EXPECT_EQ(purgePromptMessage(OldVersionsScope::files({"k"}), markers).toStdString(),
              "Permanently delete 1 file (2 versions)?");
    // Without groups there is no history to count, so the message falls back to the number of
    // files in the scope.
    EXPECT_EQ(purgePromptMessage(OldVersionsScope::files({"k"}), {}).toStdString(), "Permanently delete 1 file?");
    // An empty prefix means the whole bucket; the message names no number because the scope has
    // none.
    EXPECT_EQ(purgePromptMessage(OldVersionsScope::folder(""), {}).toStdString(),
              "Permanently delete all deleted files in this bucket?");

    // Case is ignored, and so are spaces and tabs around the word.
    for (const char* yes : {"delete", "  delete\t", "DELETE", "Delete "})
        EXPECT_TRUE(purgeConfirmationMatches(QString::fromUtf8(yes))) << yes;
    // A line break is not trimmed like a space or tab, and a space inside the word is never
    // forgiven.
    for (const char* no : {"", "delet", "delete it", "delete\n", "d elete"})
        EXPECT_FALSE(purgeConfirmationMatches(QString::fromUtf8(no))) << no;
}

TEST(VersionTextsTest, ProvidersThatVersionEveryBucket) {
    // Either the endpoint or the provider name is enough. The third row is recognised by its
    // endpoint alone, despite the spaces, scheme, capitals and line break. The fourth merely
    // begins with the domain and belongs to another host, so it must not match. A blank endpoint
    // counts as none.
    const struct {
        std::optional<std::string> endpoint;
        std::optional<std::string> name;
        bool always;
    } cases[] = {
        {std::nullopt, "Backblaze B2", true},
        {"s3.us-west-004.backblazeb2.com", std::nullopt, true},
        {" https://S3.EU-Central-003.BackblazeB2.com \n", "Other", true},
        {"https://backblazeb2.com.example.org", std::nullopt, false},
        {"http://127.0.0.1:9000", std::nullopt, false},
        {"   ", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S3ViewModel::isAlwaysVersionedProvider(c.endpoint, c.name), c.always) << c.endpoint.value_or("-");
    // The empty provider name leaves the endpoint to decide the kind.
    EXPECT_EQ(S3ViewModel::versioningAvailability("s3.us-west-004.backblazeb2.com", "").kind,
              VersionAvailability::Kind::alwaysOn);
    EXPECT_EQ(S3ViewModel::versioningAvailability("http://127.0.0.1:9000", "").kind,
              VersionAvailability::Kind::available);
}

TEST(VersionAlertDialogTest, ThePurgeButtonWaitsForTheWord) {
    // A QWidget cannot be built without a QApplication, so the test has to end here if there is
    // none.
    ASSERT_NE(guiApplication(), nullptr);
    VersionAlert alert;
    alert.style = VersionAlert::Style::critical;
    alert.message = QStringLiteral("Permanently delete all deleted files in this folder?");
    alert.buttons = {QStringLiteral("Delete permanently"), QStringLiteral("Cancel")};
    alert.firstButtonDestructive = true;
    // The dialog uses this name as the button's object name too, which is read back below.
    alert.firstButtonAccessibleName = QStringLiteral("versionsPurgeDeletedConfirmButton");
    alert.requiresTypedWord = true;
    VersionAlertDialog dialog(alert, {}, {});
    QLineEdit* field = dialog.confirmationField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Type delete to confirm"));
    EXPECT_EQ(dialog.confirmButton()->objectName(), QStringLiteral("versionsPurgeDeletedConfirmButton"));
    EXPECT_EQ(dialog.helpButton(), nullptr); // no help page set
    EXPECT_FALSE(dialog.confirmButton()->isEnabled());
    // The field follows the same rule as purgeConfirmationMatches: capitals and outer spaces do
    // not matter.
    field->setText(QStringLiteral(" Delete "));
    EXPECT_TRUE(dialog.confirmButton()->isEnabled());
    // The button follows the text both ways: losing a letter after a match disables it again.
    field->setText(QStringLiteral(" Delet"));
    EXPECT_FALSE(dialog.confirmButton()->isEnabled());
}

TEST(VersionAlertDialogTest, TheAccessoryReadsBackItsChoices) {
    ASSERT_NE(guiApplication(), nullptr);
    const auto titles = [](const QComboBox* popup) {
        QStringList all;
        for (int i = 0; i < popup->count(); ++i)
            all << popup->itemText(i);
        return all;
    };
    // One row: the options the view is built with, then what it must offer and select.
    struct Case {
        std::vector<int> dayChoices;
        std::optional<int> days;
        int keep;
        std::vector<int> dayOptions; // after construction
        int selectedDays;
        QStringList keepTitles;
        // The number of old versions to keep, not a position in the list: in the second row 5 is
        // read back although its title stands at index 3.
        int selectedKeep;
    };
    // The titles for keep counts 0, 1, 3 and 10.
    const QStringList usual{QStringLiteral("Current version only"), QStringLiteral("Current + 1 old version"),
                            QStringLiteral("Current + 3 old versions"), QStringLiteral("Current + 10 old versions")};
    const std::vector<Case> cases{
        // The auto-delete editor without a rule: 30 days preselected.
        {autoDeleteDayChoices, std::nullopt, 0, {7, 30, 90, 180, 365}, 30, usual, 0},
        // A rule value not offered joins the list in order and is selected; so does a keep count.
        {autoDeleteDayChoices, 45, 5, {7, 30, 45, 90, 180, 365}, 45,
         {usual[0], usual[1], usual[2], QStringLiteral("Current + 5 old versions"), usual[3]}, 5},
        // Without 30 among the choices and no days given, the first choice.
        {{1, 7}, std::nullopt, 3, {1, 7}, 1, usual, 3},
        // The clean-up prompt: no days row, and 30 read back.
        {{}, 12, 0, {}, 30, usual, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selectedDays);
        VersionCleanupAccessoryView::Options options;
        options.dayChoices = c.dayChoices;
        options.preselectedDays = c.days;
        options.preselectedKeep = c.keep;
        VersionCleanupAccessoryView view(options);
        EXPECT_EQ(view.dayOptions(), c.dayOptions);
        EXPECT_EQ(view.selectedDays(), c.selectedDays);
        EXPECT_EQ(view.selectedKeep(), c.selectedKeep);
        EXPECT_EQ(titles(view.keepPopup()), c.keepTitles);
        // isHidden tells whether the popup itself was hidden. isVisible would be false in each
        // row, because the view is never shown.
        EXPECT_EQ(view.daysPopup()->isHidden(), c.dayChoices.empty());
        EXPECT_EQ(view.width(), VersionCleanupAccessoryView::accessoryWidth);
    }
    // Checks the singular form, which the usual day choices do not contain.
    VersionCleanupAccessoryView::Options days;
    days.dayChoices = {1, 7};
    VersionCleanupAccessoryView dayTitles(days);
    EXPECT_EQ(titles(dayTitles.daysPopup()), (QStringList{QStringLiteral("1 day"), QStringLiteral("7 days")}));

    // A hidden checkbox yields false even when checked; a shown one says what it shows.
    for (const bool shown : {false, true}) {
        VersionCleanupAccessoryView::Options cleanup;
        cleanup.showsDeletedFilesCheckbox = shown;
        VersionCleanupAccessoryView view(cleanup);
        view.deletedFilesCheckbox()->setChecked(true);
        EXPECT_EQ(view.includesDeletedFiles(), shown);
        EXPECT_EQ(view.deletedFilesCheckbox()->objectName(), QStringLiteral("versionCleanupDeletedFilesCheckbox"));
    }

    // The warning's "Learn more" runs its action; without one there is no button.
    int followed = 0;
    VersionCleanupAccessoryView::Options warned;
    warned.warningText = QStringLiteral("Some servers ignore this rule.");
    // The action holds a reference to the counter, so the counter is declared before the view that
    // can call it.
    warned.warningLink = [&followed] { ++followed; };
    warned.footnote = QStringLiteral("Deleted files are gone for good once their old versions expire.");
    VersionCleanupAccessoryView linked(warned);
    ASSERT_NE(linked.learnMoreButton(), nullptr);
    EXPECT_EQ(linked.learnMoreButton()->objectName(), QStringLiteral("versionCleanupWarningLearnMore"));
    // click() runs the connected action before it returns, so the counter can be read at once.
    linked.learnMoreButton()->click();
    EXPECT_EQ(followed, 1);
    EXPECT_NE(linked.findChild<QWidget*>(QStringLiteral("versionCleanupWarning")), nullptr);
    EXPECT_NE(linked.findChild<QLabel*>(QStringLiteral("versionCleanupNote")), nullptr);
    // The warning text stays, so the missing button can be due to the missing action alone.
    warned.warningLink = nullptr;
    VersionCleanupAccessoryView unlinked(warned);
    EXPECT_EQ(unlinked.learnMoreButton(), nullptr);
    // Searches the widget tree as well: a button that was built but not handed out by the accessor
    // would be found here.
    EXPECT_EQ(unlinked.findChild<QPushButton*>(QStringLiteral("versionCleanupWarningLearnMore")), nullptr);
}

} // namespace
} // namespace ferrowyn::test
