/*
 * Holds the demo backend's mutable state behind one mutex: the configuration served, the items
 * published to each channel, when each feed changed, and the uploaded history records. The
 * configuration is either generated per zone or an override set from the admin side. Channel ids
 * resolve to names through the override's channel map, or else through the default numbering of
 * zones and channels, and feed and publish accept only ids that resolve. Item lists keep the
 * newest kMaxItemsPerChannel per channel and uploads the newest kMaxUploads. baseUrl builds links
 * from the request's Host header when that looks like a host, else from the bind address and the
 * port given to setPort.
 */
#include "content.h"

#include "http_text.h"

#include <algorithm>
#include <utility>

namespace demo {

namespace {

// Only letters, digits and the characters of host names, IPv4, bracketed IPv6 and ports pass, so a
// Host holding a space or a slash falls back to the bound address.
bool hostHeaderUsable(const std::string& host) {
    if (host.empty())
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

// The device, guid and action a history record names, or "" when it does not
// name all three.
std::string historyRecordKey(const std::string& body) {
    // Parses without exceptions. A body that is not JSON gives a discarded value, which is not an
    // object, so the key is "" and the upload is kept without a duplicate check.
    const auto record = nlohmann::json::parse(body, nullptr, false);
    if (!record.is_object())
        return {};
    std::string key;
    for (const char* field : {"desktop_uuid", "rss_guid", "action"}) {
        const auto it = record.find(field);
        if (it == record.end() || !it->is_string())
            return {};
        // Each field ends with a newline, so {"desktop_uuid":"d","rss_guid":"g","action":"a"}
        // gives "d\ng\na\n".
        key += it->get<std::string>();
        key += '\n';
    }
    return key;
}

} // namespace

Content::Content(const Options& options)
    : m_options(options) {}

void Content::setPort(int port) {
    m_port = port;
}

std::string Content::baseUrl(const httplib::Request& req) const {
    // The scheme depends only on whether a TLS certificate was configured.
    const std::string scheme = m_options.tlsCert.empty() ? "http" : "https";
    // The client checks that config_url contains the server URL it used, so
    // prefer the host it addressed over the one this server is bound to.
    const std::string host = req.get_header_value("Host");
    if (hostHeaderUsable(host))
        return scheme + "://" + host;
    std::string address = m_options.bind;
    if (address == "0.0.0.0" || address == "::" || address.empty())
        address = "127.0.0.1";
    else if (address.find(':') != std::string::npos)
        address = "[" + address + "]";
    // m_port is atomic, so it is read here without the mutex; it reads 0 until setPort is called.
    return scheme + "://" + address + ":" + std::to_string(m_port.load());
}

std::optional<std::size_t> Content::zoneIndex(const std::string& zone) const {
    const auto it = std::find(m_options.zones.begin(), m_options.zones.end(), zone);
    if (it == m_options.zones.end())
        return std::nullopt;
    // The index is the zone's position in the options list, taking the first match if a zone is
    // listed twice.
    return static_cast<std::size_t>(it - m_options.zones.begin());
}

bool Content::authorized(const httplib::Request& req, httplib::Response& res) const {
    // The zone is checked before the token, so an unknown zone answers 404 even when the token is
    // also bad.
    if (!zoneIndex(req.matches[1])) {
        answerError(res, 404, "unknown zone");
        return false;
    }
    const std::vector<std::string>& tokens = m_options.tokens;
    if (!req.has_header("Access-Token") ||
        std::find(tokens.begin(), tokens.end(), req.get_header_value("Access-Token")) ==
            tokens.end()) {
        answerError(res, 401, "invalid access token");
        return false;
    }
    return true;
}

std::string Content::servedConfig(const std::string& base, std::size_t zoneIndex) const {
    std::lock_guard lock(m_mutex);
    // An override is served alike for every zone. Otherwise the default configuration is built
    // afresh on each call, with links under `base`.
    return m_configOverride ? *m_configOverride : dump(defaultConfig(base, zoneIndex));
}

void Content::overrideConfig(std::string body, std::map<std::int64_t, std::string> channels) {
    std::lock_guard lock(m_mutex);
    m_configOverride = std::move(body);
    m_overrideChannels = std::move(channels);
    // Channel names, and so the feeds, may have changed.
    m_feedChanged.clear();
    // Every channel without a later publish now reports this moment as its change time, so an
    // If-Modified-Since from before the override no longer gives 304.
    m_contentSince = std::chrono::system_clock::now();
}

std::optional<Content::Feed> Content::feed(std::int64_t id) const {
    std::lock_guard lock(m_mutex);
    const auto name = channelNameLocked(id);
    if (!name)
        return std::nullopt;
    // A channel with nothing published gets an empty item list and m_contentSince as its change
    // time.
    Feed feed{*name, {}, m_contentSince};
    if (const auto it = m_items.find(id); it != m_items.end())
        feed.items.assign(it->second.begin(), it->second.end());
    if (const auto it = m_feedChanged.find(id); it != m_feedChanged.end())
        feed.changed = it->second;
    return feed;
}

std::optional<FeedItem> Content::item(const std::string& guid) const {
    std::lock_guard lock(m_mutex);
    // Scans every channel; the first item with a matching guid wins, so a guid given to publish
    // twice finds the copy that comes first in channel-id order.
    for (const auto& [channel, items] : m_items) {
        for (const FeedItem& item : items) {
            if (item.guid == guid)
                return item;
        }
    }
    return std::nullopt;
}

std::optional<FeedItem> Content::publish(FeedItem item, std::optional<std::string> guid,
                                         std::optional<std::string> pubDate,
                                         std::optional<std::string> link, const std::string& base) {
    // now is taken once, before the lock, so the made-up guid, the date and the feed's change time
    // all carry the same instant.
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(m_mutex);
    if (!channelNameLocked(item.channel))
        return std::nullopt;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    item.guid =
        guid.value_or("demo-" + std::to_string(++m_guidCounter) + "-" + std::to_string(seconds));
    item.pubDate = pubDate.value_or(rfc822Date(now));
    // The default link points at this server's /items/ route, which getItem serves by guid.
    item.link = link.value_or(base + "/items/" + item.guid);
    auto& items = m_items[item.channel];
    // Pushing at the front keeps the deque newest first, so trimming from the back drops the
    // oldest items beyond kMaxItemsPerChannel.
    items.push_front(item);
    m_feedChanged[item.channel] = now;
    while (items.size() > kMaxItemsPerChannel)
        items.pop_back();
    return item;
}

bool Content::keepUpload(const std::string& query, const std::string& body) {
    // The key is built before the lock is taken, since it needs only the body.
    std::string record = historyRecordKey(body);
    std::lock_guard lock(m_mutex);
    // Records without a full key are never treated as duplicates. The scan covers only the uploads
    // still kept, so a record already trimmed away by kMaxUploads is kept again.
    if (!record.empty() && std::any_of(m_uploads.begin(), m_uploads.end(),
                                       [&](const Upload& u) { return u.record == record; }))
        return false;
    m_uploads.push_back({query, body, std::move(record)});
    while (m_uploads.size() > kMaxUploads)
        m_uploads.pop_front();
    return true;
}

std::vector<Content::Upload> Content::uploads() const {
    std::lock_guard lock(m_mutex);
    return {m_uploads.begin(), m_uploads.end()};
}

void Content::reset() {
    std::lock_guard lock(m_mutex);
    m_items.clear();
    m_uploads.clear();
    m_feedChanged.clear();
    // Every feed reports the reset moment as its change time until something is published to it.
    m_contentSince = std::chrono::system_clock::now();
    m_configOverride.reset();
    m_overrideChannels.clear();
}

std::string Content::defaultChannelName(std::size_t zoneIndex, int n) const {
    const std::string suffix =
        zoneIndex == 0 ? std::string() : " (" + m_options.zones.at(zoneIndex) + ")";
    if (n == 2)
        return "Emergency" + suffix;
    return (n == 1 ? "Everyday alerts" : "Channel " + std::to_string(n)) + suffix;
}

// Channels of the first zone are numbered from 1; those of the zone at index k
// from k * 1000 + 1, so no two zones share a channel (at most 1000 channels each
// when there are several zones).
Content::Json Content::defaultConfig(const std::string& base, std::size_t zoneIndex) const {
    const std::string& zone = m_options.zones.at(zoneIndex);
    const std::int64_t firstId = static_cast<std::int64_t>(zoneIndex) * 1000;
    auto windowConfig = [](const char* audio, const std::string& title) {
        return Json{{"audio", audio},
                    {"title", title},
                    {"full_screen", false},
                    {"window_width", 800},
                    {"window_height", 540},
                    {"auto_close", true},
                    {"auto_close_interval", 60},
                    {"countdown", true},
                    {"can_user_close", true},
                    {"window_position", "bottom_right"},
                    {"marquee", false},
                    {"dynamic_window_width", nullptr},
                    {"dynamic_window_height", nullptr}};
    };
    Json channels = Json::array();
    for (int n = 1; n <= m_options.channels; ++n) {
        // For example, zone index 2 and n 3 give id 2003.
        const std::int64_t id = firstId + n;
        const std::string name = defaultChannelName(zoneIndex, n);
        Json window = windowConfig("chime", name);
        // Channel 2 replaces the chime window with a siren window that does not close by itself
        // and sizes itself dynamically.
        if (n == 2) {
            window = Json{{"audio", "siren"},
                          {"title", name},
                          {"full_screen", false},
                          {"window_width", nullptr},
                          {"window_height", nullptr},
                          {"auto_close", false},
                          {"auto_close_interval", 0},
                          {"countdown", false},
                          {"can_user_close", true},
                          {"window_position", nullptr},
                          {"marquee", false},
                          {"dynamic_window_width", 100},
                          {"dynamic_window_height", 100}};
        }
        channels.push_back({{"id", id},
                            {"channel_name", name},
                            {"rss_url", base + "/feeds/" + std::to_string(id) + ".xml"},
                            {"rss_pull_interval", 10},
                            {"notification_window_config", window}});
    }
    return Json{{"zone_name", zoneIndex == 0 ? std::string("Demo zone") : "Demo zone " + zone},
                {"zone_code", zone},
                {"config_url", base + "/" + zone + "/config/"},
                {"config_retrieval_interval", 3600},
                {"timezone", "UTC"},
                {"customer",
                 {{"active", true}, {"customer_code", "DEMO"}, {"customer_name", "Demo Customer"}}},
                {"channels", channels},
                {"hide_quit", false}};
}

// Reads the override state and the options; every caller shown holds m_mutex while calling it.
std::optional<std::string> Content::channelNameLocked(std::int64_t id) const {
    // Under an override, only the ids in its channel map exist, and the default numbering no
    // longer applies.
    if (m_configOverride) {
        const auto it = m_overrideChannels.find(id);
        return it == m_overrideChannels.end() ? std::nullopt : std::optional(it->second);
    }
    if (id < 1)
        return std::nullopt;
    // One zone may have more than 1000 channels, numbered on from 1.
    const bool oneZone = m_options.zones.size() == 1;
    // Inverts defaultConfig's numbering. With several zones, id 2003 gives zone 2002 / 1000 = 2
    // and n 2002 % 1000 + 1 = 3. With one zone, id 1500 is channel 1500 of zone 0.
    const auto zone = oneZone ? std::size_t{0} : static_cast<std::size_t>((id - 1) / 1000);
    const auto n = oneZone ? id : (id - 1) % 1000 + 1;
    // Ids beyond the configured zones or channel count get no name, so their feed answers 404 and
    // publish refuses them.
    if (zone >= m_options.zones.size() || n > m_options.channels)
        return std::nullopt;
    return defaultChannelName(zone, static_cast<int>(n));
}

} // namespace demo
