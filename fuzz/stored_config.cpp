// config.json as stored, read the way the client reads it at start-up.

#include "fuzz_support.h"

#include "models/config_model.h"
#include "models/stored_config.h"

#include <QCoreApplication>

#include <exception>
#include <string_view>

using namespace vestrel;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text = fuzz::bytesOf(data, size);
    if (text.trimmed().isEmpty())
        return 0;
    try {
        const StoredConfig read = readStoredConfig(std::string_view(text.constData(), text.size()));
        const nlohmann::ordered_json& stored = read.root;
        (void)read.config.toJson();
        const Instant lastUpdate = storedLastUpdate(stored);
        fuzz::require(!lastUpdate.isUtc, "the last retrieval is read as local time");
        // The text the client writes for that moment reads back as the same moment.
        const std::optional<Instant> again =
            Instant::parseLocalDateTime(lastUpdate.toLocalDateTimeText());
        fuzz::require(again && again->isAtSameMomentAs(lastUpdate),
                      "the written last retrieval reads back as the same moment");
        (void)storedToken(stored);
    } catch (const std::exception&) {
        // Logged by the client, which then retrieves a fresh configuration.
    }
    return 0;
}
