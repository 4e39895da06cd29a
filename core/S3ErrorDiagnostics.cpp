#include "core/S3ErrorDiagnostics.h"

#include "core/ModelValueSupport.h"
#include "core/S3ClientError.h"
#include "core/S3ObjectTransferError.h"
#include "core/S3TransferError.h"
#include "core/S3TransferPlanner.h"
#include "core/TypeName.h"
#include "core/UnicodeText.h"

#include <openssl/evp.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <typeinfo>

namespace ferrowyn::core {

S3ErrorDiagnostics S3ErrorDiagnostics::from(const std::exception& error) {
    S3ErrorDiagnostics diagnostics;
    diagnostics.errorType = unqualifiedTypeName(typeid(error));

    const auto* clientError = dynamic_cast<const S3ClientError*>(&error);
    if (!clientError)
        return diagnostics;
    const auto& details = clientError->details();

    if (details.kind == S3ClientError::Kind::service) {
        // A service error without a code is named by its type, as the client library names it.
        diagnostics.errorCode = details.code ? details.code : std::optional(diagnostics.errorType);
        diagnostics.requestID = details.requestId;
    }
    if (details.httpStatus != 0) {
        diagnostics.httpStatus = static_cast<int>(details.httpStatus);
        diagnostics.server = details.serverHeader;
        if (!diagnostics.requestID)
            diagnostics.requestID = details.requestId;
    }
    if (details.kind == S3ClientError::Kind::transport) {
        // A transport failure stands for the URL-loading error and is named like it.
        diagnostics.errorType = "URLError";
        diagnostics.errorCode = "URLError." + std::to_string(details.transportCode);
    }
    return diagnostics;
}

std::string S3ErrorDiagnostics::operationName(std::string_view name) {
    const std::size_t paren = name.find('(');
    if (paren == std::string_view::npos)
        return std::string(name);
    if (name.size() > INT32_MAX || !isValidUtf8(name))
        return std::string(name.substr(0, paren));
    // A "(" followed by a combining mark is another character, not an opening parenthesis.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return std::string(name.substr(0, paren));
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    characters->setText(text);
    for (int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        if (end - start == 1 && text.charAt(start) == u'(') {
            std::string prefix;
            text.tempSubString(0, start).toUTF8String(prefix);
            return prefix;
        }
    }
    return std::string(name);
}

bool S3ErrorDiagnostics::isSharedTransferError(const std::exception& error) {
    return dynamic_cast<const S3ObjectTransferError*>(&error) != nullptr ||
           dynamic_cast<const S3TransferError*>(&error) != nullptr ||
           dynamic_cast<const S3TransferPlanner::PlanError*>(&error) != nullptr;
}

std::string S3ErrorDiagnostics::stableHash(std::string_view host) {
    const std::string lowered = valuesupport::lowercased(host);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(lowered.data(), lowered.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 8)
        return std::string(16, '0');
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(16);
    for (int i = 0; i < 8; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
    }
    return out;
}

} // namespace ferrowyn::core
