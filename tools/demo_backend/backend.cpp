#include "backend.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace demo {

namespace {

constexpr std::size_t kMaxItemsPerChannel = 200;
constexpr std::size_t kMaxRequests = 1000;
constexpr std::size_t kMaxUploads = 1000;

const std::string kJson = "application/json";

std::string dump(const nlohmann::ordered_json& json) {
    // Request data is untrusted and may hold invalid UTF-8; never throw on it.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void answerError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(dump({{"error", message}}), kJson);
}

std::string rawPath(const httplib::Request& req) {
    const std::string& target = req.target.empty() ? req.path : req.target;
    return target.substr(0, target.find('?'));
}

std::string rawQuery(const httplib::Request& req) {
    const auto mark = req.target.find('?');
    return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

bool isAdminPath(const std::string& path) {
    return path == "/_admin" || path.starts_with("/_admin/");
}

// The server library adds the connection's addresses to the request headers.
bool isConnectionPseudoHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

bool peerMatches(int fd, const httplib::Request& req) {
    sockaddr_storage local{};
    socklen_t localLen = sizeof local;
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
        return false;
    }
    char localPort[NI_MAXSERV];
    char peerHost[NI_MAXHOST];
    char peerPort[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&local), localLen, nullptr, 0, localPort,
                    sizeof localPort, NI_NUMERICSERV) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&peer), peerLen, peerHost, sizeof peerHost,
                    peerPort, sizeof peerPort, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return false;
    }
    return std::to_string(req.local_port) == localPort && req.remote_addr == peerHost &&
           std::to_string(req.remote_port) == peerPort;
}

// The server library offers no way to leave a request unanswered, so the
// connection's socket is found and shut down underneath it: the answer it then
// tries to write goes nowhere and the client sees the connection end without a
// reply. For TLS the socket is known; for plain HTTP it is looked up by its
// addresses among this process's descriptors.
void dropConnection(const httplib::Request& req) {
    int fd = -1;
    if (req.ssl != nullptr) {
        fd = SSL_get_fd(req.ssl);
    } else {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            const std::string name = entry.path().filename().string();
            int candidate = -1;
            const auto [end, err] =
                std::from_chars(name.data(), name.data() + name.size(), candidate);
            if (err == std::errc() && end == name.data() + name.size() &&
                peerMatches(candidate, req)) {
                fd = candidate;
                break;
            }
        }
    }
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

// Sends the answer's body under a Content-Length `missing` bytes larger, then
// ends the connection: the client gets a status line, headers and a body that
// stops short.
void cutShort(httplib::Response& res, long long missing) {
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    const std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    res.set_content_provider(
        body->size() + static_cast<std::size_t>(missing), type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                return false; // the library closes the connection
            }
            return sink.write(body->data() + offset, std::min(length, body->size() - offset));
        });
}

std::optional<std::int64_t> parseId(const std::string& text) {
    std::int64_t id = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (err != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return id;
}

bool hostHeaderUsable(const std::string& host) {
    if (host.empty()) {
        return false;
    }
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' ||
                        c == ']';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Replaces the answer's headers of these names by the values given.
void setHeaders(httplib::Response& res,
                const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        res.headers.erase(name);
    }
    for (const auto& [name, value] : headers) {
        res.set_header(name, value);
    }
}

// Reads an optional string member; throws for a present member of another type.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw std::invalid_argument(std::string(key) + " must be a string");
    }
    return it->get<std::string>();
}

template <typename T>
std::optional<T> optionalInteger(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_number_integer()) {
        throw std::invalid_argument(std::string(key) + " must be an integer");
    }
    return it->get<T>();
}

} // namespace

namespace {

std::string readKeyFile(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the update key " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

Backend::Backend(Options options)
    : options_(std::move(options))
    , updates_(readKeyFile(options_.updateKeyFile), options_.updateVersion) {}

void Backend::setPort(int port) {
    std::lock_guard lock(mutex_);
    port_ = port;
}

void Backend::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
}

void Backend::install(httplib::Server& server) {
    using Member = void (Backend::*)(const httplib::Request&, httplib::Response&);
    auto wrap = [this](Member member) {
        return [this, member](const httplib::Request& req, httplib::Response& res) {
            const Interception interception = intercept(req, res);
            if (!interception.answered) {
                (this->*member)(req, res);
            }
            if (interception.shortBy > 0) {
                cutShort(res, interception.shortBy);
            }
            setHeaders(res, interception.headers);
            recordStatus(interception, res);
        };
    };
    auto notFound = [this](const httplib::Request& req, httplib::Response& res) {
        const Interception interception = intercept(req, res);
        if (!interception.answered) {
            answerError(res, 404, "not found");
        }
        if (interception.shortBy > 0) {
            cutShort(res, interception.shortBy);
        }
        setHeaders(res, interception.headers);
        recordStatus(interception, res);
    };

    server.Post("/_admin/publish", wrap(&Backend::adminPublish));
    server.Get("/_admin/history", wrap(&Backend::adminHistory));
    server.Get("/_admin/requests", wrap(&Backend::adminRequests));
    server.Get("/_admin/config", wrap(&Backend::adminGetConfig));
    server.Put("/_admin/config", wrap(&Backend::adminPutConfig));
    server.Post("/_admin/fault", wrap(&Backend::adminFault));
    server.Delete("/_admin/fault", wrap(&Backend::adminClearFaults));
    server.Get("/_admin/update", wrap(&Backend::adminGetUpdate));
    server.Post("/_admin/update", wrap(&Backend::adminUpdate));
    // A proxy auto-configuration script at /proxy.pac whose FindProxyForURL
    // answers what PUT /_admin/pac set (for instance "PROXY 127.0.0.1:3128;
    // DIRECT"); "DIRECT" until then.
    auto pacAnswer = std::make_shared<std::pair<std::mutex, std::string>>();
    pacAnswer->second = "DIRECT";
    server.Put("/_admin/pac", [pacAnswer](const httplib::Request& req, httplib::Response& res) {
        if (req.body.find_first_of("\"\\\r\n") != std::string::npos) {
            answerError(res, 400, "the answer must be one line without quotes");
            return;
        }
        std::lock_guard lock(pacAnswer->first);
        pacAnswer->second = req.body;
        res.status = 204;
    });
    server.Get("/proxy.pac", [pacAnswer](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(pacAnswer->first);
        res.set_content("function FindProxyForURL(url, host) {\n    return \"" + pacAnswer->second +
                            "\";\n}\n",
                        "application/x-ns-proxy-autoconfig");
    });
    // Takes no body, so it is also served for a POST without Content-Length,
    // which the library otherwise rejects before any handler runs.
    server.Post("/_admin/reset", [this](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader&) { adminReset(req, res); });

    server.Get(R"(/feeds/([^/]+)\.xml)", wrap(&Backend::getFeed));
    server.Get(R"(/items/(.+))", wrap(&Backend::getItem));
    server.Get(R"(/([^/]+)/config/?)", wrap(&Backend::getConfig));
    server.Post(R"(/([^/]+)/notif-history/?)", wrap(&Backend::postHistory));
    server.Get("/app_update/appcast.xml", wrap(&Backend::getAppcast));
    server.Get(R"(/app_update/packages/([^/]+))", wrap(&Backend::getPackage));

    // Everything else is still recorded and can be faulted.
    server.Get(".*", notFound);
    server.Post(".*", notFound);
    server.Put(".*", notFound);
    server.Patch(".*", notFound);
    server.Delete(".*", notFound);
    server.Options(".*", notFound);
}

// Records a client request and applies the first matching fault.
Backend::Interception Backend::intercept(const httplib::Request& req, httplib::Response& res) {
    const std::string path = rawPath(req);
    if (isAdminPath(path)) {
        return {};
    }
    std::optional<Fault> fault;
    std::uint64_t logged = 0;
    {
        Json headers = Json::object();
        for (const auto& [name, value] : req.headers) {
            if (isConnectionPseudoHeader(name)) {
                continue;
            }
            if (headers.contains(name)) {
                headers[name] = headers[name].get<std::string>() + ", " + value;
            } else {
                headers[name] = value;
            }
        }
        std::lock_guard lock(mutex_);
        requests_.push_back({{"method", req.method},
                             {"path", path},
                             {"query", rawQuery(req)},
                             {"headers", headers},
                             {"status", nullptr}});
        logged = firstRequestId_ + requests_.size() - 1;
        while (requests_.size() > kMaxRequests) {
            requests_.pop_front();
            ++firstRequestId_;
        }
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (path.starts_with(it->pathPrefix) &&
                (it->withHeader.empty() || req.has_header(it->withHeader))) {
                fault = *it;
                if (it->remaining > 0 && --it->remaining == 0) {
                    faults_.erase(it);
                }
                break;
            }
        }
    }
    if (!fault) {
        return {false, 0, logged, false, {}};
    }
    waitMs(fault->delayMs);
    if (fault->close) {
        dropConnection(req);
        res.status = 500;
        res.set_header("Connection", "close");
        return {true, 0, logged, true, {}};
    }
    if (fault->dripBytes > 0) {
        drip(*fault, res);
        return {true, 0, logged, false, fault->headers};
    }
    if (!fault->status) {
        return {false, fault->shortBy, logged, false, fault->headers};
    }
    res.status = *fault->status;
    if (!fault->location.empty()) {
        res.set_header("Location", fault->location);
    }
    const bool isJson = nlohmann::json::accept(fault->body);
    res.set_content(fault->body, isJson ? kJson : "text/plain");
    return {true, fault->shortBy, logged, false, fault->headers};
}

// The status goes into the request's log entry, unless the entry has left the
// log meanwhile; a connection closed without an answer keeps null.
void Backend::recordStatus(const Interception& interception, const httplib::Response& res) {
    if (!interception.logged || interception.dropped) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (*interception.logged < firstRequestId_) {
        return;
    }
    const std::uint64_t index = *interception.logged - firstRequestId_;
    if (index < requests_.size()) {
        // The server library makes a status left unset 200.
        requests_[index]["status"] = res.status == -1 ? 200 : res.status;
    }
}

void Backend::drip(const Fault& fault, httplib::Response& res) {
    res.status = fault.status.value_or(200);
    auto prefix = std::make_shared<std::string>(fault.body);
    auto blanks = std::make_shared<std::string>(static_cast<std::size_t>(fault.dripBytes), ' ');
    const int pause = fault.dripMs;
    // A type the server library does not compress: the client gets the bytes
    // as they are made.
    res.set_chunked_content_provider(
        "application/octet-stream",
        [this, prefix, blanks, pause](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0 && !prefix->empty() && !sink.write(prefix->data(), prefix->size())) {
                return false;
            }
            waitMs(pause);
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return false;
                }
            }
            // A client that hung up ends the answer.
            return sink.write(blanks->data(), blanks->size());
        });
}

void Backend::waitMs(int ms) {
    if (ms <= 0) {
        return;
    }
    std::unique_lock lock(mutex_);
    stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

std::string Backend::baseUrl(const httplib::Request& req) const {
    const std::string scheme = options_.tlsCert.empty() ? "http" : "https";
    // The client checks that config_url contains the server URL it used, so
    // prefer the host it addressed over the one this server is bound to.
    const std::string host = req.get_header_value("Host");
    if (hostHeaderUsable(host)) {
        return scheme + "://" + host;
    }
    std::string address = options_.bind;
    if (address == "0.0.0.0" || address == "::" || address.empty()) {
        address = "127.0.0.1";
    } else if (address.find(':') != std::string::npos) {
        address = "[" + address + "]";
    }
    std::lock_guard lock(mutex_);
    return scheme + "://" + address + ":" + std::to_string(port_);
}

std::optional<std::size_t> Backend::zoneIndex(const std::string& zone) const {
    const auto it = std::find(options_.zones.begin(), options_.zones.end(), zone);
    if (it == options_.zones.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - options_.zones.begin());
}

std::string Backend::defaultChannelName(std::size_t zoneIndex, int n) const {
    const std::string suffix =
        zoneIndex == 0 ? std::string() : " (" + options_.zones.at(zoneIndex) + ")";
    if (n == 2) {
        return "Emergency" + suffix;
    }
    return (n == 1 ? "Everyday alerts" : "Channel " + std::to_string(n)) + suffix;
}

// Channels of the first zone are numbered from 1; those of the zone at index k
// from k * 1000 + 1, so no two zones share a channel (at most 1000 channels each
// when there are several zones).
Backend::Json Backend::defaultConfig(const std::string& base, std::size_t zoneIndex) const {
    const std::string& zone = options_.zones.at(zoneIndex);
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
    for (int n = 1; n <= options_.channels; ++n) {
        const std::int64_t id = firstId + n;
        const std::string name = defaultChannelName(zoneIndex, n);
        Json window = windowConfig("chime", name);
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

std::string Backend::servedConfigLocked(const std::string& base, std::size_t zoneIndex) const {
    return configOverride_ ? *configOverride_ : dump(defaultConfig(base, zoneIndex));
}

std::optional<std::string> Backend::channelNameLocked(std::int64_t id) const {
    if (configOverride_) {
        const auto it = overrideChannels_.find(id);
        return it == overrideChannels_.end() ? std::nullopt : std::optional(it->second);
    }
    if (id < 1) {
        return std::nullopt;
    }
    // One zone may have more than 1000 channels, numbered on from 1.
    const bool oneZone = options_.zones.size() == 1;
    const auto zone = oneZone ? std::size_t{0} : static_cast<std::size_t>((id - 1) / 1000);
    const auto n = oneZone ? id : (id - 1) % 1000 + 1;
    if (zone >= options_.zones.size() || n > options_.channels) {
        return std::nullopt;
    }
    return defaultChannelName(zone, static_cast<int>(n));
}

bool Backend::authorized(const httplib::Request& req, httplib::Response& res) const {
    if (!zoneIndex(req.matches[1])) {
        answerError(res, 404, "unknown zone");
        return false;
    }
    const std::vector<std::string>& tokens = options_.tokens;
    if (!req.has_header("Access-Token") ||
        std::find(tokens.begin(), tokens.end(), req.get_header_value("Access-Token")) ==
            tokens.end()) {
        answerError(res, 401, "invalid access token");
        return false;
    }
    return true;
}

void Backend::getConfig(const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) {
        return;
    }
    const std::string base = baseUrl(req);
    const std::size_t zone = *zoneIndex(req.matches[1]);
    std::lock_guard lock(mutex_);
    res.set_content(servedConfigLocked(base, zone), kJson);
}

void Backend::getFeed(const httplib::Request& req, httplib::Response& res) {
    const auto id = parseId(req.matches[1]);
    const std::string base = baseUrl(req);
    std::string name;
    std::vector<FeedItem> items;
    std::chrono::system_clock::time_point changed;
    {
        std::lock_guard lock(mutex_);
        const auto channel = id ? channelNameLocked(*id) : std::nullopt;
        if (!channel) {
            answerError(res, 404, "unknown channel");
            return;
        }
        name = *channel;
        if (const auto it = items_.find(*id); it != items_.end()) {
            items.assign(it->second.begin(), it->second.end());
        }
        const auto it = feedChanged_.find(*id);
        changed = it == feedChanged_.end() ? contentSince_ : it->second;
    }
    std::string body = renderRss(name, base + "/", "Alerts of " + name, items);
    // Validators for conditional requests. If-None-Match, when sent, decides
    // alone; If-Modified-Since compares whole seconds, as HTTP dates carry no more.
    const std::string tag = entityTag(body);
    res.set_header("ETag", tag);
    res.set_header("Last-Modified", httpDate(changed));
    bool unchanged = false;
    if (req.has_header("If-None-Match")) {
        unchanged = entityTagListMatches(req.get_header_value("If-None-Match"), tag);
    } else if (req.has_header("If-Modified-Since")) {
        const auto since = parseHttpDate(req.get_header_value("If-Modified-Since"));
        unchanged = since && std::chrono::floor<std::chrono::seconds>(changed) <= *since;
    }
    if (unchanged) {
        res.status = 304;
        return;
    }
    res.set_content(std::move(body), "application/rss+xml; charset=utf-8");
}

void Backend::getItem(const httplib::Request& req, httplib::Response& res) {
    const std::string guid = req.matches[1];
    std::lock_guard lock(mutex_);
    for (const auto& [channel, items] : items_) {
        for (const FeedItem& item : items) {
            if (item.guid == guid) {
                // The description is HTML meant to be shown as such.
                res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                                    xmlEscape(item.title) + "</title></head><body><h1>" +
                                    xmlEscape(item.title) + "</h1>\n" + item.description +
                                    "\n</body></html>\n",
                                "text/html; charset=utf-8");
                return;
            }
        }
    }
    answerError(res, 404, "unknown item");
}

namespace {

// The device, guid and action a history record names, or "" when it does not
// name all three.
std::string historyRecordKey(const std::string& body) {
    const auto record = nlohmann::json::parse(body, nullptr, false);
    if (!record.is_object()) {
        return {};
    }
    std::string key;
    for (const char* field : {"desktop_uuid", "rss_guid", "action"}) {
        const auto it = record.find(field);
        if (it == record.end() || !it->is_string()) {
            return {};
        }
        key += it->get<std::string>();
        key += '\n';
    }
    return key;
}

} // namespace

void Backend::postHistory(const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The same action on the same item from the same device is a client
        // sending again a record whose answer it never saw: taken (200), not
        // recorded twice.
        std::string record = historyRecordKey(req.body);
        if (!record.empty() && std::any_of(uploads_.begin(), uploads_.end(),
                                           [&](const Upload& u) { return u.record == record; })) {
            res.status = 200;
            return;
        }
        uploads_.push_back({rawQuery(req), req.body, std::move(record)});
        while (uploads_.size() > kMaxUploads) {
            uploads_.pop_front();
        }
    }
    res.status = 201;
}

void Backend::adminPublish(const httplib::Request& req, httplib::Response& res) {
    FeedItem item;
    std::optional<std::string> guid;
    std::optional<std::string> pubDate;
    std::optional<std::string> link;
    try {
        const auto body = nlohmann::json::parse(req.body);
        if (!body.is_object()) {
            throw std::invalid_argument("the body must be a JSON object");
        }
        const auto channel = optionalInteger<std::int64_t>(body, "channel");
        const auto title = optionalString(body, "title");
        if (!channel || !title) {
            throw std::invalid_argument("channel and title are required");
        }
        item.channel = *channel;
        item.title = *title;
        item.description = optionalString(body, "description").value_or("");
        guid = optionalString(body, "guid");
        pubDate = optionalString(body, "pub_date");
        link = optionalString(body, "link");
    } catch (const std::exception& e) {
        answerError(res, 400, e.what());
        return;
    }

    const std::string base = baseUrl(req);
    const auto now = std::chrono::system_clock::now();
    {
        std::lock_guard lock(mutex_);
        if (!channelNameLocked(item.channel)) {
            answerError(res, 404, "unknown channel");
            return;
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        item.guid =
            guid.value_or("demo-" + std::to_string(++guidCounter_) + "-" + std::to_string(seconds));
        item.pubDate = pubDate.value_or(rfc822Date(now));
        item.link = link.value_or(base + "/items/" + item.guid);
        auto& items = items_[item.channel];
        items.push_front(item);
        feedChanged_[item.channel] = now;
        while (items.size() > kMaxItemsPerChannel) {
            items.pop_back();
        }
    }
    res.set_content(dump({{"channel", item.channel},
                          {"title", item.title},
                          {"description", item.description},
                          {"link", item.link},
                          {"guid", item.guid},
                          {"pub_date", item.pubDate}}),
                    kJson);
}

void Backend::adminHistory(const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    {
        std::lock_guard lock(mutex_);
        for (const Upload& upload : uploads_) {
            list.push_back({{"query", upload.query}, {"body", upload.body}});
        }
    }
    res.set_content(dump(list), kJson);
}

void Backend::adminRequests(const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    {
        std::lock_guard lock(mutex_);
        list.get_ref<Json::array_t&>().assign(requests_.begin(), requests_.end());
    }
    res.set_content(dump(list), kJson);
}

void Backend::adminGetConfig(const httplib::Request& req, httplib::Response& res) {
    const std::string base = baseUrl(req);
    std::size_t zone = 0;
    if (req.has_param("zone")) {
        const auto index = zoneIndex(req.get_param_value("zone"));
        if (!index) {
            answerError(res, 404, "unknown zone");
            return;
        }
        zone = *index;
    }
    std::lock_guard lock(mutex_);
    res.set_content(servedConfigLocked(base, zone), kJson);
}

void Backend::adminPutConfig(const httplib::Request& req, httplib::Response& res) {
    // Served byte for byte, so tests can hand the client odd but valid JSON
    // (a list, fractional numbers, extra keys).
    std::map<std::int64_t, std::string> channels;
    try {
        const auto config = nlohmann::json::parse(req.body);
        if (config.is_object() && config.contains("channels") && config["channels"].is_array()) {
            for (const auto& channel : config["channels"]) {
                if (!channel.is_object() || !channel.contains("id") ||
                    !channel["id"].is_number_integer()) {
                    continue;
                }
                const auto id = channel["id"].get<std::int64_t>();
                const auto name = channel.find("channel_name");
                channels[id] = name != channel.end() && name->is_string()
                                   ? name->get<std::string>()
                                   : "Channel " + std::to_string(id);
            }
        }
    } catch (const std::exception& e) {
        answerError(res, 400, e.what());
        return;
    }
    std::lock_guard lock(mutex_);
    configOverride_ = req.body;
    overrideChannels_ = std::move(channels);
    // Channel names, and so the feeds, may have changed.
    feedChanged_.clear();
    contentSince_ = std::chrono::system_clock::now();
    res.status = 204;
}

void Backend::adminFault(const httplib::Request& req, httplib::Response& res) {
    Fault fault;
    try {
        const auto body = nlohmann::json::parse(req.body);
        if (!body.is_object()) {
            throw std::invalid_argument("the body must be a JSON object");
        }
        fault.pathPrefix = optionalString(body, "path_prefix").value_or("");
        fault.status = optionalInteger<int>(body, "status");
        fault.delayMs = optionalInteger<int>(body, "delay_ms").value_or(0);
        fault.body = optionalString(body, "body").value_or("");
        fault.location = optionalString(body, "location").value_or("");
        fault.remaining = optionalInteger<long long>(body, "count").value_or(1);
        fault.shortBy = optionalInteger<long long>(body, "short_by").value_or(0);
        fault.dripBytes = optionalInteger<long long>(body, "drip_bytes").value_or(0);
        fault.dripMs = optionalInteger<int>(body, "drip_ms").value_or(0);
        fault.withHeader = optionalString(body, "with_header").value_or("");
        if (const auto headers = body.find("headers");
            headers != body.end() && !headers->is_null()) {
            if (!headers->is_object()) {
                throw std::invalid_argument("headers must be an object of strings");
            }
            for (const auto& [name, value] : headers->items()) {
                if (!value.is_string()) {
                    throw std::invalid_argument("headers must be an object of strings");
                }
                fault.headers.emplace_back(name, value.get<std::string>());
            }
        }
        if (const auto close = body.find("close"); close != body.end() && !close->is_null()) {
            if (!close->is_boolean()) {
                throw std::invalid_argument("close must be a boolean");
            }
            fault.close = close->get<bool>();
        }
        if (fault.status && (*fault.status < 100 || *fault.status > 599)) {
            throw std::invalid_argument("status must be within 100..599");
        }
        if (fault.delayMs < 0) {
            throw std::invalid_argument("delay_ms must not be negative");
        }
        if (fault.remaining == 0) {
            throw std::invalid_argument("count must not be 0");
        }
        if (fault.shortBy < 0 || fault.shortBy > (1LL << 30)) {
            throw std::invalid_argument("short_by must be within 0..2^30");
        }
        if (fault.close && fault.shortBy > 0) {
            throw std::invalid_argument("close and short_by exclude each other");
        }
        if (fault.dripBytes < 0 || fault.dripBytes > (1LL << 20)) {
            throw std::invalid_argument("drip_bytes must be within 0..2^20");
        }
        if (fault.dripMs < 0) {
            throw std::invalid_argument("drip_ms must not be negative");
        }
        if (fault.dripBytes > 0 && (fault.close || fault.shortBy > 0)) {
            throw std::invalid_argument("drip_bytes excludes close and short_by");
        }
    } catch (const std::exception& e) {
        answerError(res, 400, e.what());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        faults_.push_back(fault);
    }
    Json faultHeaders = Json::object();
    for (const auto& [name, value] : fault.headers) {
        faultHeaders[name] = value;
    }
    res.set_content(dump({{"path_prefix", fault.pathPrefix},
                          {"status", fault.status ? Json(*fault.status) : Json(nullptr)},
                          {"delay_ms", fault.delayMs},
                          {"body", fault.body},
                          {"close", fault.close},
                          {"short_by", fault.shortBy},
                          {"location", fault.location},
                          {"drip_bytes", fault.dripBytes},
                          {"drip_ms", fault.dripMs},
                          {"with_header", fault.withHeader},
                          {"headers", faultHeaders},
                          {"count", fault.remaining}}),
                    kJson);
}

void Backend::adminClearFaults(const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    faults_.clear();
    res.status = 204;
}

void Backend::adminReset(const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    items_.clear();
    uploads_.clear();
    firstRequestId_ += requests_.size();
    requests_.clear();
    feedChanged_.clear();
    contentSince_ = std::chrono::system_clock::now();
    faults_.clear();
    configOverride_.reset();
    overrideChannels_.clear();
    res.status = 204;
}

void Backend::getAppcast(const httplib::Request& req, httplib::Response& res) {
    res.set_content(updates_.appcast(baseUrl(req)), "application/rss+xml; charset=utf-8");
}

void Backend::getPackage(const httplib::Request& req, httplib::Response& res) {
    auto package = updates_.package(req.matches[1].str());
    if (!package) {
        answerError(res, 404, "no such package");
        return;
    }
    if (!package->chunked) {
        res.set_content(std::move(package->content), "text/plain; charset=utf-8");
        return;
    }
    // Without Content-Length: the client learns the length only at the end.
    auto content = std::make_shared<std::string>(std::move(package->content));
    res.set_chunked_content_provider(
        "application/octet-stream", [content](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= content->size()) {
                sink.done();
                return true;
            }
            const std::size_t piece = std::min<std::size_t>(64 * 1024, content->size() - offset);
            return sink.write(content->data() + offset, piece);
        });
}

void Backend::adminGetUpdate(const httplib::Request&, httplib::Response& res) {
    res.set_content(dump(updates_.state()), kJson);
}

void Backend::adminUpdate(const httplib::Request& req, httplib::Response& res) {
    try {
        res.set_content(dump(updates_.configure(nlohmann::json::parse(req.body))), kJson);
    } catch (const std::exception& e) {
        answerError(res, 400, e.what());
    }
}

} // namespace demo
