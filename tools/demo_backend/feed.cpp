#include "feed.hpp"

#include <array>
#include <cstdio>
#include <ctime>

namespace demo {

std::string xmlEscape(std::string_view text) {
    std::string out;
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
            if (static_cast<unsigned char>(c) >= 0x20) {
                out += c;
            }
            break;
        }
    }
    return out;
}

std::string rfc822Date(std::chrono::system_clock::time_point when) {
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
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
        xml += "    <guid isPermaLink=\"false\">" + xmlEscape(item.guid) + "</guid>\n";
        element("    ", "pubDate", item.pubDate);
        xml += "  </item>\n";
    }
    xml += "</channel>\n</rss>\n";
    return xml;
}

} // namespace demo
