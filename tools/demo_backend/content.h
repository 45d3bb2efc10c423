// What the demo backend serves and what it was sent.
#pragma once

#include "feed.h"
#include "options.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace demo {

// The configuration of each zone (or the one the admin side set), the items
// published to each channel's feed and the history records uploaded. Safe to
// use from every worker.
class Content {
public:
    struct Upload {
        std::string query;
        std::string body;
        // The device, guid and action of the record, empty when the body
        // does not name all three.
        std::string record;
    };
    struct Feed {
        std::string name;
        std::vector<FeedItem> items; // newest first
        // When the feed last changed.
        std::chrono::system_clock::time_point changed;
    };

    static constexpr std::size_t kMaxItemsPerChannel = 200;
    static constexpr std::size_t kMaxUploads = 1000;

    explicit Content(const Options& options);

    // The port actually bound (differs from the option when it was 0).
    void setPort(int port);
    // Scheme, host and port of the server as the request addressed it.
    std::string baseUrl(const httplib::Request& req) const;

    std::optional<std::size_t> zoneIndex(const std::string& zone) const;
    // Whether the zone the request names (its first path match) is served and
    // its Access-Token is accepted; answers 404 or 401 when not.
    bool authorized(const httplib::Request& req, httplib::Response& res) const;

    // The configuration of the zone at `zoneIndex`, with links under `base`.
    std::string servedConfig(const std::string& base, std::size_t zoneIndex) const;
    // Serves `body` byte for byte from now on, in every zone, with these channels.
    void overrideConfig(std::string body, std::map<std::int64_t, std::string> channels);

    // The feed of the channel `id`; none for a channel not served.
    std::optional<Feed> feed(std::int64_t id) const;
    std::optional<FeedItem> item(const std::string& guid) const;
    // Adds `item` at the head of its channel's feed, with the guid, date and
    // link given or else made up; none for a channel not served.
    std::optional<FeedItem> publish(FeedItem item, std::optional<std::string> guid,
                                    std::optional<std::string> pubDate,
                                    std::optional<std::string> link, const std::string& base);

    // Keeps an uploaded history record. A record naming the device, guid and
    // action of one kept is a client sending again a record whose answer it
    // never saw: not kept twice, and false.
    bool keepUpload(const std::string& query, const std::string& body);
    std::vector<Upload> uploads() const;

    // Back to the default configuration, without items or uploads.
    void reset();

private:
    using Json = nlohmann::ordered_json;

    Json defaultConfig(const std::string& base, std::size_t zoneIndex) const;
    std::string defaultChannelName(std::size_t zoneIndex, int n) const;
    std::optional<std::string> channelNameLocked(std::int64_t id) const;

    const Options& m_options;
    std::atomic<int> m_port = 0;

    mutable std::mutex m_mutex;
    std::map<std::int64_t, std::deque<FeedItem>> m_items; // newest first
    std::deque<Upload> m_uploads;
    // When each channel's feed last changed; channels not listed have not
    // changed since m_contentSince (the start, a reset or a new configuration).
    std::map<std::int64_t, std::chrono::system_clock::time_point> m_feedChanged;
    std::chrono::system_clock::time_point m_contentSince = std::chrono::system_clock::now();
    std::optional<std::string> m_configOverride;
    std::map<std::int64_t, std::string> m_overrideChannels;
    std::uint64_t m_guidCounter = 0; // survives reset so guids never repeat within a run
};

} // namespace demo
