// The endpoints a desktop client talks to: its configuration, the channel
// feeds and their items' pages, the history upload and the update feed.
#pragma once

#include "content.h"
#include "updates.h"

#include <httplib.h>

#include <functional>

namespace demo {

class ClientRoutes {
public:
    // Wraps a route so that its requests are logged and can be faulted.
    using Recorded = std::function<httplib::Server::Handler(httplib::Server::Handler)>;

    ClientRoutes(Content& content, UpdateFeed& updates);

    void install(httplib::Server& server, const Recorded& recorded);

private:
    void getConfig(const httplib::Request& req, httplib::Response& res);
    void getFeed(const httplib::Request& req, httplib::Response& res);
    void getItem(const httplib::Request& req, httplib::Response& res);
    void postHistory(const httplib::Request& req, httplib::Response& res);
    void getAppcast(const httplib::Request& req, httplib::Response& res);
    void getPackage(const httplib::Request& req, httplib::Response& res);

    Content& m_content;
    UpdateFeed& m_updates;
};

} // namespace demo
