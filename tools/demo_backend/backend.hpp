// The demo backend: the configuration, feed and history endpoints a desktop
// client talks to, plus an admin side (/_admin/...) that tests and demos use
// to publish items, read back what the client sent, and inject faults.
#pragma once

#include "feed.hpp"
#include "updates.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace demo {

struct Options {
    std::string bind = "127.0.0.1";
    int port = 0;
    // Every zone served, each with its own channels; the first is the main one.
    std::vector<std::string> zones{"demo"};
    // Any of these is accepted as the Access-Token, in every zone.
    std::vector<std::string> tokens{"demo-token"};
    int channels = 2;
    std::string tlsCert;
    std::string tlsKey;
    bool closeEachConnection = false;
    // PEM file of the Ed25519 key update packages are signed with; empty: unsigned.
    std::string updateKeyFile;
    // The version the update feed offers from the start; none: an empty feed.
    std::optional<std::string> updateVersion;
};

class Backend {
public:
    explicit Backend(Options options);

    // Registers every route on the server. Call once, before listening.
    void install(httplib::Server& server);

    // The port actually bound (differs from the option when it was 0).
    void setPort(int port);

    // Ends pending fault delays so that the server can stop promptly.
    void shutdown();

private:
    using Json = nlohmann::ordered_json;

    struct Upload {
        std::string query;
        std::string body;
        // The device, guid and action of the record, empty when the body
        // does not name all three.
        std::string record;
    };

    struct Fault {
        std::string pathPrefix;
        std::optional<int> status; // absent: answer normally after the delay
        int delayMs = 0;
        std::string body;
        bool close = false;
        long long shortBy = 0; // the answer declares this many bytes more than it sends
        std::string location;  // sent as the Location header when not empty
        // More than 0: after `body`, this many blank bytes every dripMs
        // milliseconds, without end, until the client hangs up.
        long long dripBytes = 0;
        int dripMs = 0;
        long long remaining = 1; // negative: until reset
        // Only requests carrying this header are faulted; empty: every request.
        std::string withHeader;
        // Set on the answer, normal or not, in place of the headers of these names.
        std::vector<std::pair<std::string, std::string>> headers;
    };

    // What a fault did to a request: answered it (or dropped it), and how many
    // bytes the answer, whoever writes it, must fall short of its declared length.
    struct Interception {
        bool answered = false;
        long long shortBy = 0;
        // The request's entry in the request log, if it has one; its status
        // is filled in once the answer is known.
        std::optional<std::uint64_t> logged;
        bool dropped = false; // the connection was closed without an answer
        // The fault's headers, for the answer whoever writes it.
        std::vector<std::pair<std::string, std::string>> headers;
    };

    Interception intercept(const httplib::Request& req, httplib::Response& res);
    void recordStatus(const Interception& interception, const httplib::Response& res);
    void waitMs(int ms);

    void getConfig(const httplib::Request& req, httplib::Response& res);
    void getFeed(const httplib::Request& req, httplib::Response& res);
    void getItem(const httplib::Request& req, httplib::Response& res);
    void postHistory(const httplib::Request& req, httplib::Response& res);
    void getAppcast(const httplib::Request& req, httplib::Response& res);
    void getPackage(const httplib::Request& req, httplib::Response& res);

    void adminPublish(const httplib::Request& req, httplib::Response& res);
    void adminHistory(const httplib::Request& req, httplib::Response& res);
    void adminRequests(const httplib::Request& req, httplib::Response& res);
    void adminGetConfig(const httplib::Request& req, httplib::Response& res);
    void adminPutConfig(const httplib::Request& req, httplib::Response& res);
    void adminFault(const httplib::Request& req, httplib::Response& res);
    void adminClearFaults(const httplib::Request& req, httplib::Response& res);
    void adminReset(const httplib::Request& req, httplib::Response& res);
    void adminGetUpdate(const httplib::Request& req, httplib::Response& res);
    void adminUpdate(const httplib::Request& req, httplib::Response& res);

    std::string baseUrl(const httplib::Request& req) const;
    // The configuration of the zone at `zoneIndex` in the zone list.
    Json defaultConfig(const std::string& base, std::size_t zoneIndex) const;
    std::optional<std::size_t> zoneIndex(const std::string& zone) const;
    std::string servedConfigLocked(const std::string& base, std::size_t zoneIndex) const;
    // The name of a channel served, if `id` is one.
    std::optional<std::string> channelNameLocked(std::int64_t id) const;
    std::string defaultChannelName(std::size_t zoneIndex, int n) const;
    // Answers with the fault's body followed by blank bytes without end.
    void drip(const Fault& fault, httplib::Response& res);
    bool authorized(const httplib::Request& req, httplib::Response& res) const;

    const Options options_;
    int port_ = 0;
    UpdateFeed updates_;

    mutable std::mutex mutex_;
    std::condition_variable stopCv_;
    bool stopping_ = false;
    std::map<std::int64_t, std::deque<FeedItem>> items_; // newest first
    std::deque<Upload> uploads_;
    std::deque<Json> requests_;
    std::uint64_t firstRequestId_ = 0; // the id of requests_.front(); ids are consecutive
    // When each channel's feed last changed; channels not listed have not
    // changed since contentSince_ (the start, a reset or a new configuration).
    std::map<std::int64_t, std::chrono::system_clock::time_point> feedChanged_;
    std::chrono::system_clock::time_point contentSince_ = std::chrono::system_clock::now();
    std::vector<Fault> faults_;
    std::optional<std::string> configOverride_;
    std::map<std::int64_t, std::string> overrideChannels_;
    std::uint64_t guidCounter_ = 0; // survives reset so guids never repeat within a run
};

} // namespace demo
