/*
 * Serves the admin endpoints by binding each AdminRoutes member as an httplib handler that works
 * on the Content, RequestLog, FaultList and UpdateFeed it holds by reference. Handlers that read a
 * body parse it as JSON and turn any exception from parsing or checking into a 400 carrying the
 * message, and answer 204 when there is nothing to return. The PAC answer is the one piece of
 * state kept here, shared between putPac and getPac under its own mutex. install must run before
 * the server listens, and the referenced objects and this one must outlive the server.
 */
#include "admin_routes.h"

#include "http_text.h"

#include <map>
#include <stdexcept>
#include <utility>

namespace demo {

namespace {

using Json = nlohmann::ordered_json;

// Reads an optional string member; throws for a present member of another type.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    // A JSON null counts as absent, so a caller may send null for any optional member.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::invalid_argument(std::string(key) + " must be a string");
    return it->get<std::string>();
}

// Works like optionalString but for integers; a fractional number such as 1.5 is not an integer to
// nlohmann and is rejected.
std::optional<std::int64_t> optionalId(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer())
        throw std::invalid_argument(std::string(key) + " must be an integer");
    return it->get<std::int64_t>();
}

// The channels a configuration names, by id, for their feeds to be served.
std::map<std::int64_t, std::string> channelsOf(const nlohmann::json& config) {
    std::map<std::int64_t, std::string> channels;
    // Anything other than an object with a channels array yields an empty map rather than an
    // error, so putConfig still accepts a list or any other valid JSON.
    if (!config.is_object() || !config.contains("channels") || !config["channels"].is_array())
        return channels;
    for (const auto& channel : config["channels"]) {
        // Entries without an integer id are skipped; when an id repeats, the later entry's name
        // wins.
        if (!channel.is_object() || !channel.contains("id") || !channel["id"].is_number_integer())
            continue;
        const auto id = channel["id"].get<std::int64_t>();
        const auto name = channel.find("channel_name");
        // Example: {"id": 3} with no string channel_name is named "Channel 3".
        channels[id] = name != channel.end() && name->is_string() ? name->get<std::string>()
                                                                  : "Channel " + std::to_string(id);
    }
    return channels;
}

} // namespace

AdminRoutes::AdminRoutes(Content& content, RequestLog& requests, FaultList& faults,
                         UpdateFeed& updates)
    : m_content(content)
    , m_requests(requests)
    , m_faults(faults)
    , m_updates(updates) {}

void AdminRoutes::install(httplib::Server& server) {
    using Member = void (AdminRoutes::*)(const httplib::Request&, httplib::Response&);
    // Turns a member pointer into a handler capturing this, so every route reaches the shared
    // state through this object.
    auto route = [this](Member member) {
        return [this, member](const httplib::Request& req, httplib::Response& res) {
            (this->*member)(req, res);
        };
    };
    server.Post("/_admin/publish", route(&AdminRoutes::publish));
    server.Get("/_admin/history", route(&AdminRoutes::history));
    server.Get("/_admin/requests", route(&AdminRoutes::requests));
    server.Get("/_admin/config", route(&AdminRoutes::getConfig));
    server.Put("/_admin/config", route(&AdminRoutes::putConfig));
    server.Post("/_admin/fault", route(&AdminRoutes::addFault));
    server.Delete("/_admin/fault", route(&AdminRoutes::clearFaults));
    server.Get("/_admin/update", route(&AdminRoutes::getUpdate));
    server.Post("/_admin/update", route(&AdminRoutes::setUpdate));
    server.Put("/_admin/pac", route(&AdminRoutes::putPac));
    server.Get("/proxy.pac", route(&AdminRoutes::getPac));
    // Takes no body, so it is also served for a POST without Content-Length,
    // which the library otherwise rejects before any handler runs.
    server.Post("/_admin/reset", [this](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader&) { reset(req, res); });
}

void AdminRoutes::publish(const httplib::Request& req, httplib::Response& res) {
    FeedItem item;
    std::optional<std::string> guid;
    std::optional<std::string> pubDate;
    std::optional<std::string> link;
    // Everything is read into locals first, so a malformed member stops the request before Content
    // is touched.
    try {
        const auto body = nlohmann::json::parse(req.body);
        if (!body.is_object())
            throw std::invalid_argument("the body must be a JSON object");
        const auto channel = optionalId(body, "channel");
        const auto title = optionalString(body, "title");
        if (!channel || !title)
            throw std::invalid_argument("channel and title are required");
        item.channel = *channel;
        item.title = *title;
        // A missing description becomes empty; guid, pub_date and link are passed on still
        // optional.
        item.description = optionalString(body, "description").value_or("");
        guid = optionalString(body, "guid");
        pubDate = optionalString(body, "pub_date");
        link = optionalString(body, "link");
    } catch (const std::exception& e) {
        answerError(res, 400, e.what());
        return;
    }
    const auto published = m_content.publish(std::move(item), std::move(guid), std::move(pubDate),
                                             std::move(link), m_content.baseUrl(req));
    // An empty result from publish is reported as an unknown channel.
    if (!published) {
        answerError(res, 404, "unknown channel");
        return;
    }
    res.set_content(dump({{"channel", published->channel},
                          {"title", published->title},
                          {"description", published->description},
                          {"link", published->link},
                          {"guid", published->guid},
                          {"pub_date", published->pubDate}}),
                    kJson);
}

void AdminRoutes::history(const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    for (const Content::Upload& upload : m_content.uploads())
        list.push_back({{"query", upload.query}, {"body", upload.body}});
    res.set_content(dump(list), kJson);
}

void AdminRoutes::requests(const httplib::Request&, httplib::Response& res) {
    res.set_content(dump(m_requests.entries()), kJson);
}

void AdminRoutes::getConfig(const httplib::Request& req, httplib::Response& res) {
    // Without a zone parameter the first zone, index 0, is served; a zone name zoneIndex does not
    // find gives 404.
    std::size_t zone = 0;
    if (req.has_param("zone")) {
        const auto index = m_content.zoneIndex(req.get_param_value("zone"));
        if (!index) {
            answerError(res, 404, "unknown zone");
            return;
        }
        zone = *index;
    }
    res.set_content(m_content.servedConfig(m_content.baseUrl(req), zone), kJson);
}

void AdminRoutes::putConfig(const httplib::Request& req, httplib::Response& res) {
    // Served byte for byte, so tests can hand the client odd but valid JSON
    // (a list, fractional numbers, extra keys).
    std::map<std::int64_t, std::string> channels;
    try {
        // The body is parsed only to check it and to pick out its channels; invalid JSON gives 400
        // and leaves the current configuration in place.
        channels = channelsOf(nlohmann::json::parse(req.body));
    } catch (const std::exception& e) {
        answerError(res, 400, e.what());
        return;
    }
    // The raw body, not a re-serialization of the parsed value, is what gets stored.
    m_content.overrideConfig(req.body, std::move(channels));
    res.status = 204;
}

void AdminRoutes::addFault(const httplib::Request& req, httplib::Response& res) {
    Fault fault;
    try {
        fault = parseFault(nlohmann::json::parse(req.body));
    } catch (const std::exception& e) {
        answerError(res, 400, e.what());
        return;
    }
    // The description is set before the fault is moved into the list, since the move leaves
    // `fault` in an unspecified state.
    res.set_content(dump(describe(fault)), kJson);
    m_faults.add(std::move(fault));
}

void AdminRoutes::clearFaults(const httplib::Request&, httplib::Response& res) {
    m_faults.clear();
    res.status = 204;
}

void AdminRoutes::reset(const httplib::Request&, httplib::Response& res) {
    // The update feed and the PAC answer are left untouched by a reset.
    m_content.reset();
    m_requests.clear();
    m_faults.clear();
    res.status = 204;
}

void AdminRoutes::getUpdate(const httplib::Request&, httplib::Response& res) {
    res.set_content(dump(m_updates.state()), kJson);
}

void AdminRoutes::setUpdate(const httplib::Request& req, httplib::Response& res) {
    try {
        // A parse error and anything configure throws both become a 400; on success the answer is
        // what configure returns.
        res.set_content(dump(m_updates.configure(nlohmann::json::parse(req.body))), kJson);
    } catch (const std::exception& e) {
        answerError(res, 400, e.what());
    }
}

// The answer is one line (for instance "PROXY 127.0.0.1:3128; DIRECT").
void AdminRoutes::putPac(const httplib::Request& req, httplib::Response& res) {
    // The answer is pasted inside a double-quoted JavaScript string by getPac, so a quote or
    // backslash would break the string and a line break the one-line script; rejecting them keeps
    // the script well formed.
    if (req.body.find_first_of("\"\\\r\n") != std::string::npos) {
        answerError(res, 400, "the answer must be one line without quotes");
        return;
    }
    // The mutex covers writer and reader alike, since handlers can run on different server
    // threads.
    std::lock_guard lock(m_pacMutex);
    m_pacAnswer = req.body;
    res.status = 204;
}

void AdminRoutes::getPac(const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m_pacMutex);
    // Example: with the default answer the script returns "DIRECT" for every URL and host.
    res.set_content("function FindProxyForURL(url, host) {\n    return \"" + m_pacAnswer +
                        "\";\n}\n",
                    "application/x-ns-proxy-autoconfig");
}

} // namespace demo
