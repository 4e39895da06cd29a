#pragma once

// Files of each kind the preview shows, made in the test: real encoders where Qt has one, a few bytes
// put together by hand where the test needs a file no encoder writes (EXIF orientation, a lying PNG
// header).

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <cstdint>
#include <string>

namespace ferrowyn::test::samples {

inline QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// A w x h picture: left half red, right half blue.
inline QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    return image;
}

inline QByteArray png(int width = 64, int height = 32) {
    return encoded(picture(width, height), "PNG");
}

// A JPEG whose pixels are stored landscape with EXIF orientation 6 (rotate 90° clockwise to show).
inline QByteArray jpegWithExifRotation(int width = 80, int height = 40) {
    const QByteArray jpeg = encoded(picture(width, height), "JPG", 90);
    // APP1 "Exif": little-endian TIFF header, one IFD with one entry: Orientation (0x0112), SHORT, 1, 6.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff += QByteArray("\x01\x00", 2); // one entry
    tiff += QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 12);
    tiff += QByteArray("\0\0\0\0", 4); // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = payload.size() + 2;
    QByteArray app1("\xFF\xE1", 2);
    app1 += char((length >> 8) & 0xFF);
    app1 += char(length & 0xFF);
    app1 += payload;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

inline std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= std::uint8_t(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian32(std::uint32_t value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

// A small PNG whose header claims width x height pixels (a decompression bomb's header).
inline QByteArray pngClaiming(std::uint32_t width, std::uint32_t height) {
    QByteArray ihdr =
        QByteArray("IHDR") + bigEndian32(width) + bigEndian32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += bigEndian32(13) + ihdr + bigEndian32(crc32(ihdr));
    const QByteArray idat = QByteArray("IDAT") + QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    bytes += bigEndian32(8) + idat + bigEndian32(crc32(idat));
    const QByteArray iend("IEND");
    bytes += bigEndian32(0) + iend + bigEndian32(crc32(iend));
    return bytes;
}

// A PDF of `pages` pages, each with a line of text.
inline QByteArray pdf(int pages = 2) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral("Quarterly report"));
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            QFont font = painter.font();
            font.setPointSize(28);
            painter.setFont(font);
            painter.drawText(QRect(0, 0, writer.width(), writer.height() / 3), Qt::AlignCenter,
                             QStringLiteral("Quarterly report, page %1").arg(page + 1));
            painter.fillRect(QRect(writer.width() / 6, writer.height() / 2, writer.width() * 2 / 3, 400),
                             QColor(0x30, 0x70, 0xC0));
        }
    }
    return bytes;
}

// An empty zip archive: its end-of-central-directory record alone.
inline QByteArray zip() {
    return QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
}

inline std::string str(const QByteArray& bytes) {
    return std::string(bytes.constData(), bytes.size());
}

} // namespace ferrowyn::test::samples
