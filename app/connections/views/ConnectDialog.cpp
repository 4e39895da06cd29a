/*
 * Builds the sheet on which a person adds or edits a storage connection, and keeps it in step with
 * the form object behind it. Input goes one way: an edit or click calls a setter or action on the
 * ConnectView. State comes back the other way: the form's changed signal runs refresh(), which
 * writes the form's values, visibility and enabled state into the widgets. The constructor
 * therefore builds the widgets first and only then connects that signal and refreshes once. Each
 * refresh also queues one resize to the new content, and closing passes through reject() or the
 * form's own request to be dismissed.
 */
#include "app/connections/views/ConnectDialog.h"

#include "app/connections/views/ConnectView.h"
#include "app/services/views/FlowLayout.h"
#include "app/services/ProductAnalytics.h"
#include "app/services/SymbolIcon.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace ferrowyn {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Scales the widget's own font, so a 10 point font gives 8.5 points. Without a widget the
// application font is the base.
QFont captionFont(const QWidget* widget) {
    QFont font = widget ? widget->font() : QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

// Takes the theme's text color at 60 percent opacity, so the result suits light and dark themes
// without a second color table.
QColor secondaryColor(const QWidget* widget) {
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.6);
    return color;
}

// Unlike the secondary color these do not follow the palette. Red marks the message line and a
// failed test, green a passed test, orange the plain HTTP warning.
const QColor red(0xd7, 0x30, 0x27);
const QColor green(0x2e, 0x9d, 0x46);
const QColor orange(0xe6, 0x7e, 0x00);

// Word wrap makes a caption's height depend on its width, which is why fitToContent() has to ask
// for heights at a given width. Pass false for `secondary` when the text keeps the normal color or
// the caller sets its own, as the message line does with red.
QLabel* caption(const QString& text, QWidget* parent, bool secondary = true) {
    auto* label = new QLabel(text, parent);
    label->setFont(captionFont(parent));
    label->setWordWrap(true);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, secondaryColor(parent));
        label->setPalette(palette);
    }
    return label;
}

QLabel* headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A theme icon drawn as a symbol; `symbol` names it for tests and accessibility.
QLabel* symbolLabel(const char* themeName, const char* symbol, int size, const QColor& color,
                    QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setProperty("symbol", QString::fromLatin1(symbol));
    label->setPixmap(
        tintedThemeIcon(QString::fromLatin1(themeName), size, label->devicePixelRatioF(), color));
    // Top-aligned inside its own box: an aligned layout item would hide the row's height-for-width.
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Only the width is fixed. The height is a minimum, so the label can grow with a wrapped text
    // beside it while the picture stays level with the first line.
    label->setFixedWidth(size);
    label->setMinimumHeight(size);
    return label;
}

// Swaps the picture of a label that already exists, as the test result does between success and
// failure. The property changes along with the pixmap, so the name always matches what is drawn.
void setSymbol(QLabel* label, const char* themeName, const char* symbol, int size, const QColor& color) {
    label->setProperty("symbol", QString::fromLatin1(symbol));
    label->setPixmap(
        tintedThemeIcon(QString::fromLatin1(themeName), size, label->devicePixelRatioF(), color));
}

// The picture is made at 16 pixels in the secondary color of `parent`; a caller that needs a
// smaller one sets the icon size afterwards, as the bucket chips do.
QToolButton* iconButton(const char* themeName, const char* symbol, const QString& toolTip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setProperty("symbol", QString::fromLatin1(symbol));
    button->setIcon(QIcon(tintedThemeIcon(QString::fromLatin1(themeName), 16, button->devicePixelRatioF(),
                                          secondaryColor(parent))));
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A row of a symbol and a caption text, 4 points apart.
QWidget* noteRow(const char* themeName, const char* symbol, const QColor& symbolColor, const QString& text,
                 QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(4);
    auto* icon = symbolLabel(themeName, symbol, 12, symbolColor, row);
    layout->addWidget(icon);
    // The stretch gives the text all the width the icon leaves, so it wraps there and not earlier.
    layout->addWidget(caption(text, row), 1);
    return row;
}

// Returns the section's inner layout for the caller to fill. `container` receives the section
// widget itself, which a caller keeps when the section must be hidden as a whole. An empty title
// adds no headline, for sections that build their own header row.
QVBoxLayout* addSection(QVBoxLayout* column, QWidget* parent, const QString& title,
                        QWidget** container = nullptr) {
    auto* section = new QWidget(parent);
    // Sections keep their height; spare room goes below the footer.
    section->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!title.isEmpty())
        layout->addWidget(headline(title, section));
    column->addWidget(section);
    if (container)
        *container = section;
    return layout;
}

// Both parts are escaped, so a quote in the URL cannot end the href and an ampersand stays text:
// "a&b" becomes "a&amp;b". The two values go into one arg() call because chained calls would
// search the inserted URL again and could take the start of a "%2F" in it for the second
// placeholder.
QString linkHTML(const QString& url, const QString& text) {
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped());
}

// Writes the form's text into a field only when it differs. After a keystroke the two are normally
// equal, and the early return then leaves cursor, selection and undo history alone, which
// setText() would reset. When the text does change, the cursor keeps its place as far as the new
// text reaches: from position 8 it goes to 5 in a text of 5 characters.
void setTextKeepingCursor(QLineEdit* field, const QString& text) {
    if (field->text() == text)
        return;
    const int cursor = field->cursorPosition();
    field->setText(text);
    field->setCursorPosition(std::min<int>(cursor, static_cast<int>(text.size())));
}

// Read with fromLatin1(), so the text must stay within Latin-1; a curly quote or dash typed here
// would show as wrong characters.
const char* const bucketPermissionHelp =
    "Your credentials need permission to list buckets for this option to work. If they don't have this "
    "permission, turn off this option and enter your buckets manually.";

} // namespace

// The form is not owned. It has to outlive the dialog, because the handlers and refresh() reach it
// through the stored address.
ConnectDialog::ConnectDialog(ConnectView& form, QWidget* parent) : QDialog(parent), form_(&form) {
    setMinimumWidth(480);
    setMaximumWidth(520);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 28);
    root->setSpacing(12);

    title_ = new QLabel(this);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    title_->setContentsMargins(0, 0, 0, 4);
    const QString titleText =
        form.isEditing() ? QStringLiteral("Edit connection") : QStringLiteral("Add connection");
    title_->setText(titleText);
    setWindowTitle(titleText);
    root->addWidget(title_);

    // The section builders find their column through parent->layout() and cast it to QVBoxLayout
    // without a check, so the layout has to be in place before the first of them runs and must
    // keep that type. The order of the calls is the order on screen.
    auto* sections = new QWidget(this);
    auto* column = new QVBoxLayout(sections);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    root->addWidget(sections);
    buildNameSection(sections);
    buildProviderSection(sections);
    buildAuthSection(sections);
    buildProfileSection(sections);
    buildKeysSection(sections);
    buildCustomDomainSection(sections);
    buildRegionSection(sections);
    buildBucketsSection(sections);

    auto* keychainNote = new QWidget(this);
    auto* noteLayout = new QHBoxLayout(keychainNote);
    noteLayout->setContentsMargins(0, 0, 0, 0);
    noteLayout->setSpacing(6);
    noteLayout->addWidget(
        symbolLabel("security-high-symbolic", "lock.shield", 12, secondaryColor(this), keychainNote), 0);
    noteLayout->addWidget(
        caption(QStringLiteral("Your credentials are stored securely in your desktop's keyring on "
                               "this computer. The keyring may ask you to allow Ferrowyn to "
                               "access them."),
                keychainNote),
        1);
    root->addWidget(keychainNote);

    messageRow_ = new QWidget(this);
    auto* messageLayout = new QHBoxLayout(messageRow_);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(4);
    messageLayout->addWidget(
        symbolLabel("dialog-warning-symbolic", "exclamationmark.triangle", 12, red, messageRow_), 0);
    // Created without the secondary color because the red palette is set on it just below.
    messageLabel_ = caption(QString(), messageRow_, false);
    messageLabel_->setObjectName(QStringLiteral("messageLine"));
    QPalette redPalette = messageLabel_->palette();
    redPalette.setColor(QPalette::WindowText, red);
    messageLabel_->setPalette(redPalette);
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageLayout->addWidget(messageLabel_, 1);

    resultRow_ = new QWidget(this);
    auto* resultLayout = new QHBoxLayout(resultRow_);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(4);
    // Starts without a picture, since only refresh() knows whether a test passed. The alignment
    // and sizes repeat those of symbolLabel(), so the row lines up like the message row.
    resultIcon_ = new QLabel(resultRow_);
    resultIcon_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    resultIcon_->setFixedWidth(12);
    resultIcon_->setMinimumHeight(12);
    resultLayout->addWidget(resultIcon_);
    resultLabel_ = caption(QString(), resultRow_, false);
    resultLabel_->setObjectName(QStringLiteral("testResult"));
    resultLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultLayout->addWidget(resultLabel_, 1);

    // Adds its row straight to the root layout, so the place of this call decides where the
    // buttons appear: below the keyring note and above the two answer rows.
    buildFooter();
    // What the buttons answer appears under them, so nothing a person is about to click moves.
    root->addWidget(messageRow_);
    root->addWidget(resultRow_);
    root->addStretch(1);

    // Connected only now because refresh() uses the widgets of all sections, the footer and the
    // answer rows without null checks. Moving this above the builders could let a change reach
    // pointers that are not set yet.
    connect(form_, &ConnectView::changed, this, &ConnectDialog::refresh);
    // A save that succeeded accepts the sheet; any other close rejects it.
    connect(form_, &ConnectView::dismissRequested, this, [this] {
        // The base class versions are named on purpose. A plain reject() would enter this class's
        // override, which cancels the form that has just asked to be closed.
        if (form_->didSave())
            QDialog::accept();
        else
            QDialog::reject();
    });
    // Shows the form's starting values, which matters when an existing connection is edited and no
    // change has been signalled yet.
    refresh();
}

ConnectDialog::~ConnectDialog() = default;

void ConnectDialog::buildNameSection(QWidget* parent) {
    auto* layout =
        addSection(static_cast<QVBoxLayout*>(parent->layout()), parent, QStringLiteral("Connection name"));
    nameField_ = new QLineEdit(parent);
    nameField_->setObjectName(QStringLiteral("connectionNameField"));
    nameField_->setPlaceholderText(QStringLiteral("Connection name (optional)"));
    layout->addWidget(nameField_);
    // textEdited is sent for a person's typing but not for setText(), so the write-back in
    // refresh() does not return to the form as a new edit. The other text fields rely on the same
    // difference.
    connect(nameField_, &QLineEdit::textEdited, form_, &ConnectView::setConnectionName);
}

void ConnectDialog::buildProviderSection(QWidget* parent) {
    auto* layout =
        addSection(static_cast<QVBoxLayout*>(parent->layout()), parent, QStringLiteral("Provider"));
    providerPicker_ = new QComboBox(parent);
    providerPicker_->setObjectName(QStringLiteral("providerPicker"));
    // The provider's number travels as item data and is read back on selection, so the rows may be
    // reordered without changing what a choice means.
    for (const auto provider : allS3ProviderTypes)
        providerPicker_->addItem(qs(title(provider)), static_cast<int>(provider));
    layout->addWidget(providerPicker_);
    // activated reports a choice by the person, not an index set by code, so refresh() can select
    // a row without calling the setter again.
    connect(providerPicker_, &QComboBox::activated, this, [this](int index) {
        form_->setSelectedProvider(static_cast<S3ProviderType>(providerPicker_->itemData(index).toInt()));
    });

    auto* helpRow = new QWidget(parent);
    auto* helpLayout = new QHBoxLayout(helpRow);
    helpLayout->setContentsMargins(0, 2, 0, 0);
    helpLayout->setSpacing(4);
    helpLayout->addWidget(
        symbolLabel("help-about-symbolic", "info.circle", 12, secondaryColor(parent), helpRow));
    providerHelpLink_ = caption(QString(), helpRow);
    providerHelpLink_->setObjectName(QStringLiteral("providerHelpLink"));
    // The label opens the link by itself in this mode and sends no linkActivated. The text and
    // target are set in refresh(), as they depend on the provider.
    providerHelpLink_->setOpenExternalLinks(true);
    providerHelpLink_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    helpLayout->addWidget(providerHelpLink_, 1);
    layout->addWidget(helpRow);
}

// Builds a two-button switch in which the button group, exclusive by default, keeps one choice
// checked. The section widget is kept because refresh() shows it for AWS S3 alone.
void ConnectDialog::buildAuthSection(QWidget* parent) {
    auto* layout = addSection(static_cast<QVBoxLayout*>(parent->layout()), parent,
                              QStringLiteral("Authentication method"), &authSection_);
    auto* segments = new QWidget(authSection_);
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    authGroup_ = new QButtonGroup(this);
    for (const auto method : {AuthMethod::staticKeys, AuthMethod::profile}) {
        // The picker's labels in sentence case; the method's stored title keeps its own capitals.
        auto* button = new QPushButton(method == AuthMethod::profile ? QStringLiteral("AWS profile")
                                                                     : QStringLiteral("Access key"),
                                       segments);
        button->setCheckable(true);
        button->setObjectName(method == AuthMethod::profile ? QStringLiteral("authProfile")
                                                            : QStringLiteral("authAccessKey"));
        // The group id is the method's enum value. refresh() looks the button up by that id and
        // uses it without a null check, so a method the form can report needs a button in this
        // list.
        authGroup_->addButton(button, static_cast<int>(method));
        row->addWidget(button, 1);
    }
    layout->addWidget(segments);
    connect(authGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { form_->setAuthMethod(static_cast<AuthMethod>(id)); });
}

// Holds two alternatives, a note for when no profiles exist and a row with the picker and login
// button, plus a status area for a login in progress. All are created here and refresh() switches
// between them.
void ConnectDialog::buildProfileSection(QWidget* parent) {
    auto* layout =
        addSection(static_cast<QVBoxLayout*>(parent->layout()), parent, QString(), &profileSection_);
    auto* header = new QWidget(profileSection_);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(4);
    headerLayout->addWidget(headline(QStringLiteral("AWS profile"), header));
    auto* info = iconButton("help-about-symbolic", "info.circle", QString(), header);
    headerLayout->addWidget(info);
    headerLayout->addStretch(1);
    layout->addWidget(header);
    connect(info, &QToolButton::clicked, this, [this, info] {
        trackEvent("connection.show_profile_info");
        showPopover(info, QStringLiteral("AWS profiles detected on your machine"));
    });

    noProfilesLabel_ =
        caption(QStringLiteral("No profiles found in ~/.aws/config or ~/.aws/credentials"), profileSection_);
    layout->addWidget(noProfilesLabel_);

    profileRow_ = new QWidget(profileSection_);
    auto* rowLayout = new QHBoxLayout(profileRow_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    // The button has no text of its own. A label inside it carries the profile name, which lets
    // refresh() shorten and color it and keeps the arrow at the right edge.
    profilePickerButton_ = new QPushButton(profileRow_);
    profilePickerButton_->setObjectName(QStringLiteral("profilePicker"));
    auto* buttonLayout = new QHBoxLayout(profilePickerButton_);
    buttonLayout->setContentsMargins(10, 0, 8, 0);
    profilePickerText_ = new QLabel(profilePickerButton_);
    // Mouse events pass through the label, so pressing or hovering over the name acts on the
    // button beneath.
    profilePickerText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    buttonLayout->addWidget(profilePickerText_, 1);
    auto* chevron = symbolLabel("pan-down-symbolic", "chevron.up.chevron.down", 12, secondaryColor(parent),
                                profilePickerButton_);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setAlignment(Qt::AlignCenter);
    buttonLayout->addWidget(chevron);
    // A push button's size hint comes from its own text and icon and ignores a layout placed on
    // it, so extra height for the inner label is added by hand.
    profilePickerButton_->setMinimumHeight(profilePickerButton_->sizeHint().height() + 8);
    rowLayout->addWidget(profilePickerButton_, 1);
    ssoLoginButton_ = new QPushButton(QStringLiteral("Login with SSO"), profileRow_);
    ssoLoginButton_->setObjectName(QStringLiteral("ssoLoginButton"));
    rowLayout->addWidget(ssoLoginButton_);
    layout->addWidget(profileRow_);
    connect(profilePickerButton_, &QPushButton::clicked, this, &ConnectDialog::showProfilePicker);
    connect(ssoLoginButton_, &QPushButton::clicked, this, [this] {
        trackEvent("connection.sso_login_button");
        form_->loginWithSSO(form_->selectedProfileName());
    });

    // The login's status area.
    ssoStatus_ = new QFrame(profileSection_);
    ssoStatus_->setObjectName(QStringLiteral("ssoStatus"));
    // The selector carries the object name because QLabel derives from QFrame: with the type
    // alone, the border would also be drawn around the labels inside.
    ssoStatus_->setStyleSheet(QStringLiteral("QFrame#ssoStatus { border: 1px solid rgba(128,128,128,51); "
                                             "border-radius: 8px; }"));
    auto* status = new QVBoxLayout(ssoStatus_);
    status->setContentsMargins(8, 8, 8, 8);
    status->setSpacing(8);
    auto* waiting = new QHBoxLayout;
    auto* spinner = new QProgressBar(ssoStatus_);
    // An empty range turns the bar into a busy indicator, fitting a wait whose length is unknown.
    spinner->setRange(0, 0);
    spinner->setFixedSize(32, 8);
    spinner->setTextVisible(false);
    waiting->addWidget(spinner);
    auto* waitingText = caption(QStringLiteral("Waiting for SSO login..."), ssoStatus_, false);
    waitingText->setWordWrap(false);
    waiting->addWidget(waitingText);
    waiting->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), ssoStatus_);
    cancel->setObjectName(QStringLiteral("ssoCancelButton"));
    cancel->setFont(captionFont(this));
    waiting->addWidget(cancel);
    status->addLayout(waiting);
    connect(cancel, &QPushButton::clicked, this, [this] {
        trackEvent("connection.sso_login_cancel_button");
        form_->cancelSSOLogin();
    });

    // Builds one numbered step of the login: a heading, a value and a copy button. The label and
    // box come back through the reference parameters, which here are members, so refresh() can
    // fill and hide them; the button is returned for the caller to connect.
    auto makeBox = [this](const QString& heading, QLabel*& valueLabel, const QString& copyTip,
                          QWidget*& box) {
        box = new QFrame(ssoStatus_);
        box->setObjectName(QStringLiteral("ssoBox"));
        box->setStyleSheet(
            QStringLiteral("QFrame#ssoBox { background: rgba(128,128,128,13); border-radius: 6px; }"));
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(8, 8, 8, 8);
        boxLayout->setSpacing(4);
        boxLayout->addWidget(caption(heading, box));
        auto* valueRow = new QHBoxLayout;
        valueLabel = new QLabel(box);
        valueRow->addWidget(valueLabel);
        auto* copy = iconButton("edit-copy-symbolic", "doc.on.doc", copyTip, box);
        valueRow->addWidget(copy);
        valueRow->addStretch(1);
        boxLayout->addLayout(valueRow);
        return copy;
    };
    auto* copyCode = makeBox(QStringLiteral("1. Copy this code:"), ssoCodeLabel_, QStringLiteral("Copy code"),
                             ssoCodeBox_);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setBold(true);
    ssoCodeLabel_->setFont(mono);
    ssoCodeLabel_->setObjectName(QStringLiteral("ssoCode"));
    ssoCodeLabel_->setStyleSheet(
        QStringLiteral("background: rgba(128,128,128,26); border-radius: 4px; padding: 4px;"));
    // Stops the label from growing past its text, so the grey background ends where the code ends.
    ssoCodeLabel_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* copyURL = makeBox(QStringLiteral("2. Open this URL and enter the code:"), ssoURLLabel_,
                            QStringLiteral("Copy URL"), ssoURLBox_);
    ssoURLLabel_->setObjectName(QStringLiteral("ssoURL"));
    ssoURLLabel_->setFont(captionFont(this));
    ssoURLLabel_->setOpenExternalLinks(true);
    status->addWidget(ssoCodeBox_);
    status->addWidget(ssoURLBox_);
    layout->addWidget(ssoStatus_);
    connect(copyCode, &QToolButton::clicked, this, [this] {
        trackEvent("connection.sso_copy_code");
        QApplication::clipboard()->setText(form_->ssoVerificationCode().value_or(QString()));
    });
    // Copies the URL held by the form and not the label's text, which refresh() may have shortened
    // in the middle.
    connect(copyURL, &QToolButton::clicked, this, [this] {
        trackEvent("connection.sso_copy_url");
        QApplication::clipboard()->setText(form_->ssoVerificationURL().value_or(QString()));
    });
}

// Wraps endpoint, key ID and secret in one widget, so refresh() can exchange all three for the
// profile section with a single visibility change. The inner spacing of 16 equals that of the
// outer column, so the nesting does not show.
void ConnectDialog::buildKeysSection(QWidget* parent) {
    auto* column = static_cast<QVBoxLayout*>(parent->layout());
    keysSection_ = new QWidget(parent);
    keysSection_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* stack = new QVBoxLayout(keysSection_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    column->addWidget(keysSection_);

    auto* endpoint = addSection(stack, keysSection_, QStringLiteral("Endpoint"));
    endpointField_ = new QLineEdit(keysSection_);
    endpointField_->setObjectName(QStringLiteral("endpointField"));
    endpoint->addWidget(endpointField_);
    // The notes about the endpoint come and go while it is typed: their line is kept free, so the
    // fields below stay where the person is about to click.
    auto* notes = new QWidget(keysSection_);
    notes->setObjectName(QStringLiteral("endpointNotes"));
    auto* notesLayout = new QVBoxLayout(notes);
    notesLayout->setContentsMargins(0, 0, 0, 0);
    notesLayout->setSpacing(2);
    endpoint->addWidget(notes);
    singleBucketNote_ = caption(QString(), notes);
    singleBucketNote_->setObjectName(QStringLiteral("singleBucketNote"));
    notesLayout->addWidget(singleBucketNote_);
    httpWarning_ = noteRow("dialog-warning-symbolic", "exclamationmark.triangle.fill", orange,
                           QStringLiteral("HTTP is not encrypted, use only on trusted networks"), notes);
    httpWarning_->setObjectName(QStringLiteral("httpWarning"));
    notesLayout->addWidget(httpWarning_);
    locationalNote_ =
        noteRow("help-about-symbolic", "info.circle", secondaryColor(parent),
                QStringLiteral("Locational endpoints may not support all operations, use the global "
                               "endpoint for best compatibility"),
                notes);
    locationalNote_->setObjectName(QStringLiteral("locationalNote"));
    notesLayout->addWidget(locationalNote_);
    // Reserves the height of one note even while all three are hidden. It is only a minimum: a
    // note that wraps, or a second one shown at the same time, still pushes the fields down.
    notes->setMinimumHeight(httpWarning_->sizeHint().height());
    connect(endpointField_, &QLineEdit::textEdited, form_, &ConnectView::setEndpoint);

    auto* access = addSection(stack, keysSection_, QStringLiteral("Access key ID"));
    accessKeyField_ = new QLineEdit(keysSection_);
    accessKeyField_->setObjectName(QStringLiteral("accessKeyField"));
    access->addWidget(accessKeyField_);
    connect(accessKeyField_, &QLineEdit::textEdited, form_, &ConnectView::setAccessKeyId);

    auto* secret = addSection(stack, keysSection_, QStringLiteral("Secret access key"));
    secretKeyField_ = new QLineEdit(keysSection_);
    secretKeyField_->setObjectName(QStringLiteral("secretKeyField"));
    // Masks the display only; textEdited still hands the real characters to the form.
    secretKeyField_->setEchoMode(QLineEdit::Password);
    secret->addWidget(secretKeyField_);
    connect(secretKeyField_, &QLineEdit::textEdited, form_, &ConnectView::setSecretAccessKey);
}

void ConnectDialog::buildCustomDomainSection(QWidget* parent) {
    auto* layout = addSection(static_cast<QVBoxLayout*>(parent->layout()), parent,
                              QStringLiteral("Custom domain"), &customDomainSection_);
    customDomainField_ = new QLineEdit(customDomainSection_);
    customDomainField_->setObjectName(QStringLiteral("customDomainField"));
    customDomainField_->setPlaceholderText(QStringLiteral("https://files.example.com"));
    layout->addWidget(customDomainField_);
    connect(customDomainField_, &QLineEdit::textEdited, form_, &ConnectView::setCustomDomainURL);
    auto* row = new QWidget(customDomainSection_);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 2, 0, 0);
    rowLayout->setSpacing(4);
    auto* text = caption(QStringLiteral("Optional: Custom domain for public URLs"), row);
    text->setWordWrap(false);
    rowLayout->addWidget(text);
    auto* learnMore =
        caption(linkHTML(qs(cloudflareCustomDomainGuideURL), QStringLiteral("Learn more")), row, false);
    // The link is clickable but the label does not open it by itself. That mode would suppress
    // linkActivated, and the handler below needs the signal to record the event before it opens
    // the page.
    learnMore->setTextInteractionFlags(Qt::TextBrowserInteraction);
    rowLayout->addWidget(learnMore);
    rowLayout->addStretch(1);
    layout->addWidget(row);
    connect(learnMore, &QLabel::linkActivated, this, [](const QString& link) {
        trackEvent("connection.custom_domain_learn_more");
        QDesktopServices::openUrl(QUrl(link));
    });
}

// The picker stays empty here, because its entries depend on the provider; rebuildRegionItems()
// fills it during the first refresh().
void ConnectDialog::buildRegionSection(QWidget* parent) {
    auto* layout = addSection(static_cast<QVBoxLayout*>(parent->layout()), parent, QStringLiteral("Region"));
    regionPicker_ = new QComboBox(parent);
    regionPicker_->setObjectName(QStringLiteral("regionPicker"));
    regionPicker_->setMaxVisibleItems(16);
    layout->addWidget(regionPicker_);
    // Passes the item data on. For "Custom..." that is the form's custom region tag and not a
    // region name; refresh() then shows the free text field if the form reports a custom region.
    connect(regionPicker_, &QComboBox::activated, this,
            [this](int index) { form_->setRegion(regionPicker_->itemData(index).toString()); });
    customRegionField_ = new QLineEdit(parent);
    customRegionField_->setObjectName(QStringLiteral("customRegionField"));
    customRegionField_->setPlaceholderText(QStringLiteral("Enter custom region"));
    layout->addWidget(customRegionField_);
    connect(customRegionField_, &QLineEdit::textEdited, form_, &ConnectView::setCustomRegion);
    r2RegionNote_ = caption(QStringLiteral("Cloudflare R2 uses the region \u201cauto\u201d"), parent);
    r2RegionNote_->setContentsMargins(0, 2, 0, 0);
    layout->addWidget(r2RegionNote_);
}

void ConnectDialog::buildBucketsSection(QWidget* parent) {
    auto* layout = addSection(static_cast<QVBoxLayout*>(parent->layout()), parent, QString());
    layout->setSpacing(4);
    auto* toggleRow = new QHBoxLayout;
    toggleRow->setSpacing(4);
    loadAllBuckets_ = new QCheckBox(QStringLiteral("Load all buckets"), parent);
    loadAllBuckets_->setObjectName(QStringLiteral("loadAllBuckets"));
    loadAllBuckets_->setToolTip(QString::fromLatin1(bucketPermissionHelp));
    toggleRow->addWidget(loadAllBuckets_);
    auto* info = iconButton("help-about-symbolic", "info.circle", QString(), parent);
    toggleRow->addWidget(info);
    toggleRow->addStretch(1);
    layout->addLayout(toggleRow);
    // clicked comes from the person's action, whereas setChecked() in refresh() does not send it,
    // so setting the box from the form does not call the setter again.
    connect(loadAllBuckets_, &QCheckBox::clicked, form_, &ConnectView::setCanListBuckets);
    connect(info, &QToolButton::clicked, this, [this, info] {
        trackEvent("connection.show_bucket_permission_info");
        showPopover(info,
                    QStringLiteral("Your credentials need permission to list buckets for this option to "
                                   "work.\n\nIf they don't have this permission, turn off this option and "
                                   "enter your buckets manually."));
    });

    manualBuckets_ = new QWidget(parent);
    auto* manual = new QVBoxLayout(manualBuckets_);
    manual->setContentsMargins(0, 4, 0, 0);
    manual->setSpacing(4);
    manual->addWidget(headline(QStringLiteral("Buckets"), manualBuckets_));
    manual->addWidget(caption(
        QStringLiteral("Specify buckets if you don't have permission to list all buckets"), manualBuckets_));
    chips_ = new QWidget(manualBuckets_);
    chips_->setObjectName(QStringLiteral("bucketChips"));
    // Passing the widget as parent installs the layout on it; rebuildChips() later reaches it
    // through chips_->layout().
    new FlowLayout(4, chips_);
    // Its own minimum is one chip per row; the sheet's height comes from the rows at its width.
    chips_->setMinimumHeight(1);
    manual->addWidget(chips_);
    bucketInput_ = new QLineEdit(manualBuckets_);
    bucketInput_->setObjectName(QStringLiteral("bucketInput"));
    bucketInput_->setPlaceholderText(QStringLiteral("Enter bucket name and press Space or Enter"));
    // Lets eventFilter() see Return and Enter before the field does. Other keys, Space included,
    // go to the field and reach the form as edited text.
    bucketInput_->installEventFilter(this);
    manual->addWidget(bucketInput_);
    layout->addWidget(manualBuckets_);
    connect(bucketInput_, &QLineEdit::textEdited, form_, &ConnectView::setCurrentBucketInput);
}

void ConnectDialog::buildFooter() {
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 24, 0, 0);
    testButton_ = new QPushButton(this);
    testButton_->setObjectName(QStringLiteral("testButton"));
    // Buttons in a dialog are auto-default unless told otherwise and take over Return while
    // focused. Turning this off on the other footer buttons leaves Return with Connect.
    testButton_->setAutoDefault(false);
    footer->addWidget(testButton_);
    auto* logs = new QPushButton(QStringLiteral("View logs"), this);
    logs->setObjectName(QStringLiteral("viewLogsButton"));
    logs->setFlat(true);
    logs->setFont(captionFont(this));
    logs->setAutoDefault(false);
    logs->setCursor(Qt::PointingHandCursor);
    footer->addWidget(logs);
    footer->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    footer->addWidget(cancel);
    // Editing is asked once, here and for the title, so the wording is settled when the dialog is
    // built.
    connectButton_ =
        new QPushButton(form_->isEditing() ? QStringLiteral("Save") : QStringLiteral("Connect"), this);
    connectButton_->setObjectName(QStringLiteral("connectButton"));
    connectButton_->setDefault(true);
    footer->addWidget(connectButton_);
    static_cast<QVBoxLayout*>(layout())->addLayout(footer);

    connect(testButton_, &QPushButton::clicked, this, [this] {
        trackEvent("connection.test_button");
        form_->testConnection();
    });
    connect(logs, &QPushButton::clicked, form_, &ConnectView::showLogs);
    // Goes through the override, so Cancel also stops work in progress before the dialog closes.
    connect(cancel, &QPushButton::clicked, this, &ConnectDialog::reject);
    // Submitting does not close the dialog. It stays open until the form sends dismissRequested,
    // so an error can still be shown under the buttons.
    connect(connectButton_, &QPushButton::clicked, this, [this] {
        trackEvent("connection.form_save");
        form_->submit();
    });
}

// Handles the Cancel button, Escape and the window's close button alike. The disconnect has to
// come before cancel(): otherwise a dismissRequested sent from there would close the dialog once
// through the handler and again below. The connection is not made again, so after this the form
// can no longer close the dialog by itself.
void ConnectDialog::reject() {
    // Closing the sheet stops what it started; the form then asks to close.
    disconnect(form_, &ConnectView::dismissRequested, this, nullptr);
    form_->cancel();
    QDialog::reject();
}

// A widget can receive several show events, for instance after being hidden. The flag limits
// appear() to the first, and it is set before the call so that a show event arriving during it
// does not start it again.
void ConnectDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (appeared_)
        return;
    appeared_ = true;
    form_->appear();
}

// Installed on the bucket field. Returning true ends the event there; a Return left unhandled by
// the field would travel up to the dialog and press Connect. Key_Return is the main key and
// Key_Enter the one on the keypad.
bool ConnectDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bucketInput_ && event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Return adds the chip; it does not press the default button.
            form_->addBucketFromInput();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Refills the list only when the provider has changed, since refresh() also runs on every
// keystroke. Clearing drops the current selection, so refresh() must call this before it selects
// the region.
void ConnectDialog::rebuildRegionItems() {
    const int provider = static_cast<int>(form_->selectedProvider());
    if (provider == shownRegionProvider_)
        return;
    shownRegionProvider_ = provider;
    regionPicker_->clear();
    for (const auto& region : regions(form_->selectedProvider()))
        regionPicker_->addItem(QString::fromStdString(region), QString::fromStdString(region));
    // Carries the tag as data, which is how refresh() finds this row when the form's region is a
    // custom one.
    regionPicker_->addItem(QStringLiteral("Custom..."), QString::fromLatin1(ConnectView::customRegionTag));
}

// Compares the names with those last shown, order included, and returns if nothing changed, so
// typing elsewhere in the sheet does not recreate the chips. Any difference rebuilds the whole
// row.
void ConnectDialog::rebuildChips() {
    if (shownChips_ == form_->bucketNames())
        return;
    shownChips_ = form_->bucketNames();
    auto* flow = chips_->layout();
    while (QLayoutItem* item = flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& name : shownChips_) {
        auto* chip = new QFrame(chips_);
        chip->setObjectName(QStringLiteral("bucketChip"));
        chip->setProperty("bucketName", name);
        chip->setStyleSheet(
            QStringLiteral("QFrame#bucketChip { background: rgba(128,128,128,26); border-radius: 4px; }"));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(4);
        auto* label = new QLabel(name, chip);
        label->setFont(captionFont(this));
        row->addWidget(label);
        auto* remove = iconButton("window-close-symbolic", "xmark", QString(), chip);
        remove->setObjectName(QStringLiteral("removeBucket"));
        remove->setIconSize(QSize(10, 10));
        remove->setFixedSize(14, 14);
        row->addWidget(remove);
        connect(remove, &QToolButton::clicked, this, [this, name] { form_->removeBucket(name); });
        flow->addWidget(chip);
    }
    // An empty chip area is hidden, so it takes no spacing between the caption and the input
    // field.
    chips_->setVisible(!shownChips_.isEmpty());
}

// The single place where the form's state reaches the widgets. It sets everything from scratch and
// does not ask what changed, so a new form property needs a line here and no signal of its own.
// The setters used do not trigger the handlers that write to the form, which keeps it from calling
// itself.
void ConnectDialog::refresh() {
    const ConnectView& f = *form_;
    const bool busy = f.isConnecting();
    const S3ProviderType provider = f.selectedProvider();
    const bool profileMode = f.usesProfile();

    setTextKeepingCursor(nameField_, f.connectionName());
    nameField_->setEnabled(!busy);

    {
        // Selecting from code would otherwise announce an index change; the block ends with this
        // scope.
        const QSignalBlocker block(providerPicker_);
        providerPicker_->setCurrentIndex(providerPicker_->findData(static_cast<int>(provider)));
    }
    providerPicker_->setEnabled(!busy);
    providerHelpLink_->setText(linkHTML(qs(helpURL(provider)), qs(helpLinkText(provider))));

    authSection_->setVisible(provider == S3ProviderType::awsS3);
    // The group is exclusive, so checking this button unchecks the other.
    authGroup_->button(static_cast<int>(f.authMethod()))->setChecked(true);
    for (auto* button : authGroup_->buttons())
        button->setEnabled(!busy);

    // Exactly one of the two sections is visible, and the form's usesProfile() decides which, not
    // the provider directly.
    profileSection_->setVisible(profileMode);
    keysSection_->setVisible(!profileMode);
    const bool hasProfiles = !f.availableProfiles().empty();
    noProfilesLabel_->setVisible(!hasProfiles);
    profileRow_->setVisible(hasProfiles);
    const QString pickerLabel = f.profilePickerLabel();
    // The name is cut in the middle to 40 less than the button's width, of which margins and arrow
    // take 30. A 300 wide button leaves 260 for the name. The floor of 80 applies while the button
    // is narrow or not laid out yet: a width of 100 gives 80 and not 60.
    profilePickerText_->setText(profilePickerText_->fontMetrics().elidedText(
        pickerLabel, Qt::ElideMiddle, std::max(80, profilePickerButton_->width() - 40)));
    // Set on every pass in both directions, because the same label shows a dimmed prompt while no
    // profile is selected and a normal name afterwards.
    QPalette pickerPalette = profilePickerText_->palette();
    pickerPalette.setColor(QPalette::WindowText, f.selectedProfileName().isEmpty()
                                                     ? secondaryColor(this)
                                                     : palette().color(QPalette::WindowText));
    profilePickerText_->setPalette(pickerPalette);
    profilePickerButton_->setEnabled(!busy);
    ssoLoginButton_->setVisible(f.isSelectedProfileSSO());
    ssoLoginButton_->setText(f.isLoggingInSSO() ? QStringLiteral("Logging in...")
                                                : QStringLiteral("Login with SSO"));
    ssoLoginButton_->setEnabled(!f.isLoggingInSSO() && !busy);
    ssoStatus_->setVisible(hasProfiles && f.isLoggingInSSO());
    // The code and the URL are optional and independent, so each box appears once its own value is
    // known.
    ssoCodeBox_->setVisible(f.ssoVerificationCode().has_value());
    ssoCodeLabel_->setText(f.ssoVerificationCode().value_or(QString()));
    ssoURLBox_->setVisible(f.ssoVerificationURL().has_value());
    if (const auto& url = f.ssoVerificationURL()) {
        const QUrl link(*url, QUrl::StrictMode);
        // Only the visible text is shortened; the link target below remains the full URL.
        // Shortening comes before the escaping in linkHTML(), so it cannot cut through an escaped
        // character.
        const QString shown = ssoURLLabel_->fontMetrics().elidedText(*url, Qt::ElideMiddle, 360);
        // Text that does not form a link is shown as plain text.
        ssoURLLabel_->setTextFormat(link.isValid() ? Qt::RichText : Qt::PlainText);
        ssoURLLabel_->setText(link.isValid() ? linkHTML(*url, shown) : shown);
    }

    endpointField_->setPlaceholderText(qs(endpointPlaceholder(provider)));
    setTextKeepingCursor(endpointField_, f.endpoint());
    endpointField_->setEnabled(!busy);
    // Has a value when the endpoint itself names one bucket. The bucket controls further down use
    // it too: there is then nothing to list or to enter.
    const auto singleBucket = f.singleBucketName();
    singleBucketNote_->setVisible(singleBucket.has_value());
    if (singleBucket)
        singleBucketNote_->setText(QStringLiteral("Endpoint restricted to single bucket: ") + *singleBucket);
    httpWarning_->setVisible(f.showsPlainHTTPWarning());
    locationalNote_->setVisible(f.isLocationalGCSEndpoint());
    setTextKeepingCursor(accessKeyField_, f.accessKeyId());
    accessKeyField_->setEnabled(!busy);
    setTextKeepingCursor(secretKeyField_, f.secretAccessKey());
    secretKeyField_->setEnabled(!busy);

    customDomainSection_->setVisible(provider == S3ProviderType::cloudflareR2);
    setTextKeepingCursor(customDomainField_, f.customDomainURL());
    customDomainField_->setEnabled(!busy);

    rebuildRegionItems();
    {
        // Has to follow rebuildRegionItems(), which may have emptied the list. If the form's
        // region is not among the entries, findData() gives -1 and the picker shows no selection.
        const QSignalBlocker block(regionPicker_);
        const int index = regionPicker_->findData(
            f.regionIsCustom() ? QString::fromLatin1(ConnectView::customRegionTag) : f.region());
        regionPicker_->setCurrentIndex(index);
    }
    regionPicker_->setEnabled(!busy);
    customRegionField_->setVisible(f.regionIsCustom());
    setTextKeepingCursor(customRegionField_, f.customRegion());
    customRegionField_->setEnabled(!busy);
    r2RegionNote_->setVisible(provider == S3ProviderType::cloudflareR2);

    loadAllBuckets_->setChecked(f.canListBuckets());
    loadAllBuckets_->setEnabled(!singleBucket);
    // Manual entry appears only when listing is off and the endpoint is not tied to one bucket.
    // With listing on, or with a single bucket endpoint, it is hidden.
    manualBuckets_->setVisible(!f.canListBuckets() && !singleBucket);
    rebuildChips();
    setTextKeepingCursor(bucketInput_, f.currentBucketInput());
    bucketInput_->setEnabled(!busy);

    const auto message = f.messageLine();
    messageRow_->setVisible(message.has_value());
    messageLabel_->setText(message.value_or(QString()));
    const auto& result = f.testResult();
    resultRow_->setVisible(result.has_value());
    if (result) {
        resultLabel_->setText(result->message);
        // The text keeps the normal text color for both results; success and failure differ by the
        // icon and its color.
        QPalette resultPalette = resultLabel_->palette();
        resultPalette.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
        resultLabel_->setPalette(resultPalette);
        if (result->success)
            setSymbol(resultIcon_, "emblem-ok-symbolic", "checkmark.circle", 12, green);
        else
            setSymbol(resultIcon_, "dialog-error-symbolic", "xmark.circle", 12, red);
    }

    // Hidden, not just disabled, for a profile that signs in through SSO.
    testButton_->setVisible(!f.isSelectedProfileSSO());
    testButton_->setText(f.isTesting() ? QStringLiteral("Testing\u2026") : QStringLiteral("Test connection"));
    testButton_->setEnabled(!f.isTesting() && !busy && f.canSubmit());
    // Unlike the test button, this one does not depend on canSubmit(): a click on an incomplete
    // form still reaches submit(). It is disabled while connecting, testing or logging in.
    connectButton_->setEnabled(!busy && !f.isTesting() && !f.isLoggingInSSO());
    // After the layout requests of this change have run, so every size answer is current.
    if (!fitPending_) {
        // Several changes in one pass of the event loop lead to a single resize: the first queues
        // it, and the rest find the flag set. With the dialog as context, the call is dropped if
        // the dialog is destroyed first.
        fitPending_ = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the resize, so a refresh triggered during it can queue another one.
            fitPending_ = false;
            fitToContent();
        });
    }
}

// Works from the inside out: drop the cached sizes of the nested layouts, let the pending layout
// requests run, recompute the dialog's own layout, then resize. Skipping a step would let
// adjustSize() work with heights from before the change.
void ConnectDialog::fitToContent() {
    // The sheet follows its content as sections come and go. Nested layouts keep height-for-width
    // answers from before the change, so every one is asked again.
    const auto containers = findChildren<QWidget*>();
    for (QWidget* widget : containers)
        if (QLayout* nested = widget->layout()) {
            nested->invalidate();
            widget->updateGeometry();
        }
    // Delivers the requests posted by updateGeometry() now; left to the event loop, they would
    // arrive only after the resize below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The dialog is not among its own children, so the loop above did not cover its layout.
    layout()->invalidate();
    layout()->activate();
    // Can shrink the sheet as well as enlarge it, while the step after it only adds height. If
    // this gives 600 and the content needs 630 at the actual width, the result is 630; if it needs
    // 580, the sheet stays at 600.
    adjustSize();
    // adjustSize() asks for the height at the hint's width, which may be narrower than the sheet.
    if (layout()->hasHeightForWidth())
        resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
}

// Shows a short text below `anchor`. A popup window closes on a click outside it, and the
// attribute then deletes it, so nobody has to keep the pointer; if the dialog goes first, it
// deletes the popup as its child.
void ConnectDialog::showPopover(QWidget* anchor, const QString& text) {
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* label = caption(text, popup, false);
    // With a fixed width the wrapped text has a definite height, which adjustSize() needs to size
    // the popup before it is shown.
    label->setFixedWidth(250);
    layout->addWidget(label);
    popup->adjustSize();
    // A popup is a window of its own and is placed in screen coordinates, so the anchor's lower
    // left corner is converted first.
    popup->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    popup->show();
}

// Builds a new popup on each call with a search field, a list and a note for no matches. The
// search text and the filtering live in the form; the popup only shows filteredProfiles().
// openProfilePicker() is called first so the form is ready before the list is read.
void ConnectDialog::showProfilePicker() {
    form_->openProfilePicker();
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("profilePickerPopover"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    popup->setFixedWidth(340);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto* search = new QLineEdit(popup);
    search->setObjectName(QStringLiteral("profileSearch"));
    search->setPlaceholderText(QStringLiteral("Search profiles"));
    layout->addWidget(search);
    auto* list = new QListWidget(popup);
    list->setObjectName(QStringLiteral("profileList"));
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(list);
    auto* empty = caption(QStringLiteral("No matching profiles"), popup);
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(0, 12, 0, 12);
    layout->addWidget(empty);

    // Rebuilds the list from the current filter, at opening and after each edit of the search. The
    // captured pointers are the popup and its children, and the signals that lead here come from
    // those children, so the connections end with them.
    auto fill = [this, list, empty, popup] {
        list->clear();
        const auto profiles = form_->filteredProfiles();
        const QPixmap check = tintedThemeIcon(QStringLiteral("object-select-symbolic"), 12,
                                              devicePixelRatioF(), palette().color(QPalette::WindowText));
        for (const auto& profile : profiles) {
            const QString name = QString::fromStdString(profile.name);
            // Giving the list as parent also adds the item to it. The shown text may carry a
            // suffix, so the bare name is stored as data: "dev (SSO)" on screen still selects
            // "dev".
            auto* item = new QListWidgetItem(profile.isSSO ? name + QStringLiteral(" (SSO)") : name, list);
            item->setData(Qt::UserRole, name);
            item->setSizeHint(QSize(0, 24));
            const bool selected = name == form_->selectedProfileName();
            // Rows that are not selected get a transparent icon, which keeps their names in line
            // with the checked one.
            QPixmap mark(check.size());
            mark.fill(Qt::transparent);
            item->setIcon(QIcon(selected ? check : mark));
            if (selected) {
                QColor accent = palette().color(QPalette::Highlight);
                accent.setAlphaF(0.15);
                item->setBackground(accent);
            }
        }
        list->setVisible(!profiles.empty());
        // Uses the same 24 per row as the size hint above, up to 320: 5 profiles need 120, while
        // 20 would need 480 and get 320 with a scroll bar. The frame is added on both sides so it
        // does not cover part of a row.
        list->setFixedHeight(std::min<int>(24 * static_cast<int>(profiles.size()), 320) +
                             2 * list->frameWidth());
        empty->setVisible(profiles.empty());
        // The popup follows the list as the search narrows or widens it.
        popup->adjustSize();
    };
    // Looks the name up among all available profiles, not just the filtered ones, and takes the
    // first match. The loop is left right after the selection, and the popup closes even when no
    // profile has that name.
    auto choose = [this, popup](const QString& name) {
        for (const auto& profile : form_->availableProfiles())
            if (QString::fromStdString(profile.name) == name) {
                form_->selectProfile(profile);
                break;
            }
        popup->close();
    };
    connect(search, &QLineEdit::textEdited, this, [this, fill](const QString& text) {
        // The form must have the new text before fill() reads the filtered profiles, otherwise the
        // list would lag one keystroke behind.
        form_->setProfileSearchText(text);
        fill();
    });
    // Return picks the top match, so typing a few letters is enough. With no match nothing happens
    // and the popup stays open.
    connect(search, &QLineEdit::returnPressed, this, [this, choose] {
        const auto profiles = form_->filteredProfiles();
        if (!profiles.empty())
            choose(QString::fromStdString(profiles.front().name));
    });
    connect(list, &QListWidget::itemClicked, this,
            [choose](QListWidgetItem* item) { choose(item->data(Qt::UserRole).toString()); });
    // Filled before it is placed and shown, so it appears at its final size.
    fill();
    popup->move(profilePickerButton_->mapToGlobal(QPoint(0, profilePickerButton_->height())));
    popup->show();
    // Puts the cursor in the search field, so typing filters at once without a click.
    search->setFocus();
}

} // namespace ferrowyn
