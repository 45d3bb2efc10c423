#pragma once

#include "models/config_model.h"
#include "network/config_service.h"
#include "utils/change_notifier.h"
#include "utils/instant.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace vestrel {

// Holds the configuration in use: loads config.json while it is valid, fetches a
// fresh one when it is not or when its retrieval interval has run out, tries
// candidate connectivity parameters, and resets the client when the customer
// is no longer active.
class ConfigManager : public ChangeNotifier {
    Q_OBJECT
public:
    // What the stored copy of a configuration may add around the downloaded
    // one (its time, token and JSON around them) when its size is bounded.
    static constexpr qint64 kStoredConfigOverhead = qint64{1} << 20;

    static ConfigManager& instance();

    // The shortest time between two scheduled retrievals, whatever the
    // configuration asks for.
    static constexpr qint64 kMinRetrievalIntervalSeconds = 60;
    // While no configuration is held, a failed retrieval is tried again after
    // the first delay, doubled with every further failure up to the last one;
    // each wait gets up to a tenth more at random so clients spread out.
    static constexpr qint64 kFirstRetrySeconds = 30;
    static constexpr qint64 kLastRetrySeconds = 1800;

    std::optional<ConfigModel> config;
    std::optional<Instant> lastUpdate; // local time
    bool lastRetrievalSucceeded = false;
    std::vector<ChannelModel> channels;
    QPointer<QTimer> configRetrievalTimer;
    qint64 configRetrievalIntervalSeconds = 0;
    // Failed retrievals in a row while no configuration was held.
    int failedRetrievalsWithoutConfig = 0;

    // The clock for lastUpdate and the time elapsed since it; tests replace it.
    std::function<Instant()> nowLocal = [] {
        return Instant::nowLocal();
    };

    // Set by the application root: stops feed polling after a factory reset.
    static std::function<void()> onFactoryReset;
    // Set by the application root: called whenever a configuration has been
    // taken into use by a retrieval or from config.json; starts feed polling
    // when none runs (a first start during an outage, a reactivation).
    static std::function<void()> onConfigInUse;

    QCoro::Task<> getNewConfigsFromServer(bool force = false);
    // Received: the candidate's configuration is in use. Otherwise nothing
    // changed, and the outcome says whether the server refused the candidate
    // or did not answer.
    QCoro::Task<ConfigOutcome> changeConnectivityParams(QString serverUrl, QString token,
                                                        QString zone);

    QCoro::Task<bool> checkIfConfigsExistAndValid();
    QCoro::Task<> loadConfigsFromJSON();
    QCoro::Task<> saveConfigsAsJSON();
    QCoro::Task<bool> checkConfigsSanity();
    QCoro::Task<> _clearSavedConfig();
    QCoro::Task<> resetToFactoryDefaults();
    QCoro::Task<> setConfigsRetrievalTimer();
    void computeConfigRetrievalIntervalSeconds();
    void setChannels(std::vector<ChannelModel> list);

    static QString configFile();

private:
    ConfigManager() = default;
    void cancelRetrievalTimer();
    void noteRetrieval(bool succeeded);
    // After a factory reset: the connection parameters are still held in
    // memory but server.txt is empty; a configuration taken in writes them back.
    QCoro::Task<> reactivate();
    void configInUse();

    bool m_resetToFactoryDefaults = false;

    static ConfigManager* _singleton;
};

// The top-level name of the same instance.
inline ConfigManager& configManager() {
    return ConfigManager::instance();
}

} // namespace vestrel
