#pragma once

#include "app/services/AppSettings.h"

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace ferrowyn {

class AppSettingsManager;
class UpdaterController;

// The General tab: download folder and its dialog, the upload chunk size, the appearance, four
// switches of the general settings and the automatic update checks. Every control writes straight
// into the manager's settings record; while the tab exists, each change of six of the values is
// recorded as an analytics event with its new value.
class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    // The "Automatically check for updates" switch reads and writes the update checker's own
    // setting, never the settings record; without a checker it is disabled.
    GeneralSettingsView(AppSettingsManager& manager, UpdaterController* updater = nullptr,
                        QWidget* parent = nullptr);

    // Asks for a folder, starting in the given one (empty: the dialog's own start); empty when
    // cancelled. Tests replace it.
    using FolderChooser = std::function<QString(const QString& start)>;
    void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }
    // Tells the user why a typed folder was not taken. Tests replace it.
    using ProblemReporter = std::function<void(const QString& message)>;
    void setProblemReporter(ProblemReporter reporter) { reportProblem_ = std::move(reporter); }

    // Whole mebibytes of a stored chunk size (at least 1), and the bytes a count of them stores.
    static int chunkSizeInMegabytes(std::int64_t bytes);
    static std::int64_t chunkSizeInBytes(int megabytes);

    QCheckBox* selectFolderDialogSwitch() const { return selectFolderDialog_; }
    QLineEdit* downloadFolderField() const { return downloadFolder_; }
    QPushButton* chooseButton() const { return choose_; }
    QSpinBox* chunkSizeStepper() const { return chunkSize_; }
    QRadioButton* themeButton(AppTheme theme) const;
    QCheckBox* openWarningSwitch() const { return openWarning_; }
    QCheckBox* workspaceSwitcherSwitch() const { return workspaceSwitcher_; }
    QCheckBox* analyticsSwitch() const { return analytics_; }
    QCheckBox* automaticUpdatesSwitch() const { return automaticUpdates_; }
    // The notes that nothing is sent (or checked) while the address is empty; hidden once one is set.
    QLabel* analyticsNote() const { return analyticsNote_; }
    QLabel* updatesNote() const { return updatesNote_; }

private:
    void update(const std::function<void(AppSettings&)>& change);
    void showSettings();
    void trackChanges();
    void selectDownloadFolder();

    AppSettingsManager* manager_;
    UpdaterController* updater_;
    AppSettings watched_;
    FolderChooser chooseFolder_;
    ProblemReporter reportProblem_;
    QCheckBox* selectFolderDialog_;
    QLineEdit* downloadFolder_;
    QPushButton* choose_;
    QSpinBox* chunkSize_;
    QRadioButton* themes_[3];
    QCheckBox* openWarning_;
    QCheckBox* workspaceSwitcher_;
    QCheckBox* analytics_;
    QCheckBox* automaticUpdates_;
    QLabel* analyticsNote_;
    QLabel* updatesNote_;
};

} // namespace ferrowyn
