// The version prompts and the inspector's versions section as a person sees them. With
// FERROWYN_SCREENSHOT_DIR set, each is saved there as a PNG ("versions-<name>.png").

#include "VersionsTestSupport.h"

#include "app/inspector/FileVersionsSection.h"
#include "app/inspector/ObjectInspector.h"
#include "app/widgets/ShellIcons.h"
#include "app/versions/views/VersionAlertDialog.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>

namespace ferrowyn::test::versions {
namespace {

// Runs the version operations to obtain their prompts, builds a dialog from each captured alert,
// and finally opens the inspector on a file with a history. Each operation is answered with button
// 1, which refuses it, so one bucket serves the whole test. The order matters: the history made
// first must still hold its four entries when the inspector lists it at the end.
class VersionScreenshotTest : public VersionsTest {
protected:
    // The width check comes before the folder is looked up, so a run that saves nothing still
    // tests that the widget gets a usable size.
    void save(QWidget& widget, const QString& name) {
        widget.show();
        // The condition never holds, so this is a fixed wait of 200 ms before the size is read and
        // the picture taken.
        waitUntil([] { return false; }, 200);
        EXPECT_GT(widget.width(), 100);
        const QString folder = qEnvironmentVariable("FERROWYN_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        // mkpath accepts a folder that already exists. Its result is not checked, but a failure
        // shows in the save below.
        QDir().mkpath(folder);
        EXPECT_TRUE(widget.grab().save(folder + QStringLiteral("/versions-") + name + QStringLiteral(".png")));
    }
    // Builds the prompt the operation shows, captured through the test's answer.
    VersionAlert promptOf(const std::function<void()>& start) {
        start();
        // back() needs an alert, so start must not return before its question was asked; the
        // callers wrap the operation in run() for that.
        return alerts.back();
    }
};

TEST_F(VersionScreenshotTest, PromptsAndInspectorSection) {
    ShellIcons::installFallbackTheme();
    // Two uploads, a delete marker and a third upload give the four entries waited for in the
    // inspector.
    const std::string bucket = makeVersionedBucket("shots");
    put(bucket, "report.pdf", std::string(2048, 'a'));
    put(bucket, "report.pdf", std::string(4096, 'b'));
    remove(bucket, "report.pdf");
    put(bucket, "report.pdf", std::string(1024, 'c'));
    const S3BucketSummary summary{bucket, std::nullopt};
    viewModel->versions().setHelpAddressForTesting(QStringLiteral("https://example.invalid/versioning"));

    answer(1);
    const VersionAlert toggle = promptOf([&] { run(viewModel->changeBucketVersioning(summary, connection, true)); });
    VersionAlertDialog toggleDialog(toggle, [] {}, {});
    EXPECT_NE(toggleDialog.helpButton(), nullptr);
    save(toggleDialog, QStringLiteral("versioning-prompt"));

    answer(1);
    const VersionAlert rule = promptOf([&] { run(viewModel->editAutoDeleteRule(summary, connection)); });
    VersionAlertDialog ruleDialog(rule, [] {}, [] {});
    save(ruleDialog, QStringLiteral("auto-delete"));

    answer(1);
    const VersionAlert cleanup = promptOf([&] { run(viewModel->cleanUpOldVersions(OldVersionsScope::folder("docs/"))); });
    VersionAlertDialog cleanupDialog(cleanup, [] {}, {});
    ASSERT_NE(cleanupDialog.accessory(), nullptr);
    save(cleanupDialog, QStringLiteral("cleanup"));

    answer(1);
    const VersionAlert purge = promptOf([&] { run(viewModel->purgeDeletedFiles(OldVersionsScope::folder(""), {})); });
    VersionAlertDialog purgeDialog(purge, {}, {});
    // Four of the word's six letters, so the picture shows the button still disabled.
    purgeDialog.confirmationField()->setText(QStringLiteral("dele"));
    EXPECT_FALSE(purgeDialog.confirmButton()->isEnabled());
    save(purgeDialog, QStringLiteral("purge"));

    viewModel->versions().setBucketState(BucketVersioningState::enabled, *viewModel->selectedBucketKey());
    ObjectInspector inspector(object("report.pdf", 1024), *viewModel);
    inspector.resize(320, 760);
    inspector.show();
    inspector.versionsDisclosure()->setExpanded(true);
    FileVersionsSection* section = inspector.versionsDisclosure()->section();
    // Both conditions are needed: a section whose load has not begun is not loading either, but
    // its list is still empty.
    ASSERT_TRUE(waitUntil([&] { return !section->isLoading() && section->versions().size() == 4; }));
    save(inspector, QStringLiteral("inspector-section"));
}

} // namespace
} // namespace ferrowyn::test::versions
