#include "feeds/rss_feed_parser.h"

#include "feeds/zone_abbreviations.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

namespace vestrel {

namespace {

constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kRss1Namespace = "http://purl.org/rss/1.0/";

// Longest stretch of untrusted document text quoted in an error message.
constexpr qsizetype kQuoteLimit = 80;

enum class Dialect { Rss2, Rss1 };

// ---------------------------------------------------------------- dates

bool isXmlSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

QStringView trimXmlSpace(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isXmlSpace(text[begin]))
        ++begin;
    while (end > begin && isXmlSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QStringView lastPart(QStringView text) {
    return text.sliced(text.lastIndexOf(u' ') + 1);
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Reads a run of minDigits..maxDigits decimal digits at pos.
bool readNumber(QStringView text, qsizetype& pos, int minDigits, int maxDigits, int& value) {
    value = 0;
    int digits = 0;
    while (digits < maxDigits && pos < text.size() && isDigit(text[pos])) {
        value = value * 10 + (text[pos].unicode() - u'0');
        ++pos;
        ++digits;
    }
    return digits >= minDigits;
}

bool readLiteral(QStringView text, qsizetype& pos, QChar literal) {
    if (pos >= text.size() || text[pos] != literal)
        return false;
    ++pos;
    return true;
}

// Reads a three-letter English name and gives its index in names, or -1.
template <std::size_t N>
int readName(QStringView text, qsizetype& pos, const std::array<const char*, N>& names) {
    if (pos + 3 > text.size())
        return -1;
    const QStringView word = text.sliced(pos, 3);
    for (std::size_t i = 0; i < N; ++i) {
        if (word.compare(QLatin1StringView(names[i], 3), Qt::CaseInsensitive) == 0) {
            pos += 3;
            return int(i);
        }
    }
    return -1;
}

constexpr std::array<const char*, 7> kWeekdays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "+hh", "+hhmm" or "+hh:mm" (or "-"), as an ISO 8601 date-time carries it.
std::optional<std::chrono::minutes> readIsoOffset(QStringView text) {
    if (text.isEmpty() || (text[0] != u'+' && text[0] != u'-'))
        return std::nullopt;
    const bool negative = text[0] == u'-';
    qsizetype pos = 1;
    int hours = 0;
    int minutes = 0;
    if (!readNumber(text, pos, 2, 2, hours))
        return std::nullopt;
    if (pos < text.size()) {
        if (text[pos] == u':' && text.size() - pos == 3)
            ++pos;
        if (text.size() - pos != 2 || !readNumber(text, pos, 2, 2, minutes))
            return std::nullopt;
    }
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    const std::chrono::minutes offset{hours * 60 + minutes};
    return negative ? -offset : offset;
}

bool hasCapitalLetter(QStringView text) {
    for (QChar c : text) {
        if (c >= u'A' && c <= u'Z')
            return true;
    }
    return false;
}

// The offset that the zone part stands for: an abbreviation from the table, or
// the part itself, which must then be an ISO 8601 offset.
std::optional<std::chrono::minutes> zoneOffset(QStringView zonePart) {
    if (!hasCapitalLetter(zonePart))
        return readIsoOffset(zonePart);
    // Longer than any key, or not ASCII: cannot be in the table, and a part with
    // a capital letter is never an offset either.
    constexpr qsizetype kLongestKey = 5;
    if (zonePart.size() > kLongestKey)
        return std::nullopt;
    std::array<char, kLongestKey> key{};
    for (qsizetype i = 0; i < zonePart.size(); ++i) {
        if (zonePart[i].unicode() > 0x7f)
            return std::nullopt;
        key[std::size_t(i)] = char(zonePart[i].unicode());
    }
    const auto offset = zoneAbbreviationOffset(std::string_view(key.data(), zonePart.size()));
    if (!offset)
        return std::nullopt;
    std::array<char16_t, 8> wide{};
    if (offset->size() > wide.size())
        return std::nullopt;
    std::copy(offset->begin(), offset->end(), wide.begin());
    return readIsoOffset(QStringView(wide.data(), qsizetype(offset->size())));
}

// ---------------------------------------------------------------- XML

std::string_view localName(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// The namespace URI of an element, from the xmlns declarations in scope.
std::string_view namespaceOf(pugi::xml_node element) {
    const std::string_view name(element.name());
    const auto colon = name.find(':');
    std::string declaration = "xmlns";
    if (colon != std::string_view::npos)
        declaration.append(":").append(name.substr(0, colon));
    for (pugi::xml_node node = element; node.type() == pugi::node_element; node = node.parent()) {
        if (const pugi::xml_attribute attribute = node.attribute(declaration.c_str()))
            return attribute.value();
    }
    return {};
}

// RSS 2.0 elements have no namespace; RSS 1.0 ones are in the RSS 1.0 namespace,
// or in none when a feed forgot to declare it (never Dublin Core and the like).
bool isFeedElement(pugi::xml_node node, const char* name, Dialect dialect) {
    if (node.type() != pugi::node_element)
        return false;
    if (dialect == Dialect::Rss2)
        return std::strcmp(node.name(), name) == 0;
    if (localName(node.name()) != name)
        return false;
    const std::string_view ns = namespaceOf(node);
    return ns.empty() || ns == kRss1Namespace;
}

pugi::xml_node firstFeedChild(pugi::xml_node parent, const char* name, Dialect dialect) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (isFeedElement(child, name, dialect))
            return child;
    }
    return {};
}

bool isText(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// All text and CDATA below the element, in document order. Walks the tree
// without recursion, so deep nesting in a hostile feed cannot exhaust the stack.
QString innerText(pugi::xml_node element) {
    const pugi::xml_node first = element.first_child();
    if (!first)
        return QString();
    if (isText(first) && !first.next_sibling())
        return QString::fromUtf8(first.value());
    std::string text;
    pugi::xml_node node = first;
    while (node && node != element) {
        if (isText(node))
            text += node.value();
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != element && !node.next_sibling())
            node = node.parent();
        if (node != element)
            node = node.next_sibling();
    }
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<QString> optionalText(pugi::xml_node element) {
    if (!element)
        return std::nullopt;
    return innerText(element);
}

QString quoted(QStringView text) {
    if (text.size() <= kQuoteLimit)
        return QLatin1Char('"') + text.toString() + QLatin1Char('"');
    return QLatin1Char('"') + text.first(kQuoteLimit).toString() + QStringLiteral("\"...");
}

enum FieldIndex { Title, Description, Link, Guid, PubDate, FieldCount };
constexpr std::array<const char*, FieldCount> kFieldNames{"title", "description", "link", "guid",
                                                          "pubDate"};

RssFeedItem readItem(pugi::xml_node item, Dialect dialect, std::size_t number) {
    std::array<pugi::xml_node, FieldCount> fields{};
    for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        for (int i = 0; i < FieldCount; ++i) {
            if (!fields[i] && isFeedElement(child, kFieldNames[i], dialect)) {
                fields[i] = child;
                break;
            }
        }
    }
    RssFeedItem result;
    result.title = optionalText(fields[Title]);
    result.description = optionalText(fields[Description]);
    result.link = optionalText(fields[Link]);
    result.guid = optionalText(fields[Guid]);
    result.pubDateText = optionalText(fields[PubDate]);
    if (result.pubDateText) {
        result.zoneText = pubDateZoneText(*result.pubDateText);
        result.pubDate = parsePubDate(*result.pubDateText);
        if (!result.pubDate) {
            throw FeedParseError(
                QStringLiteral("Feed item %1 has a pubDate that cannot be read: %2")
                    .arg(number)
                    .arg(quoted(*result.pubDateText))
                    .toStdString());
        }
    }
    return result;
}

bool isRdfRoot(pugi::xml_node root) {
    return localName(root.name()) == "RDF" && namespaceOf(root) == kRdfNamespace;
}

RssFeed parseDocument(const QByteArray& document, pugi::xml_encoding encoding) {
    // Default flags decode entities and CDATA and normalise line ends; whitespace
    // is kept as written. A DOCTYPE is skipped, never followed. As a fragment,
    // text and elements beside the root stay in the tree, so that they can be
    // rejected below. pugixml is not a validating parser: it lets a few mistakes
    // pass (a bare '&' in text, a repeated attribute), which does no harm here.
    constexpr unsigned kFlags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment;
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed =
        xml.load_buffer(document.constData(), std::size_t(document.size()), kFlags, encoding);
    if (!parsed) {
        throw FeedParseError(QStringLiteral("Feed is not well-formed XML: %1 at offset %2")
                                 .arg(QString::fromUtf8(parsed.description()))
                                 .arg(parsed.offset)
                                 .toStdString());
    }
    pugi::xml_node root;
    for (pugi::xml_node node = xml.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) {
            if (root)
                throw FeedParseError("Feed is not well-formed XML: more than one root element");
            root = node;
        } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            if (!trimXmlSpace(QString::fromUtf8(node.value())).isEmpty())
                throw FeedParseError("Feed is not well-formed XML: text outside the root element");
        }
    }

    if (!root)
        throw FeedParseError("Feed is not well-formed XML: no root element");

    Dialect dialect;
    pugi::xml_node itemParent;
    pugi::xml_node channel;
    if (std::strcmp(root.name(), "rss") == 0) {
        dialect = Dialect::Rss2;
        channel = firstFeedChild(root, "channel", dialect);
        if (!channel)
            throw FeedParseError("Feed is not RSS: the <rss> element has no <channel>");
        itemParent = channel;
    } else if (isRdfRoot(root)) {
        dialect = Dialect::Rss1;
        channel = firstFeedChild(root, "channel", dialect);
        itemParent = root;
    } else {
        throw FeedParseError(
            QStringLiteral("Feed is not RSS: the root element is <%1>, not <rss> or <rdf:RDF>")
                .arg(QString::fromUtf8(root.name()).left(kQuoteLimit))
                .toStdString());
    }

    RssFeed feed;
    if (channel)
        feed.title = optionalText(firstFeedChild(channel, "title", dialect)).value_or(QString());
    for (pugi::xml_node node = itemParent.first_child(); node; node = node.next_sibling()) {
        if (isFeedElement(node, "item", dialect))
            feed.items.push_back(readItem(node, dialect, feed.items.size() + 1));
    }
    return feed;
}

} // namespace

QString pubDateZoneText(QStringView pubDateText) {
    const QStringView part = lastPart(trimXmlSpace(pubDateText));
    if (part == u"+0000")
        return QStringLiteral("UTC");
    return part.toString();
}

std::optional<Instant> parsePubDate(QStringView pubDateText) {
    const QStringView text = trimXmlSpace(pubDateText);
    const qsizetype lastBlank = text.lastIndexOf(u' ');
    if (lastBlank < 0)
        return std::nullopt;
    const auto offset = zoneOffset(text.sliced(lastBlank + 1));
    if (!offset)
        return std::nullopt;

    // "EEE, dd MMM yyyy HH:mm:ss", then the blank(s) before the zone part.
    QStringView stamp = text.first(lastBlank);
    while (!stamp.isEmpty() && stamp.back() == u' ')
        stamp.chop(1);
    qsizetype pos = 0;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    const bool matched = readName(stamp, pos, kWeekdays) >= 0 && readLiteral(stamp, pos, u',') &&
                         readLiteral(stamp, pos, u' ') && readNumber(stamp, pos, 1, 2, day) &&
                         readLiteral(stamp, pos, u' ') &&
                         (month = readName(stamp, pos, kMonths) + 1) > 0 &&
                         readLiteral(stamp, pos, u' ') && readNumber(stamp, pos, 4, 4, year) &&
                         readLiteral(stamp, pos, u' ') && readNumber(stamp, pos, 2, 2, hour) &&
                         readLiteral(stamp, pos, u':') && readNumber(stamp, pos, 2, 2, minute) &&
                         readLiteral(stamp, pos, u':') && readNumber(stamp, pos, 2, 2, second) &&
                         pos == stamp.size();
    if (!matched || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(unsigned(month)),
                                           std::chrono::day(unsigned(day))};
    if (!date.ok())
        return std::nullopt;

    // The fields are the wall clock at the offset; the instant is that minus the
    // offset. No local time is involved, so a daylight-saving gap of this machine
    // cannot move or reject the time.
    const auto wallClock = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                           std::chrono::minutes(minute) + std::chrono::seconds(second);
    return Instant{std::chrono::time_point_cast<Instant::Micros>(wallClock - *offset), true};
}

RssFeed parseRssFeed(const QByteArray& document) {
    return parseDocument(document, pugi::encoding_auto);
}

RssFeed parseRssFeedText(const QString& document) {
    return parseDocument(document.toUtf8(), pugi::encoding_utf8);
}

} // namespace vestrel
