// Small pieces of request and answer text shared by the demo backend's routes.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

namespace demo {

inline const std::string kJson = "application/json";

// Request data is untrusted and may hold invalid UTF-8: never throws on it.
std::string dump(const nlohmann::ordered_json& json);

// Answers {"error": message} with `status`.
void answerError(httplib::Response& res, int status, const std::string& message);

// The request's path and query as sent, not decoded.
std::string rawPath(const httplib::Request& req);
std::string rawQuery(const httplib::Request& req);

bool isAdminPath(const std::string& path);

} // namespace demo
