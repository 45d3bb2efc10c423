// The backend's configuration answer: bytes -> JSON (nesting bounded as the
// client reads it) -> ConfigModel or its error, and the response record the
// client logs for it.

#include "fuzz_support.h"

#include "models/config_model.h"
#include "utils/bounded_json.h"
#include "utils/logging/log.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

using namespace vestrel;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<nlohmann::ordered_json> json;
    try {
        json = parseBoundedJson(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const nlohmann::ordered_json::exception&) {
        return 0;
    } catch (const JsonTooDeep&) {
        return 0;
    }
    Log::jasonPrint(200, json);
    LoggingFacility::instance().clearHistory();
    // The one-pass reader of the text the client uses says what reading the
    // whole document says: the same record or the same error.
    const auto outcome = [](const auto& read) -> std::string {
        try {
            return "read: " + read().toJson().dump();
        } catch (const ModelTypeError& e) {
            return std::string("refused: ") + e.what();
        }
    };
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::require(outcome([&] { return ConfigModel::fromJsonText(text); }) ==
                      outcome([&] { return ConfigModel::fromJson(*json); }),
                  "the text read in one pass is read as the whole document");
    if (!json->is_object())
        return 0;
    try {
        const ConfigModel model = ConfigModel::fromJson(*json);
        // What is stored reads back as the same configuration.
        const std::string stored = model.toJson().dump();
        fuzz::require(ConfigModel::fromJson(nlohmann::ordered_json::parse(stored)) == model,
                      "a configuration read back from its JSON is the same");
        QByteArray written;
        model.appendJsonText(written);
        fuzz::require(written.toStdString() == stored,
                      "the configuration written a channel at a time is its JSON");
    } catch (const ModelTypeError&) {
    }
    return 0;
}
