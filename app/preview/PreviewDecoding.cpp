/*
 * Turns raw object bytes into text or an image, and text back into bytes. Text goes through a
 * chain of strict decoders, where the first that accepts all its input wins and its name is kept
 * with the result. encodeText uses that name and the mark flag to reverse the step, and
 * textRoundTripProblem runs both directions to compare the bytes. Failures come back as empty
 * optionals, except in textRoundTripProblem, where an empty result means success.
 */
#include "app/preview/PreviewDecoding.h"

#include "core/UnicodeText.h"

#include <QBuffer>
#include <QImageReader>
#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <memory>
#include <vector>

namespace ferrowyn {

namespace {

bool startsWith(std::string_view bytes, std::string_view mark) {
    return bytes.size() >= mark.size() && bytes.substr(0, mark.size()) == mark;
}

std::optional<QString> decodeStrictly(std::string_view bytes, QStringConverter::Encoding encoding) {
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    // The decoder drops a leading byte-order mark from the text, which is why callers record the
    // mark separately.
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool readsAsText(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Control characters suggest binary data, apart from tab, line feed, carriage return, form
        // feed and escape (0x1B), which occur in real text such as coloured terminal logs. Empty
        // text passes.
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f' && u != 0x1B)
            return false;
        if (u == 0x7F || u == 0xFFFD)
            return false;
    }
    return true;
}

struct DetectorCloser {
    void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// The encoding ICU's detector finds most likely, decoded strictly; none when it finds nothing or the
// bytes hold a sequence that encoding does not allow.
std::optional<DecodedText> decodeGuessed(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_FAILURE(status))
        return std::nullopt;
    // ICU calls do nothing once status holds a failure, so one check after ucsdet_detectAll covers
    // this call too. The detector keeps a pointer to the bytes and does not copy them.
    ucsdet_setText(detector.get(), bytes.data(), int32_t(bytes.size()), &status);
    // The best match that is a single-byte or multi-byte legacy encoding: UTF-16 and UTF-32 count only
    // with their byte-order mark, which the chain has tried already.
    int32_t count = 0;
    // Matches come in falling order of confidence and belong to the detector, which must therefore
    // outlive their use.
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status) || !matches)
        return std::nullopt;
    const char* name = nullptr;
    for (int32_t i = 0; i < count && !name; ++i) {
        const char* candidate = ucsdet_getName(matches[i], &status);
        if (U_FAILURE(status) || !candidate)
            return std::nullopt;
        const std::string_view view(candidate);
        if (view.substr(0, 6) != "UTF-16" && view.substr(0, 6) != "UTF-32")
            name = candidate;
    }
    if (!name)
        return std::nullopt;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name, &status));
    if (U_FAILURE(status))
        return std::nullopt;
    // By default ICU replaces invalid bytes and goes on; stopping makes a wrong guess fail.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // Counted in UTF-16 units: 10 bytes get room for 36. Should a text need more, the conversion
    // reports overflow and the result is none.
    std::vector<UChar> buffer(bytes.size() * 2 + 16);
    const int32_t length = ucnv_toUChars(converter.get(), buffer.data(), int32_t(buffer.size()), bytes.data(),
                                         int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    QString text(reinterpret_cast<const QChar*>(buffer.data()), length);
    if (!readsAsText(text))
        return std::nullopt;
    return DecodedText{std::move(text), name, false};
}

} // namespace

TextEncoding detectTextEncoding(std::string_view bytes) {
    if (startsWith(bytes, "\xEF\xBB\xBF"))
        return TextEncoding::utf8;
    if (startsWith(bytes, "\xFF\xFE"))
        return TextEncoding::utf16LittleEndian;
    if (startsWith(bytes, "\xFE\xFF"))
        return TextEncoding::utf16BigEndian;
    return TextEncoding::utf8;
}

std::optional<DecodedText> decodeTextWithEncoding(std::string_view bytes, bool truncated) {
    const std::string_view whole = truncated ? core::withoutCutCharacter(bytes) : bytes;
    const bool utf8Mark = startsWith(bytes, "\xEF\xBB\xBF");
    // Trying UTF-8 before UTF-16 is harmless, because the bytes FF and FE of the UTF-16 marks
    // never occur in valid UTF-8.
    if (auto text = decodeStrictly(whole, QStringConverter::Utf8))
        return DecodedText{std::move(*text), "UTF-8", utf8Mark};
    // UTF-16 only with its mark: without one, almost any even number of bytes "decodes" as UTF-16, so a
    // Latin-1 text would show as a wall of unrelated characters.
    const auto utf16 = [&](QStringConverter::Encoding encoding, const char* name) -> std::optional<DecodedText> {
        // Clearing the lowest bit drops half a unit at the cut: 5 bytes become 4. A complete
        // object keeps its odd byte for the decoder to judge.
        std::string_view units = bytes.substr(0, truncated ? bytes.size() & ~std::size_t(1) : bytes.size());
        if (auto text = decodeStrictly(units, encoding))
            return DecodedText{std::move(*text), name, true};
        return std::nullopt;
    };
    switch (detectTextEncoding(bytes)) {
    case TextEncoding::utf16LittleEndian:
        return utf16(QStringConverter::Utf16LE, "UTF-16LE");
    case TextEncoding::utf16BigEndian:
        return utf16(QStringConverter::Utf16BE, "UTF-16BE");
    case TextEncoding::utf8:
        break;
    }
    if (utf8Mark)
        return std::nullopt; // marked as UTF-8, yet not valid UTF-8
    return decodeGuessed(bytes);
}

std::optional<QString> decodePreviewText(std::string_view bytes, bool truncated) {
    if (auto decoded = decodeTextWithEncoding(bytes, truncated))
        return std::move(decoded->text);
    return std::nullopt;
}

std::optional<std::string> encodeText(const QString& text, const std::string& encoding, bool byteOrderMark) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(encoding.c_str(), &status));
    if (U_FAILURE(status))
        return std::nullopt;
    // Stop at the first character the encoding cannot hold instead of writing a substitute.
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    const auto* units = reinterpret_cast<const UChar*>(text.utf16());
    // A first pass without a buffer measures the output, so the overflow status is the expected
    // answer here.
    const int32_t needed = ucnv_fromUChars(converter.get(), nullptr, 0, units, int32_t(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    std::string bytes(std::size_t(needed), '\0');
    // The overflow must be cleared, or the second pass would return at once without writing.
    status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(converter.get());
    ucnv_fromUChars(converter.get(), bytes.data(), needed, units, int32_t(text.size()), &status);
    // The buffer holds exactly the needed bytes with no room for a terminator, hence the accepted
    // warning.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    // The mark is added just for these three exact names; with another encoding the flag has no
    // effect.
    if (byteOrderMark) {
        if (encoding == "UTF-8")
            bytes.insert(0, "\xEF\xBB\xBF");
        else if (encoding == "UTF-16LE")
            bytes.insert(0, "\xFF\xFE");
        else if (encoding == "UTF-16BE")
            bytes.insert(0, "\xFE\xFF");
    }
    return bytes;
}

std::optional<QString> textRoundTripProblem(std::string_view bytes, const DecodedText& decoded) {
    const std::optional<std::string> again =
        encodeText(QString::fromStdString(decoded.text.toStdString()), decoded.encoding, decoded.byteOrderMark);
    // A text that cannot be encoded at all counts as a problem, like one whose bytes differ.
    if (again && *again == bytes)
        return std::nullopt;
    return QStringLiteral("This file's bytes do not read back the same as %1 text, so saving would change parts "
                          "you did not edit.")
        .arg(QString::fromStdString(decoded.encoding));
}

std::optional<QImage> decodePreviewImage(const QByteArray& bytes) {
    // This limit is static in Qt, so it applies to each QImageReader in the process.
    QImageReader::setAllocationLimit(previewImageLimitMegabytes);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The estimate takes 4 bytes a pixel: 16384 by 8192 is exactly 512 MiB and passes, 16384 by
    // 16384 is refused. Doubles avoid the integer overflow that large claimed sizes would cause.
    // When the format gives no size up front, the allocation limit set above is what remains to
    // bound the read.
    if (size.isValid() &&
        double(size.width()) * double(size.height()) * 4.0 > double(previewImageLimitMegabytes) * 1024 * 1024)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace ferrowyn
