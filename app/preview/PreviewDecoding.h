#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn {

// The encoding a text's first bytes announce; anything without a byte-order mark reads as UTF-8.
enum class TextEncoding { utf8, utf16LittleEndian, utf16BigEndian };
TextEncoding detectTextEncoding(std::string_view bytes);

// The text of a text object's bytes, tried in order: UTF-8; UTF-16 when the bytes start with its
// byte-order mark; then, for bytes with no mark, the legacy encoding ICU's detector names (Latin-1,
// Windows-1252, Shift-JIS, ...) as long as its result reads as text. None when nothing fits.
// `truncated`: the bytes are only the start of the object, so a character cut at the end is dropped.
std::optional<QString> decodePreviewText(std::string_view bytes, bool truncated = false);

// A decoded text and the encoding that decoded it: an ICU converter name ("UTF-8", "UTF-16LE",
// "UTF-16BE", "ISO-8859-1", ...) and whether the bytes began with that encoding's byte-order mark.
struct DecodedText {
    QString text;
    std::string encoding;
    bool byteOrderMark = false;
};
// The same chain as decodePreviewText, telling which encoding won.
std::optional<DecodedText> decodeTextWithEncoding(std::string_view bytes, bool truncated = false);
// The text in `encoding` (its mark first when `byteOrderMark`); none when a character has no form in
// that encoding: nothing is replaced or dropped.
std::optional<std::string> encodeText(const QString& text, const std::string& encoding, bool byteOrderMark);

// Why a text decoded from `bytes` cannot be edited and saved back: unless encoding the text again (after
// the UTF-8 the editor holds it in) gives exactly the same bytes, a save would change parts the user
// never touched (a dangling byte, an unpaired surrogate, a vendor character with two codes). None when
// the bytes round-trip.
std::optional<QString> textRoundTripProblem(std::string_view bytes, const DecodedText& decoded);

// The decoded image, turned upright by its EXIF orientation; none for bytes that are no image and for
// images whose pixels would need more memory than previewImageLimitMegabytes (a small file claiming a huge
// size is refused before any pixel memory is taken).
inline constexpr int previewImageLimitMegabytes = 512;
std::optional<QImage> decodePreviewImage(const QByteArray& bytes);

} // namespace ferrowyn
