#include "SidebarTestSupport.h"

#include "app/sidebar/BucketConfirmationDialog.h"
#include "app/sidebar/CreateBucketSheet.h"
#include "app/sidebar/CreateFolderSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ferrowyn::test::sidebar {
namespace {

TEST(CreateBucketSheetRules, ValidationMessageTable) {
    const std::string s63(63, 'a'), s64(64, 'a');
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ab", "Bucket name must be at least 3 characters long"},
        {s63, ""},
        {s64, "Bucket name must be no more than 63 characters long"},
        {"-abc", "Bucket name must start with a letter or number"},
        {"abc-", "Bucket name must end with a letter or number"},
        {"ab--c", "Bucket name cannot contain consecutive hyphens"},
        {"aBc", "Bucket name can only contain lowercase letters, numbers, and hyphens"},
        {"a.bc", "Bucket name can only contain lowercase letters, numbers, and hyphens"},
        {"aB--c", "Bucket name cannot contain consecutive hyphens"},
        {"\xC3\xA9t\xC3\xA9", "Bucket name can only contain lowercase letters, numbers, and hyphens"},
        {"my-bucket-1", ""},
    };
    for (const auto& [name, message] : cases)
        EXPECT_EQ(
            CreateBucketSheet::bucketNameValidationMessage(QString::fromStdString(name)).value_or(QString()),
            QString::fromStdString(message))
            << name;
    EXPECT_EQ(CreateBucketSheet::autoDeleteDaysLabel(365), "1 year");
    EXPECT_EQ(CreateBucketSheet::autoDeleteDaysLabel(1), "1 day");
    EXPECT_EQ(CreateBucketSheet::autoDeleteDaysLabel(90), "90 days");
}

TEST(TypedNameConfirmation, EnablesOnlyOnTheExactName) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"photos", true},  {"photos ", true},  {"photos\n", true}, {" photos", true},
        {"Photos", false}, {"pho tos", false}, {"", false},        {"photo", false},
    };
    for (const auto& [typed, enabled] : cases)
        EXPECT_EQ(BucketConfirmationDialog::matchesTypedName(QString::fromStdString(typed), "photos"),
                  enabled)
            << typed;
}

TEST_F(SidebarTest, TypedNameDialogEnablesDeleteOnEveryEdit) {
    BucketConfirmationDialog dialog(SidebarController::ConfirmationKind::deleteBucket, "photos", std::nullopt,
                                    {}, *viewModel);
    EXPECT_FALSE(dialog.destructiveButton()->isEnabled());
    EXPECT_TRUE(dialog.findChild<QLabel*>("countLabel")->text().contains("unknown"));
    QTest::keyClicks(dialog.confirmationField(), "photos ");
    EXPECT_TRUE(dialog.destructiveButton()->isEnabled());
    dialog.confirmationField()->clear();
    EXPECT_FALSE(dialog.destructiveButton()->isEnabled());
    QTest::mouseClick(dialog.copyButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.copyButton()->text(), "Copied");
    EXPECT_EQ(dialog.copyButton()->property("symbolName").toString(), "checkmark");
    EXPECT_EQ(events.back(), "bucket.delete_name_copy");
}

TEST_F(SidebarTest, CreateBucketSheetCreatesWithVersioningAndAutoDeleteOnItsConnection) {
    connectTo(production);
    viewModel->credentialsForTesting()
        .reset(); // no reconnect after the creation; the list is read back below
    CreateBucketSheet sheet(*controller, production);
    EXPECT_FALSE(sheet.createButton()->isEnabled());
    const std::string name = S3TestServer::uniqueBucketName("made");
    QTest::keyClicks(sheet.nameField(), QString::fromStdString("  " + name + " "));
    EXPECT_TRUE(sheet.createButton()->isEnabled());
    sheet.versioningToggle()->click();
    EXPECT_TRUE(sheet.autoDeleteToggle()->isChecked());
    EXPECT_EQ(sheet.autoDeleteDaysPicker()->currentData().toInt(), 30);

    sheet.createBucket();
    ASSERT_TRUE(waitFor([&] { return !sheet.isCreating(); }));
    EXPECT_EQ(sheet.result(), QDialog::Accepted) << sheet.errorLabel()->text().toStdString();
    EXPECT_TRUE(bucketExists(server(), name));
    EXPECT_FALSE(bucketExists(secondServer(), name));
    const auto [status, versioning] = server().aws({"s3api", "get-bucket-versioning", "--bucket", name});
    EXPECT_NE(versioning.find("Enabled"), std::string::npos) << versioning;
    const auto [lifecycleStatus, lifecycle] =
        server().aws({"s3api", "get-bucket-lifecycle-configuration", "--bucket", name});
    EXPECT_NE(lifecycle.find("\"NoncurrentDays\": 30"), std::string::npos) << lifecycle;
}

TEST_F(SidebarTest, CreateBucketSheetKeepsTheErrorAndStaysOpen) {
    DataSource gone;
    {
        auto stopped = S3TestServer::startLocal(S3TestServer::Mode::open); // a local one, to be stopped
        gone = connectionTo("Gone", *stopped);
    }
    viewModel->setDataSourcesForTesting(std::vector<DataSource>{production, staging, gone});
    connectTo(production);
    CreateBucketSheet sheet(*controller, gone);
    const std::string name = S3TestServer::uniqueBucketName("never");
    QTest::keyClicks(sheet.nameField(), QString::fromStdString(name));
    sheet.createBucket();
    ASSERT_TRUE(waitFor([&] { return !sheet.isCreating(); }));
    EXPECT_NE(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.errorLabel()->text().isEmpty());
    EXPECT_TRUE(sheet.createButton()->isEnabled());
    EXPECT_FALSE(bucketExists(server(), name)); // never created on the connection that was current
}

TEST_F(SidebarTest, CreateFolderSheetCreatesTheTrimmedFolderAtTheRoot) {
    const std::string bucket = createBucket(server(), S3TestServer::uniqueBucketName("fold"));
    connectTo(production);
    viewModel->setSelectedBucketForTesting(bucketNamed(bucket));
    viewModel->setSelectedBucketDataSourceIdForTesting(production.id);
    CreateFolderSheet sheet(*viewModel, bucketNamed(bucket), std::nullopt);
    EXPECT_FALSE(sheet.createButton()->isEnabled());
    EXPECT_FALSE(sheet.isRuleBroken());
    QTest::keyClicks(sheet.nameField(), "a/b");
    EXPECT_TRUE(sheet.isRuleBroken());
    EXPECT_FALSE(sheet.createButton()->isEnabled());
    sheet.nameField()->setText("   ");
    EXPECT_TRUE(sheet.isRuleBroken());
    sheet.nameField()->setText("  photos ");
    EXPECT_TRUE(sheet.createButton()->isEnabled());
    sheet.createFolder();
    ASSERT_TRUE(waitFor([&] { return serverKeys(server(), bucket) == std::vector<std::string>{"photos/"}; }));
}

} // namespace
} // namespace ferrowyn::test::sidebar
