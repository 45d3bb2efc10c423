#pragma once

#include <QString>

#include <cstdint>

namespace vestrel {

enum class ErrorLevel { Info, Error };

// The codes of error.txt entries. An unusable feed answer carries its HTTP
// status instead (LoggerManager admits one such entry per run, at level info).
namespace error_code {
// A feed download failed at the transport level.
inline constexpr std::int64_t kNoInternet = 101;
// server.txt could not be read.
inline constexpr std::int64_t kConnectivityRead = 102;
// server.txt could not be written or replaced, a feed download or its
// processing threw, or a feed request got no answer.
inline constexpr std::int64_t kFailure = 103;
// A configuration answer or request could not be used while one was held.
inline constexpr std::int64_t kConfiguration = 104;
// history.db was found unusable and moved aside, or cannot be used at all.
inline constexpr std::int64_t kHistoryDatabase = 105;
} // namespace error_code

// A failure worth recording in error.txt; also the error result of a feed download.
struct ErrorModel {
    std::int64_t code = 0;
    QString message;
    ErrorLevel level = ErrorLevel::Error;

    friend bool operator==(const ErrorModel&, const ErrorModel&) = default;
};

} // namespace vestrel
