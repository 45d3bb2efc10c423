/*
 * Keeps the connectivity parameters in two maps that every parse of the server file fills line by
 * line: params holds typed values and pendingParams holds the raw strings. init parses the
 * provider's initial content and readConnectivity parses the file itself. Each parse registers the
 * token with the logging facility and notifies listeners. A change to server_url, token or zone is
 * first sent to ConfigManager together with the other two values in effect. Only a Received
 * outcome sets the pending strings, rewrites and re-parses the file, and then replaces
 * TimerManager's intervals.
 */
#include "managers/connectivity_manager.h"

#include "managers/config_manager.h"
#include "managers/logger_manager.h"
#include "managers/timer_manager.h"
#include "provider/connectivity_provider.h"
#include "service_registry.h"
#include "utils/async.h"
#include "utils/file_io.h"
#include "utils/logging/logging_facility.h"

#include <QSet>
#include <QStringList>

#include <utility>

namespace vestrel {

ConnectivityManager* ConnectivityManager::_singleton = nullptr;

// Creates the manager on the first call and returns the same object after that; the private
// constructor leaves this as the only way to get one.
ConnectivityManager& ConnectivityManager::instance() {
    if (!_singleton)
        _singleton = new ConnectivityManager();
    return *_singleton;
}

// Seeds both maps so the accessors and the file rewrite find the three string keys before any
// parse; readonly starts only in params, as false.
ConnectivityManager::ConnectivityManager() {
    params.set(QStringLiteral("token"), QString());
    params.set(QStringLiteral("server_url"), QString());
    params.set(QStringLiteral("zone"), QString());
    params.set(QStringLiteral("readonly"), false);
    pendingParams.set(QStringLiteral("token"), QString());
    pendingParams.set(QStringLiteral("server_url"), QString());
    pendingParams.set(QStringLiteral("zone"), QString());
}

// Content that is only whitespace is not parsed, so the seeded empty values stay and no listener
// is notified.
void ConnectivityManager::init() {
    if (!ConnectivityProvider::initialContent.trimmed().isEmpty())
        _parseContent(ConnectivityProvider::initialContent);
}

QCoro::Task<> ConnectivityManager::readConnectivity() {
    const QString file = ConnectivityProvider::serverFile();
    file_io::ensureExists(file, false, FileAccess::OwnerOnly);
    // A read failure is handled and sent to error.txt as kConnectivityRead instead of being
    // thrown, so the task always completes and params keeps what it held.
    try {
        _parseContent(file_io::readText(file));
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
        spawn(LoggerManager::instance().errorLog(
            {error_code::kConnectivityRead,
             QStringLiteral("Failed to retrieve connectivity parameters"), ErrorLevel::Error}));
    }
    co_return;
}

// Every line that readParamLine accepts overwrites both maps, with no limit to the known keys. If
// two accepted lines carry zone, the second one's value is kept.
void ConnectivityManager::_parseContent(const QString& text) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const auto parsed = readParamLine(line);
        if (!parsed)
            continue;
        params.set(parsed->key, typedParamValue(parsed->key, parsed->value));
        pendingParams.set(parsed->key, parsed->value);
    }
    // Runs after every parse, even when the token is empty.
    LoggingFacility::instance().addSecret(token());
    notifyListeners();
}

// A write failure is logged as kFailure and not thrown, so _changeConnectivityParams goes on to
// re-read whatever the file then holds.
QCoro::Task<> ConnectivityManager::_writeContent(QString file, QString text) {
    try {
        file_io::replaceText(file, text, FileAccess::OwnerOnly);
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
        spawn(LoggerManager::instance().errorLog(
            {error_code::kFailure, QStringLiteral("Failed to write connectivity parameters"),
             ErrorLevel::Error}));
    }
    co_return;
}

// Rewrites only the auto_update_check line and drops blank lines, keeping the others in order; a
// missing key is appended. Example: "token: a", "", "zone: b" with value true becomes "token:
// a\nzone: b\nauto_update_check: true\n".
QCoro::Task<> ConnectivityManager::updateSingleParam(QString value) {
    const QString file = ConnectivityProvider::serverFile();
    file_io::ensureExists(file, true, FileAccess::OwnerOnly);
    const QString text = file_io::readText(file);
    const QString key = QStringLiteral("auto_update_check");
    QString out;
    bool found = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty())
            continue;
        // The key is the text before the first colon, untrimmed, so a line with a leading space
        // does not match and is copied as it is; a line with no colon is its own key.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const QString lineKey = colon < 0 ? line : line.left(colon);
        if (lineKey == key) {
            out += key + QStringLiteral(": ") + value + QLatin1Char('\n');
            found = true;
        } else {
            out += line + QLatin1Char('\n');
        }
    }
    if (!found)
        out += key + QStringLiteral(": ") + value + QLatin1Char('\n');
    co_await _writeContent(file, out);
    // params gets the raw string here, not a value converted by typedParamValue.
    params.set(key, value);
}

// The three wrappers only name their key; the result and the side effects are changeParam's.
QCoro::Task<ConnectivityManager::Change>
ConnectivityManager::changeServerUrl(QString value, ServiceRegistry& context) {
    return changeParam(QStringLiteral("server_url"), std::move(value), context);
}

QCoro::Task<ConnectivityManager::Change>
ConnectivityManager::changeToken(QString value, ServiceRegistry& context) {
    return changeParam(QStringLiteral("token"), std::move(value), context);
}

QCoro::Task<ConnectivityManager::Change> ConnectivityManager::changeZone(QString value,
                                                                         ServiceRegistry& context) {
    return changeParam(QStringLiteral("zone"), std::move(value), context);
}

QCoro::Task<ConnectivityManager::Change>
ConnectivityManager::changeParam(QString key, QString value, ServiceRegistry& context) {
    const QString inEffect = paramText(params.value(key, QString()));
    // The comparison is done on text, so re-entering the current value asks nothing of the
    // backend.
    if (value == inEffect)
        co_return Change::Unchanged;
    // The candidate is the values in effect with this one replaced: a value
    // refused earlier is not sent again.
    QString serverUrl = this->serverUrl();
    QString token = this->token();
    QString zone = this->zone();
    // Any key other than server_url or token is treated as zone.
    if (key == QLatin1String("server_url"))
        serverUrl = value;
    else if (key == QLatin1String("token"))
        token = value;
    else
        zone = value;
    // Named before it is awaited (coroutine rules: utils/async.h).
    QCoro::Task<ConfigOutcome> trying =
        context.get<ConfigManager>().changeConnectivityParams(serverUrl, token, zone);
    const ConfigOutcome outcome = co_await std::move(trying);
    // Both early returns leave params, pendingParams, the file and polling untouched.
    if (outcome == ConfigOutcome::NoAnswer)
        co_return Change::NoAnswer;
    if (outcome != ConfigOutcome::Received)
        co_return Change::Refused;
    // What the backend accepted is what is written.
    pendingParams.set(QStringLiteral("server_url"), serverUrl);
    pendingParams.set(QStringLiteral("token"), token);
    pendingParams.set(QStringLiteral("zone"), zone);
    // The file is written and re-parsed first, so params already holds the accepted values when
    // TimerManager replaces the intervals.
    co_await _changeConnectivityParams();
    QCoro::Task<> polling = context.get<TimerManager>().replaceNotificationIntervals(context);
    co_await std::move(polling);
    co_return Change::Accepted;
}

QCoro::Task<> ConnectivityManager::_changeConnectivityParams() {
    const QString file = ConnectivityProvider::serverFile();
    file_io::ensureExists(file, false, FileAccess::OwnerOnly);
    const QStringList lines = file_io::readText(file).split(QLatin1Char('\n'));
    auto line = [this](const QString& key) {
        return key + QStringLiteral(": ") + pendingParams.value(key, QString()) + QLatin1Char('\n');
    };
    const QString tokenKey = QStringLiteral("token");
    const QString serverKey = QStringLiteral("server_url");
    const QString zoneKey = QStringLiteral("zone");
    QString text;
    // An empty file splits into one empty string, which is the case the size-one test catches;
    // only this branch writes a readonly line.
    if (lines.isEmpty() || (lines.size() == 1 && lines.front().isEmpty())) {
        text = line(tokenKey) + line(serverKey) + line(zoneKey) + QStringLiteral("readonly: ") +
               (readonly() ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char('\n');
    } else {
        // Every line whose key was parsed is written with its pending value,
        // duplicates included; anything else (blank lines, log_path, keys
        // added since the last parse) is dropped.
        QSet<QString> written;
        for (const QString& current : lines) {
            // The untrimmed text before the colon must equal a pendingParams key exactly to be
            // kept.
            const qsizetype colon = current.indexOf(QLatin1Char(':'));
            const QString key = colon < 0 ? current : current.left(colon);
            if (!pendingParams.contains(key))
                continue;
            text += line(key);
            written.insert(key);
        }
        // Missing keys are appended in the fixed order token, server_url, zone. readonly is not
        // appended, so after the re-parse params keeps its previous readonly.
        for (const QString& key : {tokenKey, serverKey, zoneKey}) {
            if (!written.contains(key))
                text += line(key);
        }
    }
    co_await _writeContent(file, text);
    // Reading back means params reflects what is actually on disk, even after a failed write.
    _parseContent(file_io::readText(file));
}

// Each accessor converts the stored value with paramText; an absent key gives an empty string.
QString ConnectivityManager::serverUrl() const {
    return paramText(params.value(QStringLiteral("server_url"), QString()));
}

QString ConnectivityManager::zone() const {
    return paramText(params.value(QStringLiteral("zone"), QString()));
}

QString ConnectivityManager::token() const {
    return paramText(params.value(QStringLiteral("token"), QString()));
}

bool ConnectivityManager::readonly() const {
    // Only an actual bool true counts; a parsed value of any other type reads as false.
    const ParamValue value = params.value(QStringLiteral("readonly"), false);
    const bool* flag = std::get_if<bool>(&value);
    return flag && *flag;
}

} // namespace vestrel
