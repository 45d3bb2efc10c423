#pragma once

#include <QString>

#include <cstdint>

namespace vestrel {

enum class ErrorLevel { Info, Error };

// A failure worth recording in error.txt; also the error result of a feed download.
struct ErrorModel {
    std::int64_t code = 0;
    QString message;
    ErrorLevel level = ErrorLevel::Error;

    friend bool operator==(const ErrorModel&, const ErrorModel&) = default;
};

} // namespace vestrel
