#pragma once

#include "models/config_model.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace vestrel {

// What a request for a configuration came to.
enum class ConfigOutcome {
    Received, // a usable configuration
    Refused,  // the server answered, with an error status or a body that is no configuration
    NoAnswer, // nothing came back from the server: no connection, a name, TLS or proxy
              // failure, a time-out, an answer cut short, or a gateway or proxy that
              // reached no server (407, 502, 503, 504)
};

struct ConfigAnswer {
    std::optional<ConfigModel> config; // present exactly when Received
    ConfigOutcome outcome = ConfigOutcome::NoAnswer;
};

// Fetches the client configuration from the backend. Never throws: any failure
// yields nothing.
class ConfigService {
public:
    // With the stored connectivity parameters.
    static QCoro::Task<std::optional<ConfigModel>> getConfigs();
    // With candidate parameters; an absent one is taken from the stored ones.
    static QCoro::Task<std::optional<ConfigModel>>
    changeConncetivityParams(std::optional<QString> token, std::optional<QString> serverUrl,
                             std::optional<QString> zone);
    // changeConncetivityParams() telling, when no configuration came back,
    // whether the server refused the candidate or did not answer.
    static QCoro::Task<ConfigAnswer> tryConnectivityParams(std::optional<QString> token,
                                                           std::optional<QString> serverUrl,
                                                           std::optional<QString> zone);

private:
    static QCoro::Task<ConfigAnswer> request(QString serverUrl, QString zone, QString token);
};

} // namespace vestrel
