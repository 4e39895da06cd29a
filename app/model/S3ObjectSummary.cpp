#include "app/model/S3ObjectSummary.h"

#include "app/model/ObjectKey.h"
#include "core/JsonCoding.h"

#include <algorithm>
#include <string_view>

namespace ferrowyn {

namespace json = core::json;

std::string S3ObjectSummary::fileName() const {
    return lastKeyComponent(key);
}

std::string S3ObjectSummary::fileExtension() const {
    if (key.empty() || key.back() == '/')
        return {};
    // The last component of the key read as a path; a leading dot starts a hidden name, not an
    // extension.
    const std::string name = fileName();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return extension;
}

std::string S3ObjectSummary::iconName() const {
    if (!key.empty() && key.back() == '/')
        return "folder.fill";
    // Extensions belong to one group each, so the first match in this order is the group's symbol.
    struct Entry {
        std::string_view extension;
        std::string_view symbol;
    };
    static constexpr std::string_view photo = "photo.fill", video = "video.fill", music = "music.note",
                                      text = "doc.plaintext.fill", archive = "archivebox.fill",
                                      data = "curlybraces", code = "chevron.left.forwardslash.chevron.right";
    static constexpr Entry table[] = {
        {"jpg", photo},
        {"jpeg", photo},
        {"png", photo},
        {"gif", photo},
        {"bmp", photo},
        {"tiff", photo},
        {"webp", photo},
        {"mp4", video},
        {"mov", video},
        {"avi", video},
        {"mkv", video},
        {"wmv", video},
        {"flv", video},
        {"mp3", music},
        {"wav", music},
        {"aac", music},
        {"flac", music},
        {"m4a", music},
        {"pdf", "doc.fill"},
        {"doc", "doc.text.fill"},
        {"docx", "doc.text.fill"},
        {"xls", "tablecells.fill"},
        {"xlsx", "tablecells.fill"},
        {"ppt", "rectangle.stack.fill"},
        {"pptx", "rectangle.stack.fill"},
        {"zip", archive},
        {"rar", archive},
        {"7z", archive},
        {"tar", archive},
        {"gz", archive},
        {"txt", text},
        {"md", text},
        {"rtf", text},
        {"json", data},
        {"xml", data},
        {"yaml", data},
        {"yml", data},
        {"html", "globe"},
        {"htm", "globe"},
        {"css", "paintbrush.fill"},
        {"js", code},
        {"ts", code},
        {"swift", code},
        {"py", code},
        {"java", code},
        {"cpp", code},
        {"c", code},
        {"h", code},
    };
    const std::string extension = fileExtension();
    for (const Entry& entry : table) {
        if (entry.extension == extension)
            return std::string(entry.symbol);
    }
    return "doc.fill";
}

nlohmann::json toJson(const S3ObjectSummary& value) {
    json::Json object = json::Json::object();
    object["key"] = value.key;
    object["size"] = value.size;
    json::putOptionalDate(object, "lastModified", value.lastModified);
    json::putOptional(object, "storageClass", value.storageClass);
    json::putOptional(object, "eTag", value.eTag);
    json::putOptional(object, "restoreInProgress", value.restoreInProgress);
    json::putOptionalDate(object, "restoreExpiryDate", value.restoreExpiryDate);
    return object;
}

S3ObjectSummary S3ObjectSummary::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "S3ObjectSummary");
    return S3ObjectSummary{
        .key = json::requireString(object, "key"),
        .size = json::requireInt64(object, "size"),
        .lastModified = json::optionalDate(object, "lastModified"),
        .storageClass = json::optionalString(object, "storageClass"),
        .eTag = json::optionalString(object, "eTag"),
        .restoreInProgress = json::optionalBool(object, "restoreInProgress"),
        .restoreExpiryDate = json::optionalDate(object, "restoreExpiryDate"),
    };
}

} // namespace ferrowyn

std::size_t
std::hash<ferrowyn::S3ObjectSummary>::operator()(const ferrowyn::S3ObjectSummary& value) const noexcept {
    std::size_t h = std::hash<std::string>{}(value.key);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    const auto mixOptional = [&mix](const auto& optional, auto hashValue) {
        mix(optional ? 1 : 0);
        if (optional)
            mix(hashValue(*optional));
    };
    const auto date = [](const std::chrono::system_clock::time_point& t) {
        return std::hash<std::int64_t>{}(t.time_since_epoch().count());
    };
    const auto text = [](const std::string& s) { return std::hash<std::string>{}(s); };
    mix(std::hash<std::int64_t>{}(value.size));
    mixOptional(value.lastModified, date);
    mixOptional(value.storageClass, text);
    mixOptional(value.eTag, text);
    mixOptional(value.restoreInProgress, [](bool b) { return std::hash<bool>{}(b); });
    mixOptional(value.restoreExpiryDate, date);
    return h;
}
