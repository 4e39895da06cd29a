// Fuzz target: a move journal record as read back from its file. A record may be refused only with the
// decoding error; one that is read is written and read again to the same transaction. The same bytes
// are also read as a whole record followed by steps, which may likewise be refused only that way.
#include "app/move/S3MoveJournalStore.h"
#include "app/move/S3MoveTransaction.h"
#include "core/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace ferrowyn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)S3MoveJournalStore::decode(std::string(reinterpret_cast<const char*>(data), size), "record");
    } catch (const core::json::DecodingError&) {
    }
    const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        return 0;
    S3MoveTransaction read;
    try {
        read = S3MoveTransaction::fromJson(document);
    } catch (const core::json::DecodingError&) {
        return 0;
    }
    // As the store writes it: the text of the record, read back.
    const std::string written = read.toJson().dump();
    const S3MoveTransaction again = S3MoveTransaction::fromJson(nlohmann::json::parse(written));
    if (!(again == read))
        std::abort();
    return 0;
}
