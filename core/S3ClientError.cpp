#include "core/S3ClientError.h"

#include <utility>

namespace ferrowyn::core {

S3ClientError::S3ClientError(Details details)
    : std::runtime_error(describe(details)), details_(std::move(details)) {
    if (details_.bodyExcerpt.size() > maxBodyExcerpt)
        details_.bodyExcerpt.resize(maxBodyExcerpt);
}

// The text of what(): the message, and for a service answer the code, status and request id that
// support needs. Never the body: it may echo request data.
std::string S3ClientError::describe(const Details& d) {
    std::string text = d.message;
    if (d.kind != Kind::service)
        return text.empty() ? std::string("The request failed.") : text;
    if (d.code)
        text = text.empty() ? *d.code : *d.code + ": " + text;
    if (text.empty())
        text = "The server answered with an error.";
    std::string extra;
    if (d.httpStatus != 0)
        extra = "HTTP " + std::to_string(d.httpStatus);
    if (d.requestId) {
        if (!extra.empty())
            extra += ", ";
        extra += "request ID " + *d.requestId;
    }
    if (!extra.empty())
        text += " (" + extra + ")";
    return text;
}

std::string S3ClientError::userMessage() const {
    std::string text = what();
    if (details_.userOnlyDetail.empty())
        return text;
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text + ": " + details_.userOnlyDetail;
}

} // namespace ferrowyn::core
