#pragma once

#include "models/channel_model.h"
#include "models/customer_model.h"

#include "models/model_error.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace vestrel {

// The configuration the backend gives this client; also the "config" object of
// config.json. toJson() and fromJson() are inverse: toJson's output reads back
// as an equal record.
struct ConfigModel {
    QString zoneName;
    QString zoneCode;
    QString configUrl;
    std::int64_t configRetrievalInterval = 0; // seconds
    QString timezone;
    CustomerModel customer;
    std::vector<ChannelModel> channels; // backend order; may be empty
    bool hideQuit = false;

    // Reads the keys in order; the first missing or mistyped one (here or in a
    // nested record) throws ModelTypeError. Keys not listed are ignored.
    static ConfigModel fromJson(const nlohmann::ordered_json& json);
    // Every key in order, nested records as objects; unknown keys are not kept.
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const ConfigModel&, const ConfigModel&) = default;
};

} // namespace vestrel
