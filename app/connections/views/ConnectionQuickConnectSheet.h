#pragma once

#include "app/model/DataSource.h"

#include <QDialog>
#include <QImage>

#include <optional>

class QStackedWidget;

namespace ferrowyn {

// Shows one saved connection as a QR code for the mobile companion app. The code carries the secret
// key, so it stays hidden until the user reveals it; the picture is never logged or saved.
class ConnectionQuickConnectSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int moduleScale = 12;
    static constexpr int quietZoneModules = 4;
    static constexpr int codeSide = 220;
    static constexpr const char* mobileAppURL = "https://ferrowyn.app/mobile";

    explicit ConnectionQuickConnectSheet(DataSource dataSource, QWidget* parent = nullptr);
    ~ConnectionQuickConnectSheet() override;

    // The connection's quick-connect document, or none when it cannot be encoded.
    std::optional<QString> payloadString() const;
    // The code of the UTF-8 bytes of `text` at error correction M, each module 12 × 12 pixels, black on
    // white with a quiet zone; none when the text does not fit in a QR code.
    static std::optional<QImage> makeQRCode(const QString& text);

    bool isCodeRevealed() const { return revealed_; }
    void revealCode();

protected:
    void showEvent(QShowEvent* event) override;

private:
    DataSource dataSource_;
    QStackedWidget* codeStack_ = nullptr;
    class QRCodeView* codeView_ = nullptr;
    bool revealed_ = false;
};

} // namespace ferrowyn
