#pragma once

#include "models/model_error.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vestrel {

// Typed access to the keys of one JSON object on behalf of a record's fromJson.
// Every failure throws ModelTypeError naming the record and the key:
// - text: JSON strings only; booleans: JSON true/false only;
// - integers: any JSON number that fits in 64 bits, a fraction truncated toward
//   zero; anything else (1e300, 2^64-1, "5", true) is the wrong type;
// - optional values: missing or null give nullopt, any other wrong type fails;
// - nested records are read with their own fromJson and their failures are
//   reported from this record's point of view.
class JsonReader {
public:
    using Json = nlohmann::ordered_json;

    // Throws unless `json` is an object.
    JsonReader(const Json& json, std::string record);

    QString string(const char* key) const;
    bool boolean(const char* key) const;
    std::int64_t integer(const char* key) const;
    std::optional<QString> optionalString(const char* key) const;
    std::optional<std::int64_t> optionalInteger(const char* key) const;

    template <typename Record> Record record(const char* key) const {
        const Json& value = required(key);
        if (!value.is_object())
            throw wrongType(key);
        try {
            return Record::fromJson(value);
        } catch (const ModelTypeError& e) {
            throw e.nestedIn(m_record, key);
        }
    }

    template <typename Record> std::vector<Record> list(const char* key) const {
        const Json& value = required(key);
        if (!value.is_array())
            throw wrongType(key);
        std::vector<Record> records;
        records.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            const std::string element = std::string(key) + '[' + std::to_string(i) + ']';
            if (!value[i].is_object())
                throw wrongType(element);
            try {
                records.push_back(Record::fromJson(value[i]));
            } catch (const ModelTypeError& e) {
                throw e.nestedIn(m_record, element);
            }
        }
        return records;
    }

private:
    const Json& required(const char* key) const;
    const Json* optional(const char* key) const; // nullptr when missing or null
    ModelTypeError wrongType(const std::string& key) const;

    const Json& m_json;
    std::string m_record;
};

// Converts a JSON number to a 64-bit integer (fraction truncated toward zero);
// nullopt for a non-number or a number outside the 64-bit range.
std::optional<std::int64_t> jsonToInt64(const nlohmann::ordered_json& value);

// Writers for the optional fields: an absent value is written as JSON null.
nlohmann::ordered_json jsonOrNull(const std::optional<QString>& value);
nlohmann::ordered_json jsonOrNull(const std::optional<std::int64_t>& value);

} // namespace vestrel
