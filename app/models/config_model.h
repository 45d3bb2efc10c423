#pragma once

#include "models/channel_model.h"
#include "models/customer_model.h"

#include "models/model_error.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
    // fromJson of the parsed text, without ever holding the whole document:
    // see ConfigDocument. Throws JsonTooDeep or nlohmann's parse_error for
    // text that is not JSON, else as fromJson.
    static ConfigModel fromJsonText(std::string_view text);
    // Every key in order, nested records as objects; unknown keys are not kept.
    nlohmann::ordered_json toJson() const;
    // Appends toJson().dump() to `out`, building one channel's JSON at a time.
    void appendJsonText(QByteArray& out) const;

    friend bool operator==(const ConfigModel&, const ConfigModel&) = default;

private:
    friend class ConfigDocument;
    static ConfigModel read(const nlohmann::ordered_json& json, std::vector<ChannelModel>* channels,
                            const std::optional<ModelTypeError>& channelError);
    nlohmann::ordered_json toJson(bool withChannels) const;
};

// JSON text holding a configuration, parsed in one pass into a small document
// and the configuration's channels: each channel element becomes a
// ChannelModel as soon as it has been read and leaves the document, and keys
// no record reads are skipped, so a configuration of many megabytes never
// exists as a whole document in memory. The configuration is the root object,
// or the object under the root's `wrapperKey` (config.json's "config"), whose
// other root keys are kept as they are (`keptRootKeys`; others are skipped).
class ConfigDocument {
public:
    // Throws JsonTooDeep or nlohmann's parse_error for text that is not JSON.
    ConfigDocument(std::string_view text, const char* wrapperKey = nullptr,
                   std::vector<std::string> keptRootKeys = {});

    // The document without the channel elements and the skipped keys.
    const nlohmann::ordered_json& document() const { return m_document; }
    // The configuration at `json` (the root, or the wrapper key's value in
    // document()) read as ConfigModel::fromJson would read it whole: the
    // same record, or the same ModelTypeError. Once only: the channels move
    // into the record.
    ConfigModel take(const nlohmann::ordered_json& json);

private:
    nlohmann::ordered_json m_document;
    std::vector<ChannelModel> m_channels;
    std::optional<ModelTypeError> m_channelError;
};

} // namespace vestrel
