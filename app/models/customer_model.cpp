/*
 * Converts the customer record to and from JSON: fromJson reads active, customer_code and
 * customer_name in that order through JsonReader, so the first missing or mistyped key throws, and
 * toJson writes them back in the same order.
 */
#include "models/customer_model.h"

#include "models/json_reader.h"

namespace vestrel {

CustomerModel CustomerModel::fromJson(const nlohmann::ordered_json& json) {
    const JsonReader in(json, "customer");
    CustomerModel m;
    m.active = in.boolean("active");
    m.customerCode = in.string("customer_code");
    m.customerName = in.string("customer_name");
    return m;
}

nlohmann::ordered_json CustomerModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["active"] = active;
    json["customer_code"] = customerCode.toStdString();
    json["customer_name"] = customerName.toStdString();
    return json;
}

} // namespace vestrel
