// The client requests the demo backend saw, for GET /_admin/requests.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace demo {

// The last kCapacity client requests, oldest first: method, path, query,
// headers and the status answered (null until answered, and for a connection
// closed without an answer). Safe to use from every worker.
class RequestLog {
public:
    static constexpr std::size_t kCapacity = 1000;

    // Adds the request to `path` and returns its id; ids are consecutive.
    std::uint64_t add(const httplib::Request& req, const std::string& path);
    // Sets the status of the request `id`, unless it has left the log meanwhile.
    void setStatus(std::uint64_t id, int status);
    nlohmann::ordered_json entries() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::deque<nlohmann::ordered_json> m_entries;
    std::uint64_t m_firstId = 0; // the id of m_entries.front()
};

} // namespace demo
