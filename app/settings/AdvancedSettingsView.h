#pragma once

#include <QFutureWatcher>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <utility>

class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QToolButton;

namespace ferrowyn {

class AppSettingsManager;

// The Advanced tab: the browser's listing caches (counted and cleared), the temporary data (measured,
// emptied, opened, moved, cleared on quit) and clearing all of the application's data. Each of the
// three destructive actions asks first.
class AdvancedSettingsView : public QWidget {
    Q_OBJECT
public:
    // What the tab asks of the browser.
    struct Browser {
        std::function<std::pair<std::size_t, std::size_t>()> cacheEntryCounts; // connections, buckets
        std::function<void()> clearCache;
        std::function<void()> resetApp; // removes all of the application's data and quits
    };
    // Asks a destructive question; true when the destructive button was chosen.
    using Confirmation = std::function<bool(const QString& title, const QString& message, const QString& action)>;
    using FolderChooser = std::function<QString(const QString& start)>;
    using FolderOpener = std::function<void(const QString& folder)>;
    using ProblemReporter = std::function<void(const QString& message)>;

    AdvancedSettingsView(AppSettingsManager& manager, Browser browser, QWidget* parent = nullptr);

    // Replaceable dialogs, for tests.
    void setConfirmation(Confirmation confirm) { confirm_ = std::move(confirm); }
    void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }
    void setFolderOpener(FolderOpener opener) { openFolder_ = std::move(opener); }
    void setProblemReporter(ProblemReporter reporter) { reportProblem_ = std::move(reporter); }

    // "<base>/FerrowynDownloadCache" for the current settings.
    QString downloadCachePath() const;

    void calculateTempDirSize();
    void emptyTempDirectory();
    void openTempDirectory();
    void resetTempDirectory();
    void selectTempFolder();
    // The location field's text, applied when the user finishes editing. A base that does not exist
    // or cannot be written is refused with a message and the setting is kept.
    bool setTempLocationText(const QString& text);
    // Shows the cache counts as they are now.
    void refreshCounts();

    QLabel* connectionCountLabel() const { return cachedConnections_; }
    QLabel* bucketCountLabel() const { return cachedBuckets_; }
    QLabel* sizeLabel() const { return size_; }
    QLineEdit* locationField() const { return location_; }
    QToolButton* resetLocationButton() const { return resetLocation_; }
    QCheckBox* autoClearSwitch() const { return autoClear_; }
    QPushButton* clearCacheButton() const { return clearCache_; }
    QPushButton* emptyButton() const { return empty_; }
    QPushButton* clearAllDataButton() const { return clearAllData_; }

signals:
    void tempDirSizeCalculated();
    void tempDirectoryEmptied();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSettings();
    void setCustomBase(std::optional<std::string> base);

    AppSettingsManager* manager_;
    Browser browser_;
    Confirmation confirm_;
    FolderChooser chooseFolder_;
    FolderOpener openFolder_;
    ProblemReporter reportProblem_;
    std::optional<std::string> shownBase_;
    QLabel* cachedConnections_;
    QLabel* cachedBuckets_;
    QPushButton* clearCache_;
    QLabel* size_;
    QPushButton* empty_;
    QLineEdit* location_;
    QPushButton* choose_;
    QToolButton* openLocation_;
    QToolButton* resetLocation_;
    QCheckBox* autoClear_;
    QPushButton* clearAllData_;
};

} // namespace ferrowyn
