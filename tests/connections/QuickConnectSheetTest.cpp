/*
 * Checks the quick-connect sheet from the outside: a test clicks the reveal button, grabs the
 * drawn code as pixels and has the external zbarimg program read it back. The bytes that come out
 * are compared with the sheet's own payload string and then decoded and compared with the
 * connection's data. The other tests cover a payload too long for a code, the pixel layout of the
 * generated image and the Return key.
 */
#include "app/connections/views/ConnectionQuickConnectSheet.h"
#include "core/QuickConnectPayload.h"
#include "services/GuiTestApplication.h"

#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

// The accented name and the "/" and "+" in the secret make the round trip cover UTF-8 and
// characters that an encoding could alter.
DataSource sharedConnection() {
    DataSource d;
    d.id = core::Uuid::random();
    d.name = "Café photos";
    d.providerName = "Cloudflare R2";
    d.credentials.accessKeyId = "AKIAQUICKCONNECT";
    d.credentials.secretAccessKey = "not-a-real-secret/0123456789+abcdef";
    d.credentials.region = "auto";
    d.credentials.endpoint = "https://acct.r2.cloudflarestorage.com";
    d.credentials.bucketNames = std::vector<std::string>{"photos", "backups"};
    return d;
}

// What zbar reads from the picture, as raw bytes.
std::optional<QByteArray> decodeWithZbar(const QImage& picture) {
    QTemporaryDir folder;
    const QString file = folder.filePath("code.png");
    if (!picture.save(file))
        return std::nullopt;
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {"--quiet", "--raw", "-Sbinary", file});
    // A program that does not start, one that runs past 30 seconds and one that exits with an
    // error all give the same empty result.
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0)
        return std::nullopt;
    QByteArray output = zbar.readAllStandardOutput();
    // At most one trailing newline goes: "ab\n\n" would become "ab\n", and output without one is
    // returned as it is.
    if (output.endsWith('\n'))
        output.chop(1);
    return output;
}

} // namespace

class QuickConnectSheetTest : public GuiTest {};

TEST_F(QuickConnectSheetTest, TheCodeStaysHiddenUntilRevealedAndDecodesToThePayload) {
    // Without zbarimg the whole test is skipped, including the checks below that do not need it.
    if (QStandardPaths::findExecutable("zbarimg").isEmpty())
        GTEST_SKIP() << "zbarimg (Debian's zbar-tools) is not installed";
    const DataSource connection = sharedConnection();
    ConnectionQuickConnectSheet sheet(connection);
    sheet.show();
    EXPECT_FALSE(sheet.isCodeRevealed());
    EXPECT_EQ(sheet.findChild<QWidget*>("qrCode"), nullptr) << "no code is drawn before the reveal";

    auto* reveal = sheet.findChild<QPushButton*>("revealButton");
    ASSERT_NE(reveal, nullptr);
    QTest::mouseClick(reveal, Qt::LeftButton);
    auto* code = sheet.findChild<QWidget*>("qrCode");
    ASSERT_NE(code, nullptr);
    ASSERT_TRUE(code->isVisible());
    EXPECT_EQ(code->size(), QSize(220, 220));
    EXPECT_EQ(code->accessibleName(), "Quick connect QR code");

    // RGB32 pixels read back as fully opaque, as qRgb() values are, so the comparisons below
    // depend on colour alone.
    const QImage picture = code->grab().toImage().convertToFormat(QImage::Format_RGB32);
    bool onlyBlackAndWhite = true;
    // The break below leaves only the current row; the flag in this condition ends the whole scan.
    for (int y = 0; y < picture.height() && onlyBlackAndWhite; ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (pixel != qRgb(0, 0, 0) && pixel != qRgb(255, 255, 255)) {
                onlyBlackAndWhite = false;
                break;
            }
        }
    EXPECT_TRUE(onlyBlackAndWhite) << "modules are drawn with hard edges";

    const auto decoded = decodeWithZbar(picture);
    ASSERT_TRUE(decoded.has_value()) << "zbar found no code";
    const auto payload = sheet.payloadString();
    ASSERT_TRUE(payload.has_value());
    EXPECT_TRUE(*decoded == payload->toUtf8()) << "the code holds the quick-connect document";
    // Comparing fields as well catches a payload string that is wrong in the same way in the sheet
    // and in its code.
    EXPECT_TRUE(core::QuickConnectPayload::decode(decoded->toStdString()) ==
                core::QuickConnectPayload(connection.name, connection.providerName, connection.credentials));
}

TEST_F(QuickConnectSheetTest, APayloadTooLongForACodeShowsThePlaceholder) {
    DataSource connection = sharedConnection();
    // 300 names of 25 characters come to 7,500 characters, while the largest QR code holds 2,953
    // bytes.
    connection.credentials.bucketNames = std::vector<std::string>(300, "a-rather-long-bucket-name");
    ConnectionQuickConnectSheet sheet(connection);
    sheet.show();
    ASSERT_TRUE(sheet.payloadString().has_value());
    EXPECT_EQ(ConnectionQuickConnectSheet::makeQRCode(*sheet.payloadString()), std::nullopt);
    sheet.revealCode();
    EXPECT_EQ(sheet.findChild<QWidget*>("qrCode"), nullptr);
    auto* placeholder = sheet.findChild<QWidget*>("qrCodeUnavailable");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
}

TEST_F(QuickConnectSheetTest, EachModuleIsTwelvePixelsInsideAQuietZone) {
    const auto image = ConnectionQuickConnectSheet::makeQRCode("ferrowyn");
    ASSERT_TRUE(image.has_value());
    // "ferrowyn" fits a version 1 code: 21 modules and 4 on each side.
    EXPECT_EQ(image->size(), QSize((21 + 8) * 12, (21 + 8) * 12));
    EXPECT_EQ(image->pixel(0, 0), qRgb(255, 255, 255));
    // The quiet zone takes pixels 0 to 47, so pixel 48 is the first one of the first module.
    EXPECT_EQ(image->pixel(4 * 12, 4 * 12), qRgb(0, 0, 0)) << "the finder pattern's corner";
}

TEST_F(QuickConnectSheetTest, ReturnPressesDone) {
    ConnectionQuickConnectSheet sheet(sharedConnection());
    sheet.show();
    QSignalSpy accepted(&sheet, &QDialog::accepted);
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 1);
}
