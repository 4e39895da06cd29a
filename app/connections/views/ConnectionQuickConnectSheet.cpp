/*
 * Shows one connection as a QR code in a dialog, with the code kept off screen until the user
 * presses a button. The constructor builds the page that hides it, the caption, the link to the
 * mobile app and the Done button. Nothing is encoded at that stage: revealCode() turns the held
 * data source into payload text, the text into an image and the image into a new page of the
 * stack. A failure in either conversion gives an error page instead. Opening, closing with Done
 * and following the link are each recorded as an analytics event.
 */
#include "app/connections/views/ConnectionQuickConnectSheet.h"

#include "app/services/ProductAnalytics.h"
#include "app/services/SymbolIcon.h"
#include "core/QuickConnectPayload.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>

#include <qrencode.h>

#include <memory>
#include <utility>

namespace ferrowyn {

namespace {

// QRcode structs are allocated by libqrencode together with a separate module buffer, so they must
// go back through QRcode_free, not delete.
struct QRcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// Takes the widget's text colour at 60% opacity, so it suits light and dark palettes alike. The
// value is read once, at the time of the call.
QColor secondaryColor(const QWidget* widget) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.6);
    return color;
}

// The parent supplies the colour and owns the label. The scale multiplies the default font size:
// 0.85 turns 10 pt into 8.5 pt.
QLabel* secondaryCaption(const QString& text, QWidget* parent, qreal scale) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(parent));
    label->setPalette(palette);
    return label;
}

} // namespace

// The code drawn module by module, with hard edges at any size.
class QRCodeView : public QWidget {
public:
    QRCodeView(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
        setFixedSize(ConnectionQuickConnectSheet::codeSide, ConnectionQuickConnectSheet::codeSide);
        setAccessibleName(QStringLiteral("Quick connect QR code"));
    }
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The image's pixel size depends on how much data was encoded, so drawing it into the
        // fixed square usually rescales it. Smoothing would blend neighbouring modules into grey
        // edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(rect(), image_);
    }

private:
    QImage image_;
};

ConnectionQuickConnectSheet::ConnectionQuickConnectSheet(DataSource dataSource, QWidget* parent)
    : QDialog(parent), dataSource_(std::move(dataSource)) {
    setWindowTitle(QStringLiteral("Quick connect"));
    // Leaves 360 pixels for the content between the two 24-pixel side margins, 408 in all.
    setFixedWidth(360 + 2 * 24);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    auto* title = new QLabel(QStringLiteral("Quick connect"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    codeStack_ = new QStackedWidget(this);
    codeStack_->setFixedSize(codeSide, codeSide);
    // Hidden: the code holds the secret key, so it is shown only on request.
    auto* hidden = new QFrame(codeStack_);
    hidden->setObjectName(QStringLiteral("hiddenCode"));
    // QLabel derives from QFrame, so a plain QFrame selector would also give the icon and caption
    // inside a background of their own. Matching the object name limits the style to this frame.
    hidden->setStyleSheet(
        QStringLiteral("QFrame#hiddenCode { background: rgba(128,128,128,26); border-radius: 8px; }"));
    auto* hiddenLayout = new QVBoxLayout(hidden);
    hiddenLayout->setContentsMargins(16, 16, 16, 16);
    hiddenLayout->setSpacing(8);
    hiddenLayout->addStretch(1);
    auto* eye = new QLabel(hidden);
    eye->setProperty("symbol", QStringLiteral("eye.slash"));
    eye->setPixmap(tintedThemeIcon(QStringLiteral("view-reveal-symbolic"), 32, devicePixelRatioF(),
                                   secondaryColor(this)));
    eye->setAlignment(Qt::AlignCenter);
    hiddenLayout->addWidget(eye);
    auto* why =
        secondaryCaption(QStringLiteral("The code contains this connection's secret key."), hidden, 0.85);
    why->setAlignment(Qt::AlignCenter);
    hiddenLayout->addWidget(why);
    auto* reveal = new QPushButton(QStringLiteral("Show QR code"), hidden);
    reveal->setObjectName(QStringLiteral("revealButton"));
    // Buttons in a dialog become the default when focused. Turning that off leaves Enter with
    // Done, so it doesn't reveal the code by accident.
    reveal->setAutoDefault(false);
    hiddenLayout->addWidget(reveal, 0, Qt::AlignCenter);
    hiddenLayout->addStretch(1);
    codeStack_->addWidget(hidden);
    connect(reveal, &QPushButton::clicked, this, &ConnectionQuickConnectSheet::revealCode);
    column->addWidget(codeStack_, 0, Qt::AlignLeft);

    column->addWidget(secondaryCaption(
        QStringLiteral(
            "Scan this QR code from the Ferrowyn mobile app on your iPhone or iPad to add this connection."),
        this, 0.95));

    auto* link = new QPushButton(this);
    link->setObjectName(QStringLiteral("mobileAppLink"));
    link->setFlat(true);
    link->setAutoDefault(false);
    link->setCursor(Qt::PointingHandCursor);
    // The button has no text of its own; its icons and label are child widgets in this layout.
    // Plain labels ignore mouse presses, which therefore reach the button.
    auto* linkRow = new QHBoxLayout(link);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(4);
    const QColor linkColor = palette().color(QPalette::Link);
    auto addIcon = [&](const char* themeName, const char* symbol) {
        auto* icon = new QLabel(link);
        icon->setProperty("symbol", QString::fromLatin1(symbol));
        icon->setPixmap(tintedThemeIcon(QString::fromLatin1(themeName), 12, devicePixelRatioF(), linkColor));
        linkRow->addWidget(icon);
    };
    addIcon("phone-symbolic", "iphone");
    auto* linkText = new QLabel(QStringLiteral("Get the iOS app"), link);
    QPalette linkPalette = linkText->palette();
    linkPalette.setColor(QPalette::WindowText, linkColor);
    linkText->setPalette(linkPalette);
    linkRow->addWidget(linkText);
    addIcon("go-next-symbolic", "arrow.up.right");
    linkRow->addStretch(1);
    // A push button computes its size hint from its own text and icon, both empty here, and not
    // from the layout inside it. The height is therefore taken from the label.
    link->setMinimumHeight(linkText->sizeHint().height() + 4);
    column->addWidget(link);
    connect(link, &QPushButton::clicked, this, [] {
        trackEvent("connection.quick_connect_qr_ios_link");
        // Strict parsing makes a malformed address invalid; the click is then recorded but opens
        // nothing.
        const QUrl url(QString::fromLatin1(mobileAppURL), QUrl::StrictMode);
        if (url.isValid())
            QDesktopServices::openUrl(url);
    });

    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    footer->addWidget(done);
    column->addLayout(footer);
    // Only this button sends the close event; leaving the dialog with Escape goes through reject()
    // and doesn't pass here.
    connect(done, &QPushButton::clicked, this, [this] {
        trackEvent("connection.quick_connect_qr_close");
        accept();
    });
}

ConnectionQuickConnectSheet::~ConnectionQuickConnectSheet() = default;

void ConnectionQuickConnectSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    trackEvent("connection.quick_connect_qr_open");
}

// Returns nothing when the payload reports a QuickConnectError, either on construction or while
// encoding. Other exceptions pass through to the caller.
std::optional<QString> ConnectionQuickConnectSheet::payloadString() const {
    try {
        const core::QuickConnectPayload payload(dataSource_.name, dataSource_.providerName,
                                                dataSource_.credentials);
        return QString::fromStdString(payload.encodedString());
    } catch (const core::QuickConnectError&) {
        return std::nullopt;
    }
}

std::optional<QImage> ConnectionQuickConnectSheet::makeQRCode(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // The length counts UTF-8 bytes, not characters. Version 0 lets the library pick the smallest
    // symbol that fits, at error correction level M. It returns null on failure, for example when
    // the data is too long for any symbol.
    std::unique_ptr<QRcode, QRcodeDeleter> code(
        QRcode_encodeData(static_cast<int>(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code)
        return std::nullopt;
    // The blank margin is counted on both sides. With a code 21 modules wide, a margin of 4 and a
    // scale of 10, the image would be 29 modules or 290 pixels a side, and the first module would
    // start at pixel 40.
    const int modules = code->width + 2 * quietZoneModules;
    QImage image(modules * moduleScale, modules * moduleScale, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels. The fill provides the light modules and the margin,
    // so the loop paints only dark ones.
    image.fill(Qt::white);
    QPainter painter(&image);
    // Modules are stored row by row, one byte each. Only the lowest bit tells dark from light; the
    // other bits describe the module's role and must be masked off.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + quietZoneModules) * moduleScale, (y + quietZoneModules) * moduleScale,
                                 moduleScale, moduleScale, Qt::black);
    // Painting has to end before the image is moved into the return value, since the painter still
    // refers to it.
    painter.end();
    return image;
}

// Runs its work once per dialog. The flag is set before encoding, so a failed attempt isn't
// repeated and no second page is added.
void ConnectionQuickConnectSheet::revealCode() {
    if (revealed_)
        return;
    revealed_ = true;
    std::optional<QImage> image;
    if (const auto payload = payloadString())
        image = makeQRCode(*payload);
    QWidget* shown = nullptr;
    if (image) {
        codeView_ = new QRCodeView(std::move(*image), codeStack_);
        codeView_->setObjectName(QStringLiteral("qrCode"));
        shown = codeView_;
    } else {
        auto* failed = new QWidget(codeStack_);
        failed->setObjectName(QStringLiteral("qrCodeUnavailable"));
        auto* layout = new QVBoxLayout(failed);
        layout->setSpacing(8);
        layout->addStretch(1);
        auto* icon = new QLabel(failed);
        icon->setProperty("symbol", QStringLiteral("qrcode"));
        icon->setPixmap(tintedThemeIcon(QStringLiteral("image-x-generic-symbolic"), 48, devicePixelRatioF(),
                                        secondaryColor(this)));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        auto* text = secondaryCaption(QStringLiteral("Unable to generate QR code"), failed, 0.85);
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text);
        layout->addStretch(1);
        shown = failed;
    }
    // Adding a page to a stack that already has one doesn't switch to it, so the new page must
    // also be made current. The stack owns it from here on.
    codeStack_->addWidget(shown);
    codeStack_->setCurrentWidget(shown);
}

} // namespace ferrowyn
