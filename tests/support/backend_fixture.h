#pragma once

#include "test_env.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <memory>
#include <source_location>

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
    // Both fail the test at the calling line when the backend refuses them.
    void putConfig(const nlohmann::json& config,
                   std::source_location where = std::source_location::current()) const;
    void fault(const nlohmann::json& fault,
               std::source_location where = std::source_location::current()) const;
};

} // namespace vestrel::test
