// Faults the admin side sets on client requests: a status and body, a delay,
// a connection closed without an answer, an answer cut short or dripping
// without end, headers replaced.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace demo {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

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
    HeaderList headers;
};

// The fault a body of POST /_admin/fault describes; throws
// std::invalid_argument naming what is wrong with it.
Fault parseFault(const nlohmann::json& body);
// The fault as POST /_admin/fault answers it.
nlohmann::ordered_json describe(const Fault& fault);

// Ends the waits of faults (delays, drips) once the backend stops, so that
// the server can stop promptly.
class StopSignal {
public:
    void stop();
    bool stopped() const;
    // Waits `ms` milliseconds, or until stop().
    void waitMs(int ms);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
};

// The faults set, matched in the order set. Safe to use from every worker.
class FaultList {
public:
    void add(Fault fault);
    // The first fault for a request to `path`, counted as used once.
    std::optional<Fault> take(const std::string& path, const httplib::Request& req);
    void clear();

private:
    std::mutex m_mutex;
    std::vector<Fault> m_faults;
};

// What a fault did to a request.
struct FaultEffect {
    // The fault wrote the answer (or dropped the connection): the route does not run.
    bool answered = false;
    // The connection was closed without an answer.
    bool dropped = false;
    // How many bytes the answer, whoever writes it, falls short of its declared length.
    long long shortBy = 0;
    // Replace the answer's headers of these names, whoever writes it.
    HeaderList headers;
};

// Waits the fault's delay, then answers in its place, drops the connection
// or leaves the answer to the route.
FaultEffect applyFault(const Fault& fault, const httplib::Request& req, httplib::Response& res,
                       StopSignal& stop);
// What the fault does to the answer once written: cut short, headers replaced.
void finishAnswer(const FaultEffect& effect, httplib::Response& res);

} // namespace demo
