#pragma once

#include "models/model_error.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace vestrel {

// The customer account this client belongs to.
struct CustomerModel {
    bool active = false; // false: the client resets itself to factory defaults
    QString customerCode;
    QString customerName;

    // Throws ModelTypeError (see JsonReader for the rules).
    static CustomerModel fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const CustomerModel&, const CustomerModel&) = default;
};

} // namespace vestrel
