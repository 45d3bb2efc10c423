#pragma once

#include "models/config_model.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace vestrel {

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

private:
    static QCoro::Task<std::optional<ConfigModel>> request(QString serverUrl, QString zone,
                                                           QString token);
};

} // namespace vestrel
