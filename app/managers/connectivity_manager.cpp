#include "managers/connectivity_manager.h"

#include "managers/logger_manager.h"
#include "provider/connectivity_provider.h"
#include "utils/async.h"
#include "utils/file_io.h"
#include "utils/logging/logging_facility.h"

namespace vestrel {

ConnectivityManager* ConnectivityManager::_singleton = nullptr;

ConnectivityManager& ConnectivityManager::instance() {
    if (!_singleton)
        _singleton = new ConnectivityManager();
    return *_singleton;
}

ConnectivityManager::ConnectivityManager() {
    params.set(QStringLiteral("token"), QString());
    params.set(QStringLiteral("server_url"), QString());
    params.set(QStringLiteral("zone"), QString());
    params.set(QStringLiteral("readonly"), false);
    pendingParams.set(QStringLiteral("token"), QString());
    pendingParams.set(QStringLiteral("server_url"), QString());
    pendingParams.set(QStringLiteral("zone"), QString());
}

void ConnectivityManager::init() {
    if (!ConnectivityProvider::initialContent.trimmed().isEmpty())
        _parseContent(ConnectivityProvider::initialContent);
}

QCoro::Task<> ConnectivityManager::readConnectivity() {
    const QString file = ConnectivityProvider::serverFile();
    file_io::ensureExists(file, false, FileAccess::OwnerOnly);
    try {
        _parseContent(file_io::readText(file));
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
        spawn(LoggerManager::instance().errorLog(
            {102, QStringLiteral("Failed to retrieve connectivity parameters"),
             ErrorLevel::Error}));
    }
    co_return;
}

void ConnectivityManager::_parseContent(const QString& text) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const auto parsed = readParamLine(line);
        if (!parsed)
            continue;
        params.set(parsed->key, typedParamValue(parsed->key, parsed->value));
        pendingParams.set(parsed->key, parsed->value);
    }
    LoggingFacility::instance().addSecret(token());
    notifyListeners();
}

QCoro::Task<> ConnectivityManager::_writeContent(QString file, QString text) {
    try {
        file_io::replaceText(file, text, FileAccess::OwnerOnly);
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
        spawn(LoggerManager::instance().errorLog(
            {103, QStringLiteral("Failed to write connectivity parameters"), ErrorLevel::Error}));
    }
    co_return;
}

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
    params.set(key, value);
}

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
    const ParamValue value = params.value(QStringLiteral("readonly"), false);
    const bool* flag = std::get_if<bool>(&value);
    return flag && *flag;
}

} // namespace vestrel
