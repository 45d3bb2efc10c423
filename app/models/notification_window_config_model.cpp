/*
 * Converts a channel's pop-up settings to and from JSON through JsonReader. fromJson reads the
 * keys in a fixed order, so the first missing or mistyped required key throws; audio,
 * window_position and the four size keys are optional and give nullopt when missing or null.
 * toJson writes the keys back in the same order, with jsonOrNull writing absent optional values as
 * null, which the optional readers take back as nullopt.
 */
#include "models/notification_window_config_model.h"

#include "models/json_reader.h"

namespace vestrel {

NotificationWindowConfigModel
NotificationWindowConfigModel::fromJson(const nlohmann::ordered_json& json) {
    const JsonReader in(json, "notification_window_config");
    NotificationWindowConfigModel m;
    m.audio = in.optionalString("audio");
    m.title = in.string("title");
    m.fullScreen = in.boolean("full_screen");
    m.windowWidth = in.optionalInteger("window_width");
    m.windowHeight = in.optionalInteger("window_height");
    m.autoClose = in.boolean("auto_close");
    // Required, unlike the window sizes: a missing auto_close_interval throws even when auto_close
    // is false.
    m.autoCloseInterval = in.integer("auto_close_interval");
    m.countdown = in.boolean("countdown");
    m.canUserClose = in.boolean("can_user_close");
    m.windowPosition = in.optionalString("window_position");
    m.marquee = in.boolean("marquee");
    m.dynamicWindowWidth = in.optionalInteger("dynamic_window_width");
    m.dynamicWindowHeight = in.optionalInteger("dynamic_window_height");
    return m;
}

nlohmann::ordered_json NotificationWindowConfigModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["audio"] = jsonOrNull(audio);
    json["title"] = title.toStdString();
    json["full_screen"] = fullScreen;
    json["window_width"] = jsonOrNull(windowWidth);
    json["window_height"] = jsonOrNull(windowHeight);
    json["auto_close"] = autoClose;
    json["auto_close_interval"] = autoCloseInterval;
    json["countdown"] = countdown;
    json["can_user_close"] = canUserClose;
    json["window_position"] = jsonOrNull(windowPosition);
    json["marquee"] = marquee;
    json["dynamic_window_width"] = jsonOrNull(dynamicWindowWidth);
    json["dynamic_window_height"] = jsonOrNull(dynamicWindowHeight);
    return json;
}

} // namespace vestrel
