#include "app/services/AppcastFeed.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace ferrowyn::AppcastFeed {

namespace {

const QString sparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

bool isSparkle(const QXmlStreamReader& xml, QLatin1String name) {
    return xml.name() == name && (xml.namespaceUri() == sparkleNamespace || xml.prefix() == u"sparkle");
}

QString sparkleAttribute(const QXmlStreamAttributes& attributes, const QString& name) {
    for (const QXmlStreamAttribute& attribute : attributes)
        if (attribute.name() == name &&
            (attribute.namespaceUri() == sparkleNamespace || attribute.prefix() == u"sparkle"))
            return attribute.value().toString().trimmed();
    return {};
}

} // namespace

std::vector<AppcastItem> parse(const QByteArray& document) {
    QXmlStreamReader xml(document);
    std::vector<AppcastItem> items;
    bool sawRss = false;
    std::optional<AppcastItem> item;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (!sawRss) {
                if (xml.name() != u"rss")
                    throw AppcastParseError("the update feed is not an RSS document");
                sawRss = true;
                continue;
            }
            if (xml.name() == u"item" && xml.namespaceUri().isEmpty()) {
                item = AppcastItem{};
                continue;
            }
            if (!item)
                continue;
            if (xml.name() == u"enclosure") {
                const QXmlStreamAttributes attributes = xml.attributes();
                item->downloadURL = attributes.value(QStringLiteral("url")).toString().trimmed();
                if (const QString v = sparkleAttribute(attributes, QStringLiteral("version")); !v.isEmpty())
                    item->version = v;
                if (const QString v = sparkleAttribute(attributes, QStringLiteral("shortVersionString"));
                    !v.isEmpty())
                    item->shortVersionString = v;
            } else if (xml.name() == u"title" && xml.namespaceUri().isEmpty()) {
                item->title = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (isSparkle(xml, QLatin1String("version"))) {
                item->version = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (isSparkle(xml, QLatin1String("shortVersionString"))) {
                item->shortVersionString = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (isSparkle(xml, QLatin1String("releaseNotesLink"))) {
                item->releaseNotesLink = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (isSparkle(xml, QLatin1String("channel"))) {
                item->channel = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            }
        } else if (xml.isEndElement() && xml.name() == u"item" && item) {
            if (!item->version.isEmpty())
                items.push_back(std::move(*item));
            item.reset();
        }
    }
    if (xml.hasError())
        throw AppcastParseError("the update feed is not well-formed XML: " + xml.errorString().toStdString());
    if (!sawRss)
        throw AppcastParseError("the update feed is empty");
    return items;
}

int compareVersions(const QString& a, const QString& b) {
    const QStringList left = a.trimmed().split(QLatin1Char('.'));
    const QStringList right = b.trimmed().split(QLatin1Char('.'));
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString l = i < left.size() ? left[i] : QStringLiteral("0");
        const QString r = i < right.size() ? right[i] : QStringLiteral("0");
        bool lNumber = false;
        bool rNumber = false;
        const qulonglong ln = l.toULongLong(&lNumber);
        const qulonglong rn = r.toULongLong(&rNumber);
        if (lNumber && rNumber) {
            if (ln != rn)
                return ln < rn ? -1 : 1;
        } else if (lNumber != rNumber) {
            return lNumber ? 1 : -1;
        } else if (const int c = l.compare(r); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, const QString& current) {
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        if (!item.channel.isEmpty())
            continue;
        const QString& shown = item.shortVersionString.isEmpty() ? item.version : item.shortVersionString;
        if (compareVersions(shown, current) <= 0)
            continue;
        if (!best || compareVersions(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

} // namespace ferrowyn::AppcastFeed
