/*
 * Implements the typed key readers: each looks its key up, checks the JSON type and throws
 * ModelTypeError naming the record and the key on failure. required throws Missing for an absent
 * key, while optional treats absent and null alike, so the optional readers give nullopt for both
 * but still reject any other type. Both integer readers go through jsonToInt64, and jsonOrNull
 * writes values back so that the optional readers read them as they were.
 */
#include "models/json_reader.h"

#include <cmath>
#include <limits>
#include <utility>

namespace vestrel {

JsonReader::JsonReader(const Json& json, std::string record)
    : m_json(json)
    , m_record(std::move(record)) {
    // Checked once here, so every reader below can search m_json as an object.
    if (!m_json.is_object())
        throw ModelTypeError({m_record}, {}, ModelTypeError::Problem::NotAnObject);
}

const JsonReader::Json& JsonReader::required(const char* key) const {
    const auto it = m_json.find(key);
    if (it == m_json.end())
        throw ModelTypeError({m_record}, key, ModelTypeError::Problem::Missing);
    return *it;
}

const JsonReader::Json* JsonReader::optional(const char* key) const {
    const auto it = m_json.find(key);
    if (it == m_json.end() || it->is_null())
        return nullptr;
    return &*it;
}

ModelTypeError JsonReader::wrongType(const std::string& key) const {
    return ModelTypeError({m_record}, key, ModelTypeError::Problem::WrongType);
}

QString JsonReader::string(const char* key) const {
    const Json& value = required(key);
    if (!value.is_string())
        throw wrongType(key);
    return QString::fromStdString(value.get_ref<const std::string&>());
}

bool JsonReader::boolean(const char* key) const {
    const Json& value = required(key);
    if (!value.is_boolean())
        throw wrongType(key);
    return value.get<bool>();
}

std::int64_t JsonReader::integer(const char* key) const {
    const auto number = jsonToInt64(required(key));
    if (!number)
        throw wrongType(key);
    return *number;
}

std::optional<QString> JsonReader::optionalString(const char* key) const {
    const Json* value = optional(key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw wrongType(key);
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<std::int64_t> JsonReader::optionalInteger(const char* key) const {
    const Json* value = optional(key);
    if (!value)
        return std::nullopt;
    const auto number = jsonToInt64(*value);
    if (!number)
        throw wrongType(key);
    return number;
}

std::optional<std::int64_t> jsonToInt64(const nlohmann::ordered_json& value) {
    using Limits = std::numeric_limits<std::int64_t>;
    // nlohmann stores the non-negative integers it parses as unsigned, so this branch takes only
    // negatives, and the unsigned branch needs the range check: 2^63 fails, 2^63-1 passes.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(Limits::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        // Truncated before the range check: 3.9 gives 3, -3.9 gives -3, and 1e300 fails the
        // bounds.
        const double truncated = std::trunc(value.get<double>());
        // 2^63 is exactly representable; every double in [-2^63, 2^63) converts
        // without overflow. NaN and infinities fail both comparisons.
        constexpr double kBound = 9223372036854775808.0;
        if (!(truncated >= -kBound && truncated < kBound))
            return std::nullopt;
        return static_cast<std::int64_t>(truncated);
    }
    return std::nullopt;
}

// Written as null, which optional() treats as absent, so it reads back as nullopt.
nlohmann::ordered_json jsonOrNull(const std::optional<QString>& value) {
    if (!value)
        return nullptr;
    return value->toStdString();
}

nlohmann::ordered_json jsonOrNull(const std::optional<std::int64_t>& value) {
    if (!value)
        return nullptr;
    return *value;
}

} // namespace vestrel
