// Object upload and download of the storage service.

#include "app/storage/S3Service.h"

#include "app/storage/ArchiveRestore.h"

#include "core/Cancellation.h"
#include "core/S3Client.h"
#include "core/S3Downloader.h"
#include "core/S3Quirks.h"
#include "core/S3TransferPlanner.h"
#include "core/S3Uploader.h"
#include "core/UnicodeText.h"

#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace ferrowyn {

namespace {

// The operation labels name the public call a failure belongs to. They go to handleFailure, and
// for uploads also to uploadPlan, which hands its label on when it records a quirk fallback.
// downloadObjectWithMetadata has no label of its own and reports under downloadDataOperation.
constexpr std::string_view uploadDataOperation = "uploadFile(data:key:bucket:contentType:progressHandler:)";
constexpr std::string_view uploadLocalFileOperation =
    "uploadLocalFile(file:key:bucket:contentType:progressHandler:)";
constexpr std::string_view downloadDataOperation =
    "downloadObject(key:bucket:range:versionId:progressHandler:)";
constexpr std::string_view downloadFileOperation = "downloadObject(key:bucket:versionId:to:progressHandler:)";

// Above this, a provider that cannot upload in parts gets the object in one request: worth knowing.
constexpr std::int64_t singleRequestFallbackThreshold = 5242880;

// How much of a local file the text test looks at when no content type is given.
constexpr std::size_t contentSniffLength = 65536;

// Changes only the bytes A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// in a key pass through untouched.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The text after the last "." of the key's last path component; none for a component whose only dot
// is its first character, or that ends with a dot.
std::optional<std::string> pathExtension(std::string_view key) {
    // Trailing slashes go first, so that "photos/Cat.JPG/" still has "Cat.JPG" as its last
    // component and yields "jpg". A key made of slashes alone becomes empty, finds no dot and
    // gives no extension.
    while (!key.empty() && key.back() == '/')
        key.remove_suffix(1);
    const std::size_t slash = key.rfind('/');
    // Cutting at the last slash before looking for the dot keeps folder names out of the search:
    // "v1.2/readme" leaves "readme", which has no extension.
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return std::nullopt;
    return asciiLowercased(name.substr(dot + 1));
}

// Built once, on the first call, and only read afterwards. Lookups use what pathExtension returns,
// so a new entry needs a lowercase key without the dot or it will never match.
const std::unordered_map<std::string, std::string>& contentTypesByExtension() {
    static const std::unordered_map<std::string, std::string> table = {
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"tiff", "image/tiff"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"avi", "video/x-msvideo"},
        {"mkv", "video/x-matroska"},
        {"wmv", "video/x-ms-wmv"},
        {"flv", "video/x-flv"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"aac", "audio/aac"},
        {"flac", "audio/flac"},
        {"m4a", "audio/mp4"},
        {"pdf", "application/pdf"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"rtf", "application/rtf"},
        {"zip", "application/zip"},
        {"rar", "application/x-rar-compressed"},
        {"7z", "application/x-7z-compressed"},
        {"tar", "application/x-tar"},
        {"gz", "application/gzip"},
        {"txt", "text/plain"},
        {"md", "text/markdown"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"yaml", "application/x-yaml"},
        {"yml", "application/x-yaml"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"sql", "application/sql"},
        {"js", "application/javascript"},
        {"ts", "application/typescript"},
        {"swift", "text/x-swift"},
        {"py", "text/x-python"},
        {"java", "text/x-java-source"},
        {"c", "text/x-c"},
        {"h", "text/x-c"},
        {"cpp", "text/x-c"},
    };
    return table;
}

// True when some code point of the (valid UTF-8) text is not a C0 or C1 control character.
bool hasNonControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the sequence length, which holds only for valid UTF-8.
        // contentTypeOfText checks that first, and the read of the second byte below relies on it.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t codePoint = lead;
        // Only two-byte sequences need decoding, because the C1 controls U+0080 to U+009F are
        // encoded that way: C2 85 gives (2 << 6) | 5 = 0x85, a control character. For longer
        // sequences codePoint stays the lead byte, which is at least 0xE0 and so already above
        // 0x9F, and they count as text at once.
        if (length == 2)
            codePoint = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
        if (codePoint >= 0x20 && (codePoint < 0x7F || codePoint > 0x9F))
            return true;
        i += length;
    }
    return false;
}

// Text must be valid UTF-8 and hold something besides control characters. Empty data, or data of
// line breaks alone, therefore ends up as application/octet-stream.
std::string contentTypeOfText(std::string_view data) {
    if (!core::isValidUtf8(data))
        return "application/octet-stream";
    return hasNonControlCharacter(data) ? "text/plain" : "application/octet-stream";
}

// A prefix of the file for the text test; a UTF-8 sequence cut at the end of the prefix is dropped so
// a text file is not mistaken for binary.
std::string sniffPrefix(const std::filesystem::path& file) {
    // A file that cannot be opened gives an empty prefix here rather than an exception, and the
    // text test then classes it as binary.
    std::ifstream in(file, std::ios::binary);
    std::string prefix(contentSniffLength, '\0');
    in.read(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    // A file shorter than the buffer puts the stream in a failed state, but gcount still tells how
    // many bytes arrived. Without this cut the unused zero bytes would stay in the prefix.
    prefix.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    // Only a full buffer can have split a character. A shorter prefix is the whole file, so a
    // broken sequence at its end really is in the file and must count against it being text.
    if (prefix.size() == contentSniffLength)
        prefix.resize(core::withoutCutCharacter(prefix).size());
    return prefix;
}

// Uses the error_code overload so that the exception carries a message about the upload file.
// uploadLocalFile catches it and passes it to handleFailure.
std::int64_t fileSize(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        throw std::system_error(error, "The upload file could not be read");
    return static_cast<std::int64_t>(size);
}

// The planner's plan for the connection's provider. A refusal means nothing can be sent: it is no
// request failure, so it is thrown without a record.
core::S3UploadPlan uploadPlan(const S3Service& service, std::int64_t size, std::string_view operation) {
    // The quirks follow from the endpoint in the service's credentials, looked up anew for each
    // upload.
    const core::S3Quirks& quirks =
        core::S3Quirks::forProvider(core::S3QuirkProvider::detect(service.credentials().endpoint));
    core::S3UploadPlan plan;
    try {
        plan = core::S3TransferPlanner::planUpload(size, quirks);
    } catch (const core::S3TransferPlanner::PlanError& refusal) {
        throw S3ServiceError::validationError(refusal.errorDescription());
    }
    // Recorded only once a plan exists, so a refused upload leaves no fallback entry. The
    // threshold itself is still quiet: 5242880 bytes record nothing, 5242881 do.
    if (!quirks.useMultipartUploads && size > singleRequestFallbackThreshold)
        service.recordQuirkFallback("single_request_upload", operation);
    return plan;
}

S3Service::StoredUpload storedUpload(const core::S3StoredUpload& upload) {
    return {static_cast<std::int64_t>(upload.size), upload.date};
}

} // namespace

// A known extension decides without a look at the data, so "notes.md" is text/markdown even if its
// bytes are not text. An unknown or absent extension falls back to the text test, for which a
// prefix of the content is enough.
std::string S3Service::contentType(std::string_view key, std::string_view data) {
    if (const auto extension = pathExtension(key)) {
        const auto& table = contentTypesByExtension();
        if (const auto found = table.find(*extension); found != table.end())
            return found->second;
    }
    return contentTypeOfText(data);
}

// The plan is made before runUpload is entered, so a refusal by the planner reaches the caller as
// the validation error it is and does not pass through handleFailure.
S3Service::StoredUpload S3Service::uploadFile(const std::string& data, const std::string& key, const std::string& bucket,
                           const std::optional<std::string>& contentType,
                           const ProgressHandler& progressHandler, const core::CancellationToken& cancel) {
    logger_->info("Uploading file: {} to bucket: {}", key, bucket);
    core::throwIfCancelled(cancel);
    const core::S3UploadPlan plan =
        uploadPlan(*this, static_cast<std::int64_t>(data.size()), uploadDataOperation);
    const std::string type = contentType ? *contentType : S3Service::contentType(key, data);
    StoredUpload stored;
    // runUpload takes a function without a result, so the lambda leaves the upload's outcome in
    // the captured local. That local is returned only when runUpload did not throw.
    runUpload(key, uploadDataOperation, [&] {
        stored = storedUpload(
            core::S3Uploader(*s3Client_).uploadData(data, key, bucket, type, plan, progressHandler, cancel));
    });
    return stored;
}

S3Service::StoredUpload S3Service::uploadLocalFile(const std::filesystem::path& file, const std::string& key,
                                const std::string& bucket, const std::optional<std::string>& contentType,
                                const ProgressHandler& progressHandler,
                                const core::CancellationToken& cancel) {
    logger_->info("Uploading file: {} to bucket: {}", key, bucket);
    core::throwIfCancelled(cancel);
    std::int64_t size = 0;
    try {
        // The size is needed for the plan, before runUpload can take over the error handling. This
        // block therefore logs and converts a failed size lookup in the same way runUpload would.
        size = fileSize(file);
    } catch (const std::exception& error) {
        logger_->error("Failed to upload file {}: {}", key, localizedDescription(error));
        throw handleFailure(error, uploadLocalFileOperation);
    }
    const core::S3UploadPlan plan = uploadPlan(*this, size, uploadLocalFileOperation);
    StoredUpload stored;
    runUpload(key, uploadLocalFileOperation, [&] {
        // An explicit content type wins and spares reading the file here. Otherwise the prefix is
        // read even when the extension settles the type, because it is an argument of the call.
        const std::string type = contentType ? *contentType : S3Service::contentType(key, sniffPrefix(file));
        stored = storedUpload(
            core::S3Uploader(*s3Client_).upload(file.string(), key, bucket, type, plan, progressHandler, cancel));
    });
    return stored;
}

// The shared frame of both uploads: it runs the transfer and turns its exceptions into what
// callers expect. Success is logged only after the transfer has returned normally.
void S3Service::runUpload(const std::string& key, std::string_view operation,
                          const std::function<void()>& transfer) {
    try {
        transfer();
    } catch (const core::CancellationError&) {
        // A cancel is logged as information and leaves as CancellationError, without an error
        // entry or a handleFailure call, so callers can tell it from a failed upload.
        logger_->info("Upload cancelled for file: {}", key);
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to upload file {}: {}", key, localizedDescription(error));
        throw handleFailure(error, operation);
    }
    logger_->info("Successfully uploaded file: {}", key);
}

// Returns the whole object, or the requested range of it, in memory; downloadObjectToFile is the
// variant that writes to a path. The range and version are handed to the downloader as given.
std::string S3Service::downloadObject(const std::string& key, const std::string& bucket,
                                      const std::optional<std::string>& range,
                                      const std::optional<std::string>& versionId,
                                      const ProgressHandler& progressHandler,
                                      const core::CancellationToken& cancel) {
    logger_->info("Downloading file: {} from bucket: {} {}", key, bucket,
                  range ? "with range: " + *range : "");
    std::string data;
    try {
        data = core::S3Downloader(s3Client_).downloadData(key, bucket, range, versionId, progressHandler,
                                                          cancel);
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to download file {}: {}", key, localizedDescription(error));
        throw handleFailure(error, downloadDataOperation);
    }
    logger_->info("Successfully downloaded file: {} ({} bytes)", key, data.size());
    return data;
}

std::pair<std::string, S3ObjectMetadata>
S3Service::downloadObjectWithMetadata(const std::string& key, const std::string& bucket,
                                      const core::CancellationToken& cancel) {
    logger_->info("Downloading file: {} from bucket: {}", key, bucket);
    try {
        auto [data, head] = core::S3Downloader(s3Client_).downloadDataWithHead(key, bucket, cancel);
        // The bytes are moved out of the local pair to avoid copying a large object. The metadata
        // comes from the head that arrived with the same download, so no second request is made
        // here.
        return {std::move(data), objectMetadataFromHead(head, head.storageClass)};
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to download file {}: {}", key, localizedDescription(error));
        throw handleFailure(error, downloadDataOperation);
    }
}

// The content goes to the destination path and only the object's metadata comes back. Errors take
// the same route as in the in-memory downloads, but under a label of their own.
S3ObjectMetadata S3Service::downloadObjectToFile(const std::string& key, const std::string& bucket,
                                                 const std::optional<std::string>& versionId,
                                                 const std::filesystem::path& destination,
                                                 const ProgressHandler& progressHandler,
                                                 const core::CancellationToken& cancel) {
    try {
        const core::ObjectHead head = core::S3Downloader(s3Client_).downloadToFile(
            key, bucket, versionId, destination, progressHandler, cancel);
        return objectMetadataFromHead(head, head.storageClass);
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to download file {} to disk: {}", key, localizedDescription(error));
        throw handleFailure(error, downloadFileOperation);
    }
}

} // namespace ferrowyn
