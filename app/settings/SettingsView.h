#pragma once

#include "app/services/AppSettings.h"
#include "app/settings/AdvancedSettingsView.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <string>

class QTabWidget;

namespace ferrowyn {

class AppSettingsManager;
class GeneralSettingsView;
class ShortcutsSettingsView;
class UpdaterController;

enum class SettingsTab { general, sharedLinks, shortcuts, advanced, about };

// "General", "Shared links", "Shortcuts", "Advanced", "About": the tabs' labels.
QString settingsTabTitle(SettingsTab tab);
// The tab's name in analytics events, which keeps its earlier capitals ("Shared Links").
std::string settingsTabEventName(SettingsTab tab);

// The settings window: five tabs over the application's one settings record. Every change made in any
// tab is saved at once (no apply button); the window records its opening and each change of tab, and
// switches to Shared Links when "showSharedLinksSettings" or "selectSharedLinksSettingsTab" is posted.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    // The tab a newly made window starts on; the shared-link history actions set it to sharedLinks.
    static SettingsTab pendingSettingsTab;

    SettingsView(AppSettingsManager& manager, AdvancedSettingsView::Browser browser,
                 UpdaterController* updater = nullptr, QWidget* parent = nullptr);

    SettingsTab selectedTab() const { return selected_; }
    void selectTab(SettingsTab tab);


    QTabWidget* tabs() const { return tabs_; }
    QWidget* tab(SettingsTab tab) const;
    GeneralSettingsView* general() const { return general_; }
    ShortcutsSettingsView* shortcuts() const { return shortcuts_; }
    AdvancedSettingsView* advanced() const { return advanced_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void tabChanged(int index);
    void saveIfChanged();

    AppSettingsManager* manager_;
    AppSettings saved_;
    QTabWidget* tabs_;
    GeneralSettingsView* general_;
    ShortcutsSettingsView* shortcuts_;
    AdvancedSettingsView* advanced_;
    SettingsTab selected_;
};

} // namespace ferrowyn
