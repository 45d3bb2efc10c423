#pragma once

#include "test_env.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <memory>

namespace vestrel::test {

// A data folder, a demo backend and a client pointed at it, with fixed device data.
class BackendFixture {
public:
    explicit BackendFixture(QStringList backendArgs = {});

    DataDir data;
    DemoBackend backend;

    // Writes server.txt for the backend (or the given values) and parses it.
    void connect(const QString& zone = {}, const QString& token = {}) const;
    nlohmann::json requests() const;
    nlohmann::json history() const;
    nlohmann::json servedConfig() const;
    void putConfig(const nlohmann::json& config) const;
    void fault(const nlohmann::json& fault) const;
};

} // namespace vestrel::test
