/*
 * Keeps the client's configuration in memory and in config.json, checked against the backend named
 * in server.txt. getNewConfigsFromServer is the main path: unless forced, it reuses the saved copy
 * when it loads, passes the sanity check and is younger than its interval; otherwise it fetches
 * one. It then computes the next wait and arms a timer that calls it again with force.
 * changeConnectivityParams ends the same way. An inactive customer empties the files through
 * resetToFactoryDefaults, and the next active configuration calls reactivate. Listeners are
 * notified after each change to config, channels, status or interval.
 */
#include "managers/config_manager.h"

#include "database/db/sqlite_file.h"
#include "managers/connectivity_manager.h"
#include "managers/logger_manager.h"
#include "models/stored_config.h"
#include "network/api_client.h"
#include "network/config_service.h"
#include "provider/connectivity_provider.h"
#include "repository/history_repository.h"
#include "utils/async.h"
#include "utils/connectivity_format.h"
#include "utils/directory_helper.h"
#include "utils/file_io.h"
#include "utils/logging/log.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vestrel {

ConfigManager* ConfigManager::_singleton = nullptr;
std::function<void()> ConfigManager::onFactoryReset;
std::function<void()> ConfigManager::onConfigInUse;

// Created on first use and kept for the rest of the run.
ConfigManager& ConfigManager::instance() {
    if (!_singleton)
        _singleton = new ConfigManager();
    return *_singleton;
}

QString ConfigManager::configFile() {
    return DirectoryHelper::filePath(QStringLiteral("config.json"));
}

namespace {

// Whole seconds from `then` to `now`: the difference is taken at full
// precision and only then truncated toward zero, so 3600.3 s count as 3600.
qint64 wholeSecondsBetween(const Instant& then, const Instant& now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now.time - then.time).count();
}

// A last retrieval later than now comes from a clock that was wrong or a file
// that was edited; it says nothing about the copy's age, so the copy is stale.
bool isInFuture(const Instant& then, const Instant& now) {
    return then.time > now.time;
}

void emptyIfExists(const QString& path) {
    if (file_io::exists(path))
        file_io::replaceText(path, QString(), FileAccess::OwnerOnly);
}

} // namespace

// The three return paths after a factory reset skip the scheduling at the end. Since
// resetToFactoryDefaults has cancelled the timer, no further retrieval is scheduled from here.
// Every other path, success or failure, computes a new interval and replaces the timer.
QCoro::Task<> ConfigManager::getNewConfigsFromServer(bool force) {
    bool fetch = true;
    if (!force) {
        const bool valid = co_await checkIfConfigsExistAndValid();
        if (valid) {
            lastRetrievalSucceeded = true;
            notifyListeners();
            Log::i(QStringLiteral("Configs are valid"));
            if (config && !config->customer.active) {
                co_await resetToFactoryDefaults();
                co_return;
            }
            fetch = false;
            configInUse();
        }
    }

    if (fetch) {
        try {
            std::optional<ConfigModel> model = co_await ConfigService::getConfigs();
            // No configuration came back. lastUpdate is still set to now, so with a configuration
            // held the next try waits a full interval: for example, with 3600 s, the next try
            // comes 3600 s later. Without one, the retry backoff applies.
            if (!model) {
                lastUpdate = nowLocal();
                noteRetrieval(false);
                if (config && !config->customer.active) {
                    co_await resetToFactoryDefaults();
                    co_return;
                }
            } else if (!model->customer.active) {
                co_await resetToFactoryDefaults();
                co_return;
            } else {
                config = std::move(*model);
                model.reset();
                lastUpdate = nowLocal();
                noteRetrieval(true);
                co_await saveConfigsAsJSON();
                setChannels(config->channels);
                // Set only by resetToFactoryDefaults, so this runs for the first active
                // configuration after a reset and writes server.txt back.
                if (m_resetToFactoryDefaults)
                    co_await reactivate();
                configInUse();
            }
        } catch (const std::exception& e) {
            LoggingFacility::instance().handle(e);
            lastUpdate = nowLocal();
            noteRetrieval(false);
        }
    }

    computeConfigRetrievalIntervalSeconds();
    co_await setConfigsRetrievalTimer();
}

// Age is compared against the unfloored configRetrievalInterval and truncated to whole seconds.
// With 3600, a copy 3600.3 s old is still valid and one 3601 s old is not.
QCoro::Task<bool> ConfigManager::checkIfConfigsExistAndValid() {
    try {
        co_await loadConfigsFromJSON();
        const bool sane = co_await checkConfigsSanity();
        if (!config || !lastUpdate || !sane)
            co_return false;
        const Instant now = nowLocal();
        if (isInFuture(*lastUpdate, now))
            co_return false;
        co_return wholeSecondsBetween(*lastUpdate, now) <= config->configRetrievalInterval;
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
    co_return false;
}

// A missing or all-whitespace file leaves config and lastUpdate as they were. A throw while
// parsing is logged by the catch below and changes nothing either.
QCoro::Task<> ConfigManager::loadConfigsFromJSON() {
    try {
        const QString path = configFile();
        if (!file_io::exists(path))
            co_return;
        // What no download could have brought is not read at all: a file past
        // the bound of a configuration download (and the little the stored
        // copy adds around it) is put aside as damaged.
        const qint64 bound = ApiClient::defaultLimits(RequestKind::Configuration).maxBodyBytes +
                             kStoredConfigOverhead;
        if (const qint64 size = QFileInfo(path).size(); size > bound) {
            const QString aside = sqlite_file::moveAside(path, QDateTime::currentDateTime());
            throw std::runtime_error(QStringLiteral("config.json is %1 bytes, more than the %2 a "
                                                    "configuration may take; moved aside to %3")
                                         .arg(size)
                                         .arg(bound)
                                         .arg(QFileInfo(aside).fileName())
                                         .toStdString());
        }
        StoredConfig stored;
        {
            // The text goes as soon as it has been read.
            const QByteArray text = file_io::readBytes(path);
            if (std::ranges::all_of(text, [](char c) { return std::isspace(uchar(c)) != 0; }))
                co_return;
            stored = readStoredConfig(std::string_view(text.constData(), text.size()));
        }
        // The configuration and channels are taken in before the token is compared; on a mismatch,
        // _clearSavedConfig drops them again.
        config = std::move(stored.config);
        setChannels(config->channels);
        lastUpdate = storedLastUpdate(stored.root);

        if (const std::optional<QString> token = storedToken(stored.root)) {
            const QString& savedToken = *token;
            const QString currentToken = ConnectivityManager::instance().token();
            if (!savedToken.isEmpty() && !currentToken.isEmpty() && savedToken != currentToken) {
                Log::w(QStringLiteral("Token mismatch — clearing saved config."));
                co_await _clearSavedConfig();
                co_return;
            }
        }
        notifyListeners();
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
}

QCoro::Task<> ConfigManager::saveConfigsAsJSON() {
    if (!config)
        co_return;
    try {
        // {"config":{...},"last_update":"...","token":"..."}, written one
        // channel at a time rather than from a copy of the whole document.
        const nlohmann::ordered_json rest = {
            {"last_update",
             lastUpdate ? lastUpdate->toLocalDateTimeText().toStdString() : std::string()},
            {"token", ConnectivityManager::instance().token().toStdString()}};
        const std::string restText = rest.dump();
        QByteArray text("{\"config\":");
        config->appendJsonText(text);
        text.append(',');
        // restText is {"last_update":...,"token":...}. Skipping its opening brace splices it after
        // the comma, and its closing brace ends the whole document, for example
        // {"config":{...},"last_update":"x","token":"t"}. With no lastUpdate, an empty string is
        // stored.
        text.append(restText.data() + 1, static_cast<qsizetype>(restText.size() - 1));
        const QString path = configFile();
        file_io::ensureExists(path, false, FileAccess::OwnerOnly);
        file_io::replaceContent(path, text, FileAccess::OwnerOnly);
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
}

QCoro::Task<bool> ConfigManager::checkConfigsSanity() {
    const QString server = ConnectivityProvider::serverFile();
    if (!file_io::exists(server))
        co_return false;
    const QString text = file_io::readText(server);
    if (text.trimmed().isEmpty())
        co_return false;

    std::map<QString, QString> values;
    // Each line that readParamLine accepts is stored by key, so a key repeated later in the file
    // overrides the earlier value.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (const auto parsed = readParamLine(line, true))
            values[parsed->key] = parsed->value;
    }
    const auto valueOf = [&values](const QString& key) {
        const auto found = values.find(key);
        return found == values.end() ? QString() : found->second.trimmed();
    };
    const QString serverUrl = valueOf(QStringLiteral("server_url"));
    const QString zone = valueOf(QStringLiteral("zone"));

    // A server.txt cut short names no backend to ask: say so where support
    // looks, and keep the saved copy for when the file is mended.
    if (serverUrl.isEmpty() || zone.isEmpty()) {
        const QString message =
            QStringLiteral("Failed to retrieve connectivity parameters: server.txt has no %1, so "
                           "no configuration can be retrieved.")
                .arg(serverUrl.isEmpty() ? QStringLiteral("server_url") : QStringLiteral("zone"));
        Log::w(message);
        // Named before it is awaited (coroutine rules: utils/async.h).
        const ErrorModel error{error_code::kConnectivityRead, message, ErrorLevel::Error};
        QCoro::Task<QString> logged = LoggerManager::instance().errorLog(error);
        co_await std::move(logged);
        co_return false;
    }

    // The URL only has to appear somewhere in configUrl, while the zone must match exactly.
    // Without a configuration, both checks fail and the clear below still runs.
    const bool urlOk = config && config->configUrl.contains(serverUrl);
    const bool zoneOk = config && config->zoneCode == zone;
    if (!urlOk || !zoneOk) {
        Log::w(QStringLiteral("Config sanity failed (zone/URL mismatch) — clearing saved config."));
        co_await _clearSavedConfig();
    }
    co_return urlOk&& zoneOk;
}

// The file is emptied rather than removed. loadConfigsFromJSON treats an all-whitespace file like
// a missing one, so the next load takes nothing from it.
QCoro::Task<> ConfigManager::_clearSavedConfig() {
    config.reset();
    channels.clear();
    try {
        emptyIfExists(configFile());
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
    co_return;
}

QCoro::Task<> ConfigManager::resetToFactoryDefaults() {
    Log::w(QStringLiteral("Customer inactive — resetting client to factory defaults."));
    m_resetToFactoryDefaults = true;
    cancelRetrievalTimer();
    config.reset();
    channels.clear();
    lastRetrievalSucceeded = false;
    failedRetrievalsWithoutConfig = 0;
    lastUpdate.reset();
    // Each file is emptied on its own, and a failure on one is logged without keeping the others
    // from being emptied.
    for (const char* name : {"server.txt", "config.json", "error.txt"}) {
        try {
            emptyIfExists(DirectoryHelper::filePath(QString::fromLatin1(name)));
        } catch (const std::exception& e) {
            LoggingFacility::instance().handle(e);
        }
    }
    // A history that cannot be deleted must not keep the client polling.
    try {
        co_await HistoryRepository::instance().deleteAllHistory();
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
    // Called only after the state and files are cleared, so feed polling stops once there is
    // nothing left to poll with.
    if (onFactoryReset)
        onFactoryReset();
    notifyListeners();
}

QCoro::Task<> ConfigManager::reactivate() {
    // The flag is cleared before the write, so a write that throws is logged and not tried again
    // on the next configuration.
    m_resetToFactoryDefaults = false;
    Log::w(QStringLiteral("Customer active again — connection parameters written back."));
    // An empty server.txt is written whole from the parameters in memory.
    try {
        QCoro::Task<> writing = ConnectivityManager::instance()._changeConnectivityParams();
        co_await std::move(writing);
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
}

void ConfigManager::configInUse() {
    if (onConfigInUse)
        onConfigInUse();
}

// The counter only grows while no configuration is held, and it stops at 32. Any success resets
// it, and a failure with a configuration held leaves it unchanged.
void ConfigManager::noteRetrieval(bool succeeded) {
    lastRetrievalSucceeded = succeeded;
    if (succeeded)
        failedRetrievalsWithoutConfig = 0;
    else if (!config)
        failedRetrievalsWithoutConfig = std::min(failedRetrievalsWithoutConfig + 1, 32);
}

void ConfigManager::computeConfigRetrievalIntervalSeconds() {
    // Without a configuration there is nothing to poll: a first start during an
    // outage keeps asking, ever less often, instead of waiting a whole day.
    if (!config && failedRetrievalsWithoutConfig > 0) {
        // The wait doubles once per failure after the first: 1 failure gives 30 s, 2 give 60, 6
        // give 960, and 7 would give 1920, which is cut to 1800. bounded(wait / 10 + 1) adds 0 to
        // wait / 10 seconds, so 30 becomes 30 to 33.
        qint64 wait = kFirstRetrySeconds;
        for (int i = 1; i < failedRetrievalsWithoutConfig && wait < kLastRetrySeconds; ++i)
            wait *= 2;
        wait = std::min(wait, kLastRetrySeconds);
        configRetrievalIntervalSeconds = wait + QRandomGenerator::global()->bounded(wait / 10 + 1);
        notifyListeners();
        return;
    }
    // A configured interval below the floor would have every client ask the
    // backend many times a second; the stored value stays as received.
    const qint64 interval =
        config ? std::max<qint64>(config->configRetrievalInterval, kMinRetrievalIntervalSeconds)
               : 86400;
    const Instant now = nowLocal();
    // Example: with an interval of 3600 and a lastUpdate 1000 s ago, the wait is 2600. No
    // configuration and no counted failure gives a whole day. A copy older than its interval, or
    // dated in the future, gets 0 and is fetched at once.
    const qint64 elapsed = lastUpdate ? wholeSecondsBetween(*lastUpdate, now) : 0;
    const bool stale = elapsed > interval || (lastUpdate && isInFuture(*lastUpdate, now));
    configRetrievalIntervalSeconds = stale ? 0 : interval - elapsed;
    notifyListeners();
}

// deleteLater rather than delete, because this also runs inside the timer's own timeout handler.
// The QPointer member would clear itself if the timer were destroyed elsewhere.
void ConfigManager::cancelRetrievalTimer() {
    if (configRetrievalTimer) {
        configRetrievalTimer->stop();
        configRetrievalTimer->deleteLater();
    }
    configRetrievalTimer = nullptr;
}

QCoro::Task<> ConfigManager::setConfigsRetrievalTimer() {
    Log::i(QStringLiteral("config retrieval interval in seconds:  ") +
           QString::number(configRetrievalIntervalSeconds));
    notifyListeners();
    cancelRetrievalTimer();

    // QTimer counts in int milliseconds: longer intervals fire at its limit and
    // simply retrieve early.
    constexpr qint64 maxMs = std::numeric_limits<int>::max();
    // maxMs / 1000 is 2147483 s, so ms reaches at most 2147483000 and fits the int interval. An
    // interval of 0 fires on the next pass of the event loop.
    const qint64 ms = std::clamp<qint64>(configRetrievalIntervalSeconds, 0, maxMs / 1000) * 1000;
    auto* timer = new QTimer(this);
    timer->setInterval(static_cast<int>(ms));
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // Only the timer still registered is cancelled through the member; any other timer just
        // deletes itself, so one firing never stops a newer timer. The forced retrieval then arms
        // the next timer itself.
        if (configRetrievalTimer == timer)
            cancelRetrievalTimer();
        else
            timer->deleteLater();
        spawn(getNewConfigsFromServer(true));
    });
    configRetrievalTimer = timer;
    timer->start();
    co_return;
}

void ConfigManager::setChannels(std::vector<ChannelModel> list) {
    channels = std::move(list);
    notifyListeners();
}

// Nothing held in memory or on disk is touched until the answer carries a configuration. A throw
// is logged and reported as Refused.
QCoro::Task<ConfigOutcome> ConfigManager::changeConnectivityParams(QString serverUrl, QString token,
                                                                   QString zone) {
    // The configuration in use, its retrieval timer, config.json and the
    // retrieval status stay as they are until the backend has answered with a
    // configuration for the candidate: a refused candidate changes nothing.
    try {
        QCoro::Task<ConfigAnswer> trying =
            ConfigService::tryConnectivityParams(token, serverUrl, zone);
        ConfigAnswer answer = co_await std::move(trying);
        std::optional<ConfigModel>& model = answer.config;
        if (!model) {
            Log::w(answer.outcome == ConfigOutcome::NoAnswer
                       ? QStringLiteral("Connectivity change not taken: no answer from the "
                                        "server; the configuration in use is kept.")
                       : QStringLiteral("Connectivity change refused: the server gave no "
                                        "configuration for the candidate parameters; the "
                                        "configuration in use is kept."));
            co_return answer.outcome;
        }
        // Copied rather than moved, because model->channels is still read for setChannels below.
        config = *model;
        lastUpdate = nowLocal();
        noteRetrieval(true);
        co_await saveConfigsAsJSON();
        setChannels(model->channels);
        computeConfigRetrievalIntervalSeconds();
        co_await setConfigsRetrievalTimer();
        co_return ConfigOutcome::Received;
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
    co_return ConfigOutcome::Refused;
}

} // namespace vestrel
