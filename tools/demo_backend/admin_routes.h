// The admin side (/_admin/...) that tests and demos use to publish items,
// read back what the client sent, set the configuration, faults and the update
// offered, and reset; and the proxy auto-configuration script at /proxy.pac.
#pragma once

#include "content.h"
#include "faults.h"
#include "request_log.h"
#include "updates.h"

#include <httplib.h>

#include <mutex>
#include <string>

namespace demo {

class AdminRoutes {
public:
    AdminRoutes(Content& content, RequestLog& requests, FaultList& faults, UpdateFeed& updates);

    void install(httplib::Server& server);

private:
    void publish(const httplib::Request& req, httplib::Response& res);
    void history(const httplib::Request& req, httplib::Response& res);
    void requests(const httplib::Request& req, httplib::Response& res);
    void getConfig(const httplib::Request& req, httplib::Response& res);
    void putConfig(const httplib::Request& req, httplib::Response& res);
    void addFault(const httplib::Request& req, httplib::Response& res);
    void clearFaults(const httplib::Request& req, httplib::Response& res);
    void reset(const httplib::Request& req, httplib::Response& res);
    void getUpdate(const httplib::Request& req, httplib::Response& res);
    void setUpdate(const httplib::Request& req, httplib::Response& res);
    void putPac(const httplib::Request& req, httplib::Response& res);
    void getPac(const httplib::Request& req, httplib::Response& res);

    Content& m_content;
    RequestLog& m_requests;
    FaultList& m_faults;
    UpdateFeed& m_updates;

    std::mutex m_pacMutex;
    // What the script's FindProxyForURL answers.
    std::string m_pacAnswer = "DIRECT";
};

} // namespace demo
