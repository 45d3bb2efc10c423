// Retrieval of the configuration while the backend cannot give one.
#include "backend_fixture.h"

#include "managers/config_manager.h"
#include "utils/async.h"

#include <gtest/gtest.h>

using namespace vestrel;
using namespace vestrel::test;
using nlohmann::json;

// With no configuration held, each failed retrieval waits twice as long as the
// one before, from 30 s up to 30 minutes, plus up to a tenth at random; the
// first configuration received brings back its own interval.
TEST(ConfigManager, FailuresWithoutConfigurationBackOff) {
    BackendFixture f;
    f.connect();
    ConfigManager& m = ConfigManager::instance();
    const qint64 expected[] = {30, 60, 120, 240, 480, 960, 1800, 1800, 1800};
    f.fault({{"path_prefix", "/demo/config"}, {"status", 503}, {"count", std::size(expected)}});
    bool first = true;
    for (const qint64 wait : expected) {
        run(m.getNewConfigsFromServer(!first));
        first = false;
        ASSERT_FALSE(m.config.has_value());
        EXPECT_FALSE(m.lastRetrievalSucceeded);
        EXPECT_GE(m.configRetrievalIntervalSeconds, wait);
        EXPECT_LE(m.configRetrievalIntervalSeconds, wait + wait / 10);
        ASSERT_TRUE(m.configRetrievalTimer);
        EXPECT_EQ(m.configRetrievalTimer->interval(), m.configRetrievalIntervalSeconds * 1000);
    }

    run(m.getNewConfigsFromServer(true));
    ASSERT_TRUE(m.config.has_value());
    const qint64 interval = f.servedConfig()["config_retrieval_interval"].get<qint64>();
    EXPECT_NEAR(m.configRetrievalIntervalSeconds, interval, 2);

    // A failure while a configuration is held keeps the ordinary interval.
    f.fault({{"path_prefix", "/demo/config"}, {"status", 503}, {"count", 1}});
    run(m.getNewConfigsFromServer(true));
    EXPECT_FALSE(m.lastRetrievalSucceeded);
    EXPECT_NEAR(m.configRetrievalIntervalSeconds, interval, 2);
}
