/*
 * Turns the body of an update feed into release items and picks the one to offer. parseAppcast
 * checks the size, parses the XML with DOCTYPE handling turned off, and walks the channel's item
 * elements up to a fixed count. It hands each one to readItem, which drops any item that lacks a
 * version or a usable package address. newestOffer then scans the kept items with compareVersions
 * and returns the highest version above the running one, leaving out the skipped one.
 */
#include "updates/appcast.h"

#include "updates/version_compare.h"

#include <pugixml.hpp>

#include <cstring>

namespace vestrel {

namespace {

QString text(const char* value) {
    return QString::fromUtf8(value).trimmed();
}

// Text and CDATA children of an element, joined.
QString innerText(pugi::xml_node element) {
    QString out;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += QString::fromUtf8(child.value());
    }
    return out.trimmed();
}

// An attribute of the enclosure, else the text of the item's element of the
// same name (both forms are in use).
QString enclosureOrItem(pugi::xml_node enclosure, pugi::xml_node item, const char* name) {
    const QString attribute = text(enclosure.attribute(name).value());
    if (!attribute.isEmpty())
        return attribute;
    return innerText(item.child(name));
}

std::optional<AppcastItem> readItem(pugi::xml_node item, const QUrl& feedUrl) {
    const pugi::xml_node enclosure = item.child("enclosure");
    AppcastItem out;
    out.title = innerText(item.child("title"));
    out.version = enclosureOrItem(enclosure, item, "sparkle:version");
    out.displayVersion = enclosureOrItem(enclosure, item, "sparkle:shortVersionString");
    // An item that gives only sparkle:version shows that same string to the user.
    if (out.displayVersion.isEmpty())
        out.displayVersion = out.version;
    out.releaseNotes = innerText(item.child("description"));
    const QString url = text(enclosure.attribute("url").value());
    // Checked before resolving, because an empty url would resolve to the feed's own address.
    if (out.version.isEmpty() || url.isEmpty())
        return std::nullopt;
    out.packageUrl = feedUrl.resolved(QUrl(url));
    if (!out.packageUrl.isValid())
        return std::nullopt;
    bool isNumber = false;
    const qint64 length = text(enclosure.attribute("length").value()).toLongLong(&isNumber);
    // "4096" gives 4096, while "12ab", an empty value or a negative number gives -1, which
    // download later refuses.
    out.packageLength = isNumber && length >= 0 ? length : -1;
    const QByteArray signature =
        text(enclosure.attribute("sparkle:edSignature").value()).toLatin1();
    // With AbortOnBase64DecodingErrors a malformed signature decodes to nothing, not to part of
    // it, so the signature stays empty but the item is still kept.
    const auto decoded =
        QByteArray::fromBase64Encoding(signature, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded)
        out.signature = *decoded;
    return out;
}

} // namespace

std::vector<AppcastItem> parseAppcast(const QByteArray& body, const QUrl& feedUrl) {
    if (body.size() > kMaxAppcastBytes)
        throw AppcastError("The update feed is larger than " + std::to_string(kMaxAppcastBytes) +
                           " bytes");
    pugi::xml_document document;
    // No DOCTYPE and no entities beyond the predefined ones are expanded.
    const pugi::xml_parse_result parsed =
        document.load_buffer(body.constData(), static_cast<size_t>(body.size()),
                             pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed)
        throw AppcastError(std::string("The update feed is not XML: ") + parsed.description());
    const pugi::xml_node channel = document.child("rss").child("channel");
    if (!channel)
        throw AppcastError("The update feed has no RSS channel");
    std::vector<AppcastItem> items;
    // Counts every item element, kept or dropped, so no more than kMaxAppcastItems elements are
    // ever examined.
    int read = 0;
    for (pugi::xml_node item = channel.child("item"); item && read < kMaxAppcastItems;
         item = item.next_sibling("item"), ++read) {
        if (auto parsedItem = readItem(item, feedUrl))
            items.push_back(std::move(*parsedItem));
    }
    return items;
}

std::optional<AppcastItem> newestOffer(const std::vector<AppcastItem>& items,
                                       const QString& currentVersion,
                                       const QString& skippedVersion) {
    const AppcastItem* best = nullptr;
    for (const AppcastItem& item : items) {
        // Equal or older versions are skipped, so only versions strictly newer than the running
        // one are offered.
        if (compareVersions(item.version, currentVersion) <= 0)
            continue;
        if (!skippedVersion.isEmpty() && compareVersions(item.version, skippedVersion) == 0)
            continue;
        // Feed order does not matter: with 2.1, 2.3 and 2.2 above a running 2.0, the result is
        // 2.3. Between equal versions, the first one stays.
        if (!best || compareVersions(item.version, best->version) > 0)
            best = &item;
    }
    if (!best)
        return std::nullopt;
    // Returns a copy, so the result does not depend on the vector it came from.
    return *best;
}

} // namespace vestrel
