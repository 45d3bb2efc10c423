/*
 * Registers the HTTP routes that clients call, and answers them from a shared Content store and
 * UpdateFeed. install wraps each private handler in the caller's Recorded wrapper before
 * registering it, so every request passes through that wrapper first. The config and history
 * routes first call Content::authorized, which itself answers 404 or 401 when it rejects the zone
 * or token. The feed route adds validators and may answer 304. The package route streams its body
 * in chunks when the package asks for that.
 */
#include "client_routes.h"

#include "http_text.h"

#include <charconv>
#include <memory>
#include <utility>

namespace demo {

namespace {

// Accepts only a string that is wholly a decimal int64. For example, "12" gives 12, while "12a",
// "" or a number past the int64 range give nullopt, because from_chars must succeed and also
// consume every character.
std::optional<std::int64_t> parseId(const std::string& text) {
    std::int64_t id = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (err != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return id;
}

} // namespace

ClientRoutes::ClientRoutes(Content& content, UpdateFeed& updates)
    : m_content(content)
    , m_updates(updates) {}

void ClientRoutes::install(httplib::Server& server, const Recorded& recorded) {
    using Member = void (ClientRoutes::*)(const httplib::Request&, httplib::Response&);
    // Binds a member handler to this object and passes it through `recorded`. `recorded` is
    // captured by reference and is used only while install runs. The returned handlers capture
    // `this`, so this object must outlive the server.
    auto route = [this, &recorded](Member member) {
        return recorded([this, member](const httplib::Request& req, httplib::Response& res) {
            (this->*member)(req, res);
        });
    };
    // The first capture group of a pattern becomes req.matches[1], which the handlers read as the
    // channel id, item guid, zone or package name.
    server.Get(R"(/feeds/([^/]+)\.xml)", route(&ClientRoutes::getFeed));
    server.Get(R"(/items/(.+))", route(&ClientRoutes::getItem));
    server.Get(R"(/([^/]+)/config/?)", route(&ClientRoutes::getConfig));
    server.Post(R"(/([^/]+)/notif-history/?)", route(&ClientRoutes::postHistory));
    server.Get("/app_update/appcast.xml", route(&ClientRoutes::getAppcast));
    server.Get(R"(/app_update/packages/([^/]+))", route(&ClientRoutes::getPackage));
}

void ClientRoutes::getConfig(const httplib::Request& req, httplib::Response& res) {
    if (!m_content.authorized(req, res))
        return;
    // The dereference holds because authorized has already answered 404 and returned false for any
    // zone that zoneIndex does not find.
    const std::size_t zone = *m_content.zoneIndex(req.matches[1]);
    res.set_content(m_content.servedConfig(m_content.baseUrl(req), zone), kJson);
}

void ClientRoutes::getFeed(const httplib::Request& req, httplib::Response& res) {
    const auto id = parseId(req.matches[1]);
    // A non-numeric id and an unknown channel both end in the same 404.
    const auto feed = id ? m_content.feed(*id) : std::nullopt;
    if (!feed) {
        answerError(res, 404, "unknown channel");
        return;
    }
    std::string body =
        renderRss(feed->name, m_content.baseUrl(req) + "/", "Alerts of " + feed->name, feed->items);
    // Validators for conditional requests. If-None-Match, when sent, decides
    // alone; If-Modified-Since compares whole seconds, as HTTP dates carry no more.
    const std::string tag = entityTag(body);
    res.set_header("ETag", tag);
    res.set_header("Last-Modified", httpDate(feed->changed));
    bool unchanged = false;
    if (req.has_header("If-None-Match")) {
        unchanged = entityTagListMatches(req.get_header_value("If-None-Match"), tag);
    } else if (req.has_header("If-Modified-Since")) {
        const auto since = parseHttpDate(req.get_header_value("If-Modified-Since"));
        // Example: a feed changed at 12:00:00.700 floors to 12:00:00, so an If-Modified-Since of
        // 12:00:00 gives 304; without the floor, the extra 700 ms would make the feed look newer.
        // An unparsable date leaves unchanged false.
        unchanged = since && std::chrono::floor<std::chrono::seconds>(feed->changed) <= *since;
    }
    if (unchanged) {
        // The 304 keeps the ETag and Last-Modified set above but sends no body.
        res.status = 304;
        return;
    }
    res.set_content(std::move(body), "application/rss+xml; charset=utf-8");
}

void ClientRoutes::getItem(const httplib::Request& req, httplib::Response& res) {
    const auto item = m_content.item(req.matches[1]);
    if (!item) {
        answerError(res, 404, "unknown item");
        return;
    }
    // The description is HTML meant to be shown as such.
    res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                        xmlEscape(item->title) + "</title></head><body><h1>" +
                        xmlEscape(item->title) + "</h1>\n" + item->description +
                        "\n</body></html>\n",
                    "text/html; charset=utf-8");
}

void ClientRoutes::postHistory(const httplib::Request& req, httplib::Response& res) {
    if (!m_content.authorized(req, res))
        return;
    // A record sent again is taken (200) but not recorded twice.
    res.status = m_content.keepUpload(rawQuery(req), req.body) ? 201 : 200;
}

void ClientRoutes::getAppcast(const httplib::Request& req, httplib::Response& res) {
    res.set_content(m_updates.appcast(m_content.baseUrl(req)),
                    "application/rss+xml; charset=utf-8");
}

void ClientRoutes::getPackage(const httplib::Request& req, httplib::Response& res) {
    auto package = m_updates.package(req.matches[1].str());
    if (!package) {
        answerError(res, 404, "no such package");
        return;
    }
    // A package that is not chunked goes out whole, with a Content-Length.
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
            // Each call writes at most 64 KiB from `offset`. A 150 KiB package goes out as 64, 64
            // and 22 KiB, and the call at offset 150 KiB calls done(). A failed write returns
            // false and ends the transfer.
            const std::size_t piece = std::min<std::size_t>(64 * 1024, content->size() - offset);
            return sink.write(content->data() + offset, piece);
        });
}

} // namespace demo
