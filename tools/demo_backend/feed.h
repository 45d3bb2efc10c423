// RSS 2.0 rendering for the demo backend's channel feeds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

struct FeedItem {
    std::int64_t channel = 0;
    std::string title;
    std::string description; // HTML, escaped when written into the feed
    std::string link;
    std::string guid;
    std::string pubDate; // RFC 822 text, written as given
};

// Escapes text for element content and attribute values, and drops the code
// points XML 1.0 does not allow at all (C0 controls other than tab, LF, CR).
std::string xmlEscape(std::string_view text);

// "Tue, 04 Mar 2025 09:15:00 +0000": English names, UTC, independent of the locale.
std::string rfc822Date(std::chrono::system_clock::time_point when);

// "Tue, 04 Mar 2025 09:15:00 GMT": the HTTP date of `when`, to the second.
std::string httpDate(std::chrono::system_clock::time_point when);

// Reads an HTTP date in the form httpDate writes; nothing for any other text.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text);

// A strong entity tag for a body: its 64-bit FNV-1a hash in hex, quoted.
std::string entityTag(std::string_view body);

// Whether an If-None-Match value (a list of tags, or "*") names `tag`; weak
// and strong tags compare alike, as they do for a GET.
bool entityTagListMatches(std::string_view list, std::string_view tag);

// A complete RSS 2.0 document; items are written in the order given.
std::string renderRss(std::string_view title, std::string_view link, std::string_view description,
                      const std::vector<FeedItem>& items);

} // namespace demo
