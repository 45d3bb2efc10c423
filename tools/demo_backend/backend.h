// The demo backend: the configuration, feed and history endpoints a desktop
// client talks to, plus an admin side (/_admin/...) that tests and demos use
// to publish items, read back what the client sent, and inject faults.
#pragma once

#include "admin_routes.h"
#include "client_routes.h"
#include "content.h"
#include "faults.h"
#include "options.h"
#include "request_log.h"
#include "updates.h"

#include <httplib.h>

namespace demo {

class Backend {
public:
    // Throws std::runtime_error for an update key that cannot be used.
    explicit Backend(Options options);

    // Registers every route on the server. Call once, before listening.
    void install(httplib::Server& server);

    // The port actually bound (differs from the option when it was 0).
    void setPort(int port);

    // Ends pending fault delays so that the server can stop promptly.
    void shutdown();

private:
    // `handler` with its client requests logged and open to faults.
    httplib::Server::Handler recorded(httplib::Server::Handler handler);

    const Options m_options;
    UpdateFeed m_updates;
    Content m_content;
    RequestLog m_requests;
    FaultList m_faults;
    StopSignal m_stop;
    ClientRoutes m_clientRoutes;
    AdminRoutes m_adminRoutes;
};

} // namespace demo
