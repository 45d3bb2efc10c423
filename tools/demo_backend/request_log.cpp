/*
 * Records client requests in a bounded queue that every worker shares behind one mutex. add gives
 * each request an id, setStatus fills in its status once the answer is known, and entries or clear
 * act on the queue as it stands. Ids keep increasing across trimming and clearing, so an id
 * returned by add never points at a later request.
 */
#include "request_log.h"

#include "http_text.h"

namespace demo {

namespace {

using Json = nlohmann::ordered_json;

// The server library adds the connection's addresses to the request headers.
bool isConnectionPseudoHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

} // namespace

std::uint64_t RequestLog::add(const httplib::Request& req, const std::string& path) {
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
        if (isConnectionPseudoHeader(name))
            continue;
        // Repeated header names are joined with ", " into one value, so the JSON object keeps each
        // name once.
        if (headers.contains(name))
            headers[name] = headers[name].get<std::string>() + ", " + value;
        else
            headers[name] = value;
    }
    // The headers are built before locking, so the lock covers only the queue itself.
    std::lock_guard lock(m_mutex);
    m_entries.push_back({{"method", req.method},
                         {"path", path},
                         {"query", rawQuery(req)},
                         {"headers", headers},
                         {"status", nullptr}});
    // The id is taken before trimming, and each pop raises m_firstId by one, so it stays correct.
    // For example, with 1000 entries and m_firstId 0, the new request gets id 1000; after one pop
    // m_firstId is 1, and id 1000 sits at index 999.
    const std::uint64_t id = m_firstId + m_entries.size() - 1;
    while (m_entries.size() > kCapacity) {
        m_entries.pop_front();
        ++m_firstId;
    }
    return id;
}

void RequestLog::setStatus(std::uint64_t id, int status) {
    std::lock_guard lock(m_mutex);
    // Ids below m_firstId were trimmed or cleared, and ids past the end were never issued, so both
    // are ignored.
    if (id < m_firstId)
        return;
    const std::uint64_t index = id - m_firstId;
    if (index < m_entries.size())
        m_entries[index]["status"] = status;
}

nlohmann::ordered_json RequestLog::entries() const {
    Json list = Json::array();
    std::lock_guard lock(m_mutex);
    // The entries are copied under the lock; the returned array does not change as requests
    // arrive.
    list.get_ref<Json::array_t&>().assign(m_entries.begin(), m_entries.end());
    return list;
}

void RequestLog::clear() {
    std::lock_guard lock(m_mutex);
    // Advancing m_firstId past the cleared entries keeps a late setStatus for an old id from
    // landing on a newer request.
    m_firstId += m_entries.size();
    m_entries.clear();
}

} // namespace demo
