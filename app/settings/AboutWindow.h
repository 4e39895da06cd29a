#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace ferrowyn {

class UpdaterController;
class UserDefaults;

namespace AboutInfo {
// The application's version ("Unknown" without one); the build number is not shown.
QString displayVersion();
// The application icon at the given size; an empty pixmap of that size when there is none.
QPixmap appIcon(int size);
} // namespace AboutInfo

// The About window's whole content: the icon, the name and the version, nothing else. 280 x 240
// inside a 24 px margin; the window is not resizable.
class AboutWindowView : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindowView(QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }

private:
    QLabel* version_;
};

// One row of the About panel's links: a symbol, the title, a trailing arrow; the whole row is the
// hit area and is highlighted while the pointer is over it.
class AboutLinkButton : public QWidget {
    Q_OBJECT
public:
    AboutLinkButton(QString title, QString icon, QString url, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const QString& url() const { return url_; }
    bool isHovering() const { return isHovering_; }
    // Records "about.open_link" and opens the address when it parses.
    void openLink();

    // How addresses are opened (the desktop's handler by default); tests replace it.
    static void setURLOpener(std::function<bool(const QString&)> opener);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString icon_;
    QString url_;
    bool isHovering_ = false;
};

// The About tab of the Settings window: icon, name, selectable version, "Check for updates..." and
// the five links.
class AboutView : public QWidget {
    Q_OBJECT
public:
    // Settings keys of the link addresses; a link without an address opens nothing.
    static constexpr const char* websiteURLKey = "websiteURL";
    static constexpr const char* supportEmailKey = "supportEmail";
    static constexpr const char* issueTrackerURLKey = "issueTrackerURL";
    static constexpr const char* communityURLKey = "communityURL";

    AboutView(UpdaterController* updater, UserDefaults& defaults, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }

private:
    UpdaterController* updater_;
    QLabel* version_;
};

} // namespace ferrowyn
