/*
 * Text helpers for the feed and HTTP routes: XML escaping, RSS 2.0 rendering, RFC 822 and HTTP
 * dates, and entity tags with If-None-Match matching. renderRss passes every element value through
 * xmlEscape. httpDate and parseHttpDate share one fixed UTC format and the English day and month
 * tables below, so a date written by one reads back in the other to the second. entityTag makes
 * the quoted tag that entityTagListMatches later looks for in a client's list. No function keeps
 * state between calls.
 */
#include "feed.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace demo {

std::string xmlEscape(std::string_view text) {
    std::string out;
    // An eighth extra leaves room for a few five- or six-byte escapes without regrowing the
    // string.
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
        case '\n':
        case '\r':
            out += c;
            break;
        default:
            // Bytes from 0x80 up are kept as they are, so multi-byte UTF-8 sequences pass through
            // whole; only C0 controls other than tab, LF and CR are dropped.
            if (static_cast<unsigned char>(c) >= 0x20) {
                out += c;
            }
            break;
        }
    }
    return out;
}

namespace {

// Indexed directly by std::tm fields: tm_wday counts from 0 for Sunday and tm_mon from 0 for
// January.
constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view trimmed(std::string_view text) {
    // Only blanks and tabs count; text made of nothing else yields an empty view.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

std::string httpDate(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // gmtime_r breaks the time down in UTC whatever the process's time zone, so the "GMT" suffix
    // holds.
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
    // sscanf needs a NUL-terminated string, which a string_view need not be.
    const std::string copy(trimmed(text));
    char day[4] = {};
    char month[4] = {};
    char zone[4] = {};
    std::tm tm{};
    int consumed = 0;
    // %n is not counted in the return value, so all 8 conversions must succeed; comparing consumed
    // with the size rejects trailing text. For example "GMTX" fills zone with "GMT" but leaves one
    // byte unread, so it fails. The day name is read but never checked.
    if (std::sscanf(copy.c_str(), "%3[A-Za-z], %d %3s %d %d:%d:%d %3s%n", day, &tm.tm_mday, month,
                    &tm.tm_year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, zone, &consumed) != 8 ||
        static_cast<std::size_t>(consumed) != copy.size() || std::strcmp(zone, "GMT") != 0) {
        return std::nullopt;
    }
    // -1 marks "no month matched" for the range test below.
    tm.tm_mon = -1;
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
        if (std::strcmp(month, kMonths[m]) == 0) {
            tm.tm_mon = static_cast<int>(m);
        }
    }
    // Years before 1970 fall before the epoch; tm_sec up to 60 lets a leap second through.
    if (tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60 || tm.tm_year < 1970) {
        return std::nullopt;
    }
    // timegm reads the fields as UTC, matching the GMT zone required above.
    tm.tm_year -= 1900;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string entityTag(std::string_view body) {
    // The 64-bit FNV-1a offset basis; each byte is XORed in, then multiplied by the FNV prime.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    char buf[24];
    // 16 hex digits, two quotes and the NUL need 19 bytes, within the 24 given.
    std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return buf;
}

bool entityTagListMatches(std::string_view list, std::string_view tag) {
    // Trims blanks and drops a leading "W/", so a weak tag and a strong one with the same quoted
    // value compare equal.
    const auto opaque = [](std::string_view t) {
        t = trimmed(t);
        return t.starts_with("W/") ? t.substr(2) : t;
    };
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view candidate = opaque(list.substr(0, comma));
        // "*" matches any tag; an empty element, as between two commas, matches nothing.
        if (candidate == "*" || candidate == opaque(tag)) {
            return true;
        }
        // With no comma left the list becomes empty and the loop ends, so a trailing comma adds no
        // extra candidate.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

std::string rfc822Date(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    // Same layout as httpDate, but the zone is written as the numeric offset RSS dates use.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

std::string renderRss(std::string_view title, std::string_view link, std::string_view description,
                      const std::vector<FeedItem>& items) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n";
    auto element = [&xml](std::string_view indent, std::string_view name, std::string_view value) {
        xml += indent;
        xml += '<';
        xml += name;
        xml += '>';
        xml += xmlEscape(value);
        xml += "</";
        xml += name;
        xml += ">\n";
    };
    element("  ", "title", title);
    element("  ", "link", link);
    element("  ", "description", description);
    for (const FeedItem& item : items) {
        xml += "  <item>\n";
        element("    ", "title", item.title);
        element("    ", "description", item.description);
        element("    ", "link", item.link);
        // Written by hand rather than through element() because the tag carries an attribute; the
        // value is still escaped.
        xml += "    <guid isPermaLink=\"false\">" + xmlEscape(item.guid) + "</guid>\n";
        element("    ", "pubDate", item.pubDate);
        xml += "  </item>\n";
    }
    xml += "</channel>\n</rss>\n";
    return xml;
}

} // namespace demo
