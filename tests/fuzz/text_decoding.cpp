// Fuzz target: the text of an object's bytes, as the preview and the quick editor decode it. A text
// that the editor may save back must encode to exactly the bytes it came from, and decode again to
// the same text.
#include "app/preview/PreviewDecoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace ferrowyn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte says whether the rest is the whole object or only its start.
    const bool truncated = data[0] & 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    decodePreviewText(bytes, truncated);
    const auto decoded = decodeTextWithEncoding(bytes, truncated);
    if (!decoded || truncated)
        return 0;
    if (textRoundTripProblem(bytes, *decoded))
        return 0;
    const auto saved = encodeText(QString::fromStdString(decoded->text.toStdString()), decoded->encoding,
                                  decoded->byteOrderMark);
    if (!saved || *saved != bytes)
        std::abort();
    const auto again = decodeTextWithEncoding(*saved);
    if (!again || again->text != decoded->text)
        std::abort();
    return 0;
}
