/*
 * Builds the demo server from its parts and puts each client route, and every path no route takes,
 * behind recorded, which logs the request, applies a matching fault and stores the final status.
 * Members are built in declaration order, so m_options is moved in before the key file and content
 * read it.
 */
#include "backend.h"

#include "http_text.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace demo {

namespace {

// An empty path means unsigned updates and gives an empty key; a file that cannot be opened
// throws, and the Backend constructor passes that on.
std::string readKeyFile(const std::string& path) {
    if (path.empty())
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the update key " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

Backend::Backend(Options options)
    : m_options(std::move(options))
    , m_updates(readKeyFile(m_options.updateKeyFile), m_options.updateVersion)
    , m_content(m_options)
    , m_clientRoutes(m_content, m_updates)
    , m_adminRoutes(m_content, m_requests, m_faults, m_updates) {}

void Backend::setPort(int port) {
    m_content.setPort(port);
}

void Backend::shutdown() {
    m_stop.stop();
}

void Backend::install(httplib::Server& server) {
    // The admin routes come first: the client routes' patterns would take
    // some of their paths.
    m_adminRoutes.install(server);
    m_clientRoutes.install(
        server, [this](httplib::Server::Handler handler) { return recorded(std::move(handler)); });
    // Everything else is still recorded and can be faulted.
    const auto notFound = recorded([](const httplib::Request&, httplib::Response& res) {
        answerError(res, 404, "not found");
    });
    // Catch-all patterns go last, so every specific route registered above matches before them.
    server.Get(".*", notFound);
    server.Post(".*", notFound);
    server.Put(".*", notFound);
    server.Patch(".*", notFound);
    server.Delete(".*", notFound);
    server.Options(".*", notFound);
}

httplib::Server::Handler Backend::recorded(httplib::Server::Handler handler) {
    return
        [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            const std::string path = rawPath(req);
            // Admin paths skip the log and faults, so a test's own calls never appear in the
            // request log or get faulted.
            if (isAdminPath(path)) {
                handler(req, res);
                return;
            }
            const std::uint64_t logged = m_requests.add(req, path);
            FaultEffect effect;
            if (const auto fault = m_faults.take(path, req))
                effect = applyFault(*fault, req, res, m_stop);
            // A fault that answered replaces the handler; otherwise the handler answers, and
            // finishAnswer then applies the rest of the effect either way.
            if (!effect.answered)
                handler(req, res);
            finishAnswer(effect, res);
            // A connection closed without an answer keeps the status null. The
            // server library makes a status left unset 200.
            if (!effect.dropped)
                m_requests.setStatus(logged, res.status == -1 ? 200 : res.status);
        };
}

} // namespace demo
