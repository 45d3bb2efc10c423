#include "models/config_model.h"

#include "models/json_reader.h"
#include "utils/bounded_json.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace vestrel {

namespace {

using Json = nlohmann::ordered_json;

// The keys ConfigModel::read reads; a configuration's other keys are skipped.
constexpr std::array<std::string_view, 8> kConfigKeys = {
    "zone_name", "zone_code", "customer", "config_url", "config_retrieval_interval",
    "timezone",  "channels",  "hide_quit"};

bool isConfigKey(std::string_view key) {
    return std::ranges::find(kConfigKeys, key) != kConfigKeys.end();
}

} // namespace

ConfigModel ConfigModel::fromJson(const nlohmann::ordered_json& json) {
    return read(json, nullptr, std::nullopt);
}

ConfigModel ConfigModel::read(const nlohmann::ordered_json& json,
                              std::vector<ChannelModel>* channels,
                              const std::optional<ModelTypeError>& channelError) {
    const JsonReader in(json, "config");
    ConfigModel m;
    m.zoneName = in.string("zone_name");
    m.zoneCode = in.string("zone_code");
    m.configUrl = in.string("config_url");
    m.configRetrievalInterval = in.integer("config_retrieval_interval");
    m.timezone = in.string("timezone");
    m.customer = in.record<CustomerModel>("customer");
    // Channels read while the text was parsed left an empty array behind,
    // which still says that the key is there and is an array.
    m.channels = in.list<ChannelModel>("channels");
    if (channels) {
        if (channelError)
            throw *channelError;
        m.channels = std::move(*channels);
    }
    m.hideQuit = in.boolean("hide_quit");
    return m;
}

ConfigModel ConfigModel::fromJsonText(std::string_view text) {
    ConfigDocument parsed(text);
    return parsed.take(parsed.document());
}

nlohmann::ordered_json ConfigModel::toJson() const {
    return toJson(true);
}

nlohmann::ordered_json ConfigModel::toJson(bool withChannels) const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["zone_name"] = zoneName.toStdString();
    json["zone_code"] = zoneCode.toStdString();
    json["config_url"] = configUrl.toStdString();
    json["config_retrieval_interval"] = configRetrievalInterval;
    json["timezone"] = timezone.toStdString();
    json["customer"] = customer.toJson();
    nlohmann::ordered_json channelList = nlohmann::ordered_json::array();
    if (withChannels) {
        for (const ChannelModel& channel : channels)
            channelList.push_back(channel.toJson());
    }
    json["channels"] = std::move(channelList);
    json["hide_quit"] = hideQuit;
    return json;
}

void ConfigModel::appendJsonText(QByteArray& out) const {
    // Every key but the channels, with an empty list in their place: after
    // it only hide_quit's true or false follows, so the last empty list in
    // the text is the channels'.
    const std::string head = toJson(false).dump();
    const std::string marker = "\"channels\":[]";
    const std::size_t at = head.rfind(marker);
    const std::size_t listOpen = at + marker.size() - 1;
    // Room for the whole text at once: grown piece by piece, the text would
    // be copied into ever larger blocks, each time beside the old one.
    qsizetype size = out.size() + static_cast<qsizetype>(head.size() + channels.size());
    for (const ChannelModel& channel : channels)
        size += static_cast<qsizetype>(channel.toJson().dump().size());
    out.reserve(size);
    out.append(head.data(), static_cast<qsizetype>(listOpen));
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (i > 0)
            out.append(',');
        const std::string channel = channels[i].toJson().dump();
        out.append(channel.data(), static_cast<qsizetype>(channel.size()));
    }
    out.append(head.data() + listOpen, static_cast<qsizetype>(head.size() - listOpen));
}

ConfigDocument::ConfigDocument(std::string_view text, const char* wrapperKey,
                               std::vector<std::string> keptRootKeys) {
    if (jsonNestedDeeperThan(text))
        throw JsonTooDeep(kMaxJsonDepth);
    // Depth of the configuration object: 0 for the root, 1 under the wrapper.
    const int configDepth = wrapperKey ? 1 : 0;
    bool wrapperNext = false; // the root's wrapper key was just read
    bool inConfig = !wrapperKey;
    bool channelsNext = false; // the configuration's "channels" key was just read
    bool inChannels = false;
    std::size_t index = 0;
    const auto element = [this, &index](const Json* channel) {
        const std::string name = "channels[" + std::to_string(index++) + ']';
        if (m_channelError)
            return;
        if (!channel) {
            m_channelError = ModelTypeError({"config"}, name, ModelTypeError::Problem::WrongType);
            return;
        }
        try {
            m_channels.push_back(ChannelModel::fromJson(*channel));
        } catch (const ModelTypeError& e) {
            m_channelError = e.nestedIn("config", name);
        }
    };
    const Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event,
                                                 Json& parsed) {
        using Event = Json::parse_event_t;
        if (wrapperKey && depth == 1) {
            if (event == Event::key) {
                const std::string& key = parsed.get_ref<const std::string&>();
                wrapperNext = key == wrapperKey;
                return wrapperNext || std::ranges::find(keptRootKeys, key) != keptRootKeys.end();
            }
            if (event == Event::object_start && wrapperNext)
                inConfig = true;
            if (event == Event::object_end && inConfig)
                inConfig = false;
        }
        if (!inConfig)
            return true;
        if (depth == configDepth + 1) {
            if (event == Event::key) {
                const std::string& key = parsed.get_ref<const std::string&>();
                channelsNext = key == "channels";
                if (channelsNext) {
                    // A later "channels" key replaces an earlier one.
                    m_channels.clear();
                    m_channelError.reset();
                    index = 0;
                }
                return isConfigKey(key);
            }
            if (event == Event::array_start && channelsNext)
                inChannels = true;
            if (event == Event::array_end && inChannels)
                inChannels = false;
            return true;
        }
        if (inChannels && depth == configDepth + 2) {
            if (event == Event::object_end) {
                element(&parsed);
                return false;
            }
            if (event == Event::array_end || event == Event::value) {
                element(nullptr);
                return false;
            }
        }
        return true;
    };
    m_document = Json::parse(text.begin(), text.end(), callback);
}

ConfigModel ConfigDocument::take(const nlohmann::ordered_json& json) {
    return ConfigModel::read(json, &m_channels, m_channelError);
}

} // namespace vestrel
