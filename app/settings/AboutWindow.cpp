/*
 * Builds the two About surfaces, a fixed-size window and a settings panel, from the same icon,
 * name and version helpers, so both present the same identity. The panel also reads the link
 * addresses from the user defaults while it is being built and hands each one to a row widget,
 * which keeps it as its own text; later changes to the defaults don't reach existing rows. A click
 * on a row ends in openLink, which records the event, checks the address and passes it to a single
 * opener shared by the rows of the whole process.
 */
#include "app/settings/AboutWindow.h"

#include "app/services/ShellEvents.h"
#include "app/services/UpdateChecker.h"
#include "app/services/UserDefaults.h"
#include "app/widgets/DesktopStyles.h"
#include "app/widgets/ShellIcons.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace ferrowyn {

namespace {

// The static is created on first use and handed out by reference, so setURLOpener can assign to
// the same object that openLink calls.
std::function<bool(const QString&)>& urlOpener() {
    static std::function<bool(const QString&)> opener = [](const QString& url) {
        return QDesktopServices::openUrl(QUrl(url));
    };
    return opener;
}

QLabel* nameLabel(QWidget* parent) {
    auto* name = new QLabel(QStringLiteral("Ferrowyn"), parent);
    QFont font = name->font();
    // Scales the label's own font instead of fixing a size: a 10 pt default becomes 16 pt, and a
    // larger default grows in proportion.
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setWeight(QFont::DemiBold);
    name->setFont(font);
    name->setAlignment(Qt::AlignCenter);
    return name;
}

// Lower-casing depends on the raw version being empty and isn't applied to a real one, since a
// version such as "2.0-RC1" has to keep its capitals.
QLabel* makeVersionLabel(QWidget* parent) {
    // Inside the line, a missing version reads in lower case: "Version unknown".
    const QString shown = QCoreApplication::applicationVersion().isEmpty()
                              ? AboutInfo::displayVersion().toLower()
                              : AboutInfo::displayVersion();
    auto* version = new QLabel(QStringLiteral("Version ") + shown, parent);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setForegroundRole(QPalette::PlaceholderText);
    version->setAlignment(Qt::AlignCenter);
    return version;
}

QLabel* iconLabel(int size, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setFixedSize(size, size);
    icon->setPixmap(AboutInfo::appIcon(size));
    icon->setAlignment(Qt::AlignCenter);
    return icon;
}

// A key without a value and a value of blanks both come back as an empty string, which openLink
// takes to mean that there is nothing to open.
QString link(const UserDefaults& defaults, const char* key) {
    return defaults.text(QString::fromLatin1(key)).value_or(QString()).trimmed();
}

} // namespace

QString AboutInfo::displayVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("Unknown") : version;
}

QPixmap AboutInfo::appIcon(int size) {
    // Without an application object there is no screen ratio to ask for, so one device pixel per
    // logical pixel is assumed.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("ferrowyn"));
    QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(QSize(size, size), ratio);
    if (pixmap.isNull()) {
        // The blank pixmap is allocated in device pixels and then told its ratio, so it still lays
        // out at the requested size: 128 at ratio 2 is 256 x 256 pixels shown as 128 x 128.
        pixmap = QPixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
    }
    return pixmap;
}

AboutWindowView::AboutWindowView(QWidget* parent) : QWidget(parent, Qt::Dialog) {
    setObjectName(QStringLiteral("about"));
    setWindowTitle(QStringLiteral("About Ferrowyn"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* frame = new QWidget(this);
    frame->setFixedSize(280, 240);
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addStretch();
    stack->addWidget(iconLabel(128, frame), 0, Qt::AlignHCenter);
    stack->addWidget(nameLabel(frame));
    version_ = makeVersionLabel(frame);
    stack->addWidget(version_);
    stack->addStretch();
    outer->addWidget(frame);
    // The frame plus the margin on both sides: 280 + 2 * 24 = 328 and 240 + 2 * 24 = 288. A change
    // to the frame or the margins has to be repeated here.
    setFixedSize(328, 288);
    // A window of its own with nothing to confirm: Escape closes it, as it does a dialog.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

AboutLinkButton::AboutLinkButton(QString title, QString icon, QString url, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), icon_(std::move(icon)), url_(std::move(url)) {
    setObjectName(QStringLiteral("aboutLink"));
    // The row is a plain widget with no text of its own, so assistive tools get its name from
    // here.
    setAccessibleName(title_);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("linkSymbol"));
    ShellIcons::tag(symbol, icon_);
    symbol->setPixmap(ShellIcons::icon(icon_, palette()).pixmap(16, 16));
    auto* text = new QLabel(title_, this);
    auto* arrow = new QLabel(this);
    ShellIcons::tag(arrow, QStringLiteral("arrow.up.right"));
    arrow->setPixmap(ShellIcons::icon(QStringLiteral("arrow.up.right")).pixmap(12, 12));
    layout->addWidget(symbol);
    layout->addWidget(text);
    layout->addStretch();
    layout->addWidget(arrow);
    // The labels cover much of the row; letting mouse events pass through them keeps the row
    // itself the target of hovering and clicks.
    for (QLabel* label : {symbol, text, arrow})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AboutLinkButton::setURLOpener(std::function<bool(const QString&)> opener) {
    // Takes effect at once for rows that already exist, as they share the opener. It must be
    // callable, because openLink invokes it without testing it.
    urlOpener() = std::move(opener);
}

void AboutLinkButton::openLink() {
    // Recorded before the address is checked, so a click on a row without an address is counted
    // too.
    ShellEvents::track("about.open_link", {{"title", title_.toStdString()}});
    // Strict parsing rejects a malformed address instead of repairing it. The scheme is tested
    // separately because a bare host name parses as a valid relative path.
    const QUrl url(url_, QUrl::StrictMode);
    if (url_.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return;
    urlOpener()(url_);
}

void AboutLinkButton::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void AboutLinkButton::leaveEvent(QEvent* event) {
    isHovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

void AboutLinkButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The symbol's pixmap was drawn with the colours of the old palette, so it has to be rendered
    // again from the new one.
    if (event->type() == QEvent::PaletteChange)
        if (auto* symbol = findChild<QLabel*>(QStringLiteral("linkSymbol")))
            symbol->setPixmap(ShellIcons::icon(icon_, palette()).pixmap(16, 16));
}

void AboutLinkButton::mouseReleaseEvent(QMouseEvent* event) {
    // Testing the position on release lets the user back out of a click by dragging off the row
    // before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openLink();
}

void AboutLinkButton::paintEvent(QPaintEvent*) {
    if (!isHovering_)
        return;
    QPainter painter(this);
    QColor highlight = palette().color(QPalette::Highlight);
    // A tenth of full opacity leaves the text readable; the labels are painted after their parent
    // and so lie above this tint.
    highlight.setAlphaF(0.1f);
    painter.fillRect(rect(), highlight);
}

AboutView::AboutView(UpdaterController* updater, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), updater_(updater) {
    setObjectName(QStringLiteral("aboutView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    useOverlayScrollBars(scroll);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    auto* contentLayout = new QHBoxLayout(content);
    contentLayout->setContentsMargins(24, 24, 24, 24);
    auto* columns = new QWidget(content);
    columns->setMaximumWidth(520);
    contentLayout->addWidget(columns, 0, Qt::AlignTop | Qt::AlignHCenter);
    auto* row = new QHBoxLayout(columns);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);

    auto* left = new QVBoxLayout;
    left->setSpacing(12);
    left->addWidget(iconLabel(72, columns), 0, Qt::AlignHCenter);
    left->addWidget(nameLabel(columns));
    version_ = makeVersionLabel(columns);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    left->addWidget(version_);
    auto* check = new QPushButton(QStringLiteral("Check for updates..."), columns);
    check->setObjectName(QStringLiteral("checkForUpdatesButton"));
    connect(check, &QPushButton::clicked, this, [this] {
        ShellEvents::track("about.check_updates");
        // The panel may be built without an updater; the click is then recorded and nothing else
        // happens.
        if (updater_)
            updater_->checkForUpdates();
    });
    left->addWidget(check, 0, Qt::AlignHCenter);
    left->addStretch();

    auto* right = new QVBoxLayout;
    right->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Links"), columns);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    right->addWidget(heading);
    auto* box = new QFrame(columns);
    box->setObjectName(QStringLiteral("aboutLinks"));
    box->setFrameShape(QFrame::StyledPanel);
    box->setAutoFillBackground(true);
    box->setBackgroundRole(QPalette::Base);
    auto* links = new QVBoxLayout(box);
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(0);
    const QString website = link(defaults, websiteURLKey);
    const QString email = link(defaults, supportEmailKey);
    // "mailto:" is added only to a non-empty address, because alone it would have a scheme and get
    // past openLink's scheme test. The release notes address adds a slash only if the website
    // lacks one, so both spellings give the same result.
    const struct {
        const char* title;
        const char* icon;
        QString url;
    } rows[] = {
        {"Website", "globe", website},
        {"Email support", "envelope", email.isEmpty() ? QString() : QStringLiteral("mailto:") + email},
        {"Support & feedback", "questionmark.circle", link(defaults, issueTrackerURLKey)},
        {"Join Discord community", "message", link(defaults, communityURLKey)},
        {"View release notes", "doc.text",
         website.isEmpty() ? QString()
                           : website + (website.endsWith(u'/') ? "release-notes" : "/release-notes")},
    };
    bool first = true;
    for (const auto& row : rows) {
        // A divider goes before each row but the first, which gives four dividers for the five
        // rows and none at the box's edges.
        if (!first) {
            auto* divider = new QFrame(box);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setObjectName(QStringLiteral("aboutLinkDivider"));
            divider->setForegroundRole(QPalette::Mid);
            links->addWidget(divider);
        }
        first = false;
        links->addWidget(
            new AboutLinkButton(QString::fromLatin1(row.title), QString::fromLatin1(row.icon), row.url, box));
    }
    right->addWidget(box);
    right->addStretch();

    row->addLayout(left, 1);
    row->addLayout(right, 1);
    // Handed over once its layout is in place, as QScrollArea requires; the scroll area then owns
    // the content.
    scroll->setWidget(content);
}

} // namespace ferrowyn
