/*
 * Fills a fixed page from one object: the last part of its key as title, a set message as subtitle
 * and a single row with the whole key.
 */
#include "app/inspector/GoneObjectInspector.h"

#include <string_view>

namespace ferrowyn {

GoneObjectInspector::GoneObjectInspector(const S3ObjectSummary& object, QWidget* parent) : InspectorPage(parent) {
    setObjectName(QStringLiteral("goneObjectInspector"));
    std::string_view name = object.key;
    // "a/b/c.txt" gives "c.txt"; a key without a slash is kept whole.
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    setTitle(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), true);
    setSubtitle(QString::fromLatin1(goneText));
    InspectorSection* location = addSection(QStringLiteral("Location"));
    location->addRow({QStringLiteral("Key"), QString::fromStdString(object.key)});
    alignSections();
}

} // namespace ferrowyn
