/*
 * Parses and describes fault specifications, keeps the list of pending faults, and applies one to
 * a client request. A caller takes a matching fault with FaultList::take, then calls applyFault
 * before the route runs. applyFault waits the delay, then drops the connection, drips an endless
 * body, writes the answer or leaves it to the route. finishAnswer then runs on the written
 * response to cut it short and replace headers. Every wait goes through one StopSignal, so
 * stopping the backend ends delays and drips at once.
 */
#include "faults.h"

#include "http_text.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace demo {

namespace {

using Json = nlohmann::ordered_json;

// Matches a descriptor to the request by comparing, as numeric strings, the local port, peer
// address and peer port with those httplib recorded. A descriptor that is not a connected socket
// fails getsockname or getpeername and is skipped.
bool peerMatches(int fd, const httplib::Request& req) {
    sockaddr_storage local{};
    socklen_t localLen = sizeof local;
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
        return false;
    char localPort[NI_MAXSERV];
    char peerHost[NI_MAXHOST];
    char peerPort[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&local), localLen, nullptr, 0, localPort,
                    sizeof localPort, NI_NUMERICSERV) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&peer), peerLen, peerHost, sizeof peerHost,
                    peerPort, sizeof peerPort, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return false;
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
        // With TLS, the request carries its SSL object, whose descriptor is the connection's
        // socket.
        fd = SSL_get_fd(req.ssl);
    } else {
        std::error_code ec;
        // Passing ec means a failure to list /proc/self/fd ends the loop instead of throwing; fd
        // then stays -1 and nothing is shut down.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            const std::string name = entry.path().filename().string();
            int candidate = -1;
            const auto [end, err] =
                std::from_chars(name.data(), name.data() + name.size(), candidate);
            // Only entry names that parse wholly as a number are tried as descriptors.
            if (err == std::errc() && end == name.data() + name.size() &&
                peerMatches(candidate, req)) {
                fd = candidate;
                break;
            }
        }
    }
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// Sends the answer's body under a Content-Length `missing` bytes larger, then
// ends the connection: the client gets a status line, headers and a body that
// stops short.
void cutShort(httplib::Response& res, long long missing) {
    // The body moves into a shared string owned by the provider lambda, which the library calls
    // after this function returns.
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    const std::string type = res.get_header_value("Content-Type");
    // The type moves from the headers into set_content_provider's argument, so the response does
    // not carry two Content-Type headers.
    res.headers.erase("Content-Type");
    res.set_content_provider(
        body->size() + static_cast<std::size_t>(missing), type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset >= body->size())
                return false; // the library closes the connection
            return sink.write(body->data() + offset, std::min(length, body->size() - offset));
        });
}

// Answers with the fault's body followed by blank bytes without end.
void drip(const Fault& fault, httplib::Response& res, StopSignal& stop) {
    res.status = fault.status.value_or(200);
    auto prefix = std::make_shared<std::string>(fault.body);
    auto blanks = std::make_shared<std::string>(static_cast<std::size_t>(fault.dripBytes), ' ');
    const int pause = fault.dripMs;
    // A type the server library does not compress: the client gets the bytes
    // as they are made.
    res.set_chunked_content_provider(
        "application/octet-stream",
        [&stop, prefix, blanks, pause](std::size_t offset, httplib::DataSink& sink) {
            // The provider is called again after each write, with the offset grown by the bytes
            // written. The prefix goes out only on the first call, and each call then pauses and
            // sends dripBytes blanks.
            if (offset == 0 && !prefix->empty() && !sink.write(prefix->data(), prefix->size()))
                return false;
            // stop() ends the pause early, and the check after it ends the answer instead of
            // writing more.
            stop.waitMs(pause);
            if (stop.stopped())
                return false;
            // A client that hung up ends the answer.
            return sink.write(blanks->data(), blanks->size());
        });
}

// Replaces the answer's headers of these names by the values given.
void setHeaders(httplib::Response& res, const HeaderList& headers) {
    // All names are erased before any is set, so two list entries with one name both survive
    // instead of the second erasing the first.
    for (const auto& [name, value] : headers)
        res.headers.erase(name);
    for (const auto& [name, value] : headers)
        res.set_header(name, value);
}

// Reads an optional string member; throws for a present member of another type.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // A null member counts as absent, so "status": null gives the default.
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::invalid_argument(std::string(key) + " must be a string");
    return it->get<std::string>();
}

// Works like optionalString but for integers; a number such as 1.5 is rejected because only
// integer JSON numbers pass.
template <typename T>
std::optional<T> optionalInteger(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer())
        throw std::invalid_argument(std::string(key) + " must be an integer");
    return it->get<T>();
}

HeaderList parseHeaders(const nlohmann::json& body) {
    HeaderList headers;
    const auto it = body.find("headers");
    if (it == body.end() || it->is_null())
        return headers;
    if (!it->is_object())
        throw std::invalid_argument("headers must be an object of strings");
    // The headers come out in the JSON object's iteration order, which for nlohmann::json is
    // sorted by name.
    for (const auto& [name, value] : it->items()) {
        if (!value.is_string())
            throw std::invalid_argument("headers must be an object of strings");
        headers.emplace_back(name, value.get<std::string>());
    }
    return headers;
}

void check(bool condition, const char* message) {
    if (!condition)
        throw std::invalid_argument(message);
}

} // namespace

Fault parseFault(const nlohmann::json& body) {
    check(body.is_object(), "the body must be a JSON object");
    Fault fault;
    // Absent members take their defaults: any path, no status, no delay, one use.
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
    fault.headers = parseHeaders(body);
    if (const auto close = body.find("close"); close != body.end() && !close->is_null()) {
        check(close->is_boolean(), "close must be a boolean");
        fault.close = close->get<bool>();
    }
    check(!fault.status || (*fault.status >= 100 && *fault.status <= 599),
          "status must be within 100..599");
    check(fault.delayMs >= 0, "delay_ms must not be negative");
    check(fault.remaining != 0, "count must not be 0");
    check(fault.shortBy >= 0 && fault.shortBy <= (1LL << 30), "short_by must be within 0..2^30");
    // applyFault handles close first and drip next, so in a combination the later option would
    // have no effect; these checks reject such bodies instead.
    check(!(fault.close && fault.shortBy > 0), "close and short_by exclude each other");
    check(fault.dripBytes >= 0 && fault.dripBytes <= (1LL << 20),
          "drip_bytes must be within 0..2^20");
    check(fault.dripMs >= 0, "drip_ms must not be negative");
    check(fault.dripBytes == 0 || (!fault.close && fault.shortBy == 0),
          "drip_bytes excludes close and short_by");
    return fault;
}

nlohmann::ordered_json describe(const Fault& fault) {
    Json headers = Json::object();
    for (const auto& [name, value] : fault.headers)
        headers[name] = value;
    return {{"path_prefix", fault.pathPrefix},
            {"status", fault.status ? Json(*fault.status) : Json(nullptr)},
            {"delay_ms", fault.delayMs},
            {"body", fault.body},
            {"close", fault.close},
            {"short_by", fault.shortBy},
            {"location", fault.location},
            {"drip_bytes", fault.dripBytes},
            {"drip_ms", fault.dripMs},
            {"with_header", fault.withHeader},
            {"headers", headers},
            {"count", fault.remaining}};
}

void StopSignal::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // The flag is set under the lock before notifying, so a waiter checking its predicate cannot
    // miss the stop.
    m_stopped.notify_all();
}

bool StopSignal::stopped() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void StopSignal::waitMs(int ms) {
    // A zero or negative wait returns at once without taking the lock.
    if (ms <= 0)
        return;
    std::unique_lock lock(m_mutex);
    // The predicate makes a wait that starts after stop() return immediately, and covers spurious
    // wakeups.
    m_stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

void FaultList::add(Fault fault) {
    std::lock_guard lock(m_mutex);
    m_faults.push_back(std::move(fault));
}

std::optional<Fault> FaultList::take(const std::string& path, const httplib::Request& req) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        // starts_with is true for an empty prefix, so a fault without path_prefix matches every
        // path.
        if (!path.starts_with(it->pathPrefix) ||
            (!it->withHeader.empty() && !req.has_header(it->withHeader)))
            continue;
        // The fault is copied because its entry may be erased just below.
        Fault fault = *it;
        // Example: count 2 faults two requests, and the second use erases it. A negative count is
        // never decremented, so that fault stays until clear().
        if (it->remaining > 0 && --it->remaining == 0)
            m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

void FaultList::clear() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

FaultEffect applyFault(const Fault& fault, const httplib::Request& req, httplib::Response& res,
                       StopSignal& stop) {
    // The delay is waited even when the fault leaves the answer to the route, so a status-less
    // fault with delay_ms only slows requests down.
    stop.waitMs(fault.delayMs);
    if (fault.close) {
        dropConnection(req);
        // The status and header go to a socket that is already shut down, so the client receives
        // neither.
        res.status = 500;
        res.set_header("Connection", "close");
        return {.answered = true, .dropped = true, .shortBy = 0, .headers = {}};
    }
    if (fault.dripBytes > 0) {
        drip(fault, res, stop);
        // Drip answers keep the header replacements, and shortBy is 0 because parseFault rejects
        // drip together with short_by.
        return {.answered = true, .dropped = false, .shortBy = 0, .headers = fault.headers};
    }
    // Without a status the route writes the answer, and finishAnswer still applies short_by and
    // the headers to it.
    if (!fault.status)
        return {.answered = false,
                .dropped = false,
                .shortBy = fault.shortBy,
                .headers = fault.headers};
    res.status = *fault.status;
    if (!fault.location.empty())
        res.set_header("Location", fault.location);
    // The body is labelled JSON only when it parses as JSON, so an empty body goes out as
    // text/plain.
    const bool isJson = nlohmann::json::accept(fault.body);
    res.set_content(fault.body, isJson ? kJson : "text/plain");
    return {.answered = true, .dropped = false, .shortBy = fault.shortBy, .headers = fault.headers};
}

void finishAnswer(const FaultEffect& effect, httplib::Response& res) {
    // Cutting short runs before the header replacement, so a configured Content-Type replaces the
    // one cutShort set again from the original.
    if (effect.shortBy > 0)
        cutShort(res, effect.shortBy);
    setHeaders(res, effect.headers);
}

} // namespace demo
