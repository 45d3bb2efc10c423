/*
 * Request and answer text the routes share: dump serializes JSON on one line, replacing invalid
 * UTF-8 instead of throwing; answerError uses it for a JSON error body; rawPath and rawQuery split
 * the undecoded target at its first '?'.
 */
#include "http_text.h"

namespace demo {

std::string dump(const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void answerError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(dump({{"error", message}}), kJson);
}

std::string rawPath(const httplib::Request& req) {
    const std::string& target = req.target.empty() ? req.path : req.target;
    return target.substr(0, target.find('?'));
}

std::string rawQuery(const httplib::Request& req) {
    const auto mark = req.target.find('?');
    return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

bool isAdminPath(const std::string& path) {
    // The trailing slash keeps a path such as "/_administrator" out.
    return path == "/_admin" || path.starts_with("/_admin/");
}

} // namespace demo
