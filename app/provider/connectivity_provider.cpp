/*
 * Keeps the connectivity parameters in server.txt in the application directory, with both files
 * opened owner-only. init makes sure the file exists and keeps its non-blank text in
 * initialContent. lookForOldConnectivityParams copies parameters from vestrel_config.txt when
 * server.txt is missing or blank. replaceConnectivityParams rewrites server.txt. The last two log
 * their errors instead of throwing.
 */
#include "provider/connectivity_provider.h"

#include "managers/logger_manager.h"
#include "utils/async.h"
#include "utils/directory_helper.h"
#include "utils/file_io.h"
#include "utils/logging/logging_facility.h"

namespace vestrel {

// init leaves this value unchanged when server.txt is blank.
QString ConnectivityProvider::initialContent;

QString ConnectivityProvider::serverFile() {
    return DirectoryHelper::filePath(QStringLiteral("server.txt"));
}

QString ConnectivityProvider::legacyFile() {
    return DirectoryHelper::filePath(QStringLiteral("vestrel_config.txt"));
}

QCoro::Task<> ConnectivityProvider::lookForOldConnectivityParams() {
    try {
        const QString server = serverFile();
        // A non-blank server.txt wins, so the legacy file is read only while server.txt is missing
        // or holds only white space.
        if (file_io::exists(server) && !file_io::readText(server).trimmed().isEmpty())
            co_return;
        const QString legacy = legacyFile();
        if (!file_io::exists(legacy))
            co_return;
        const QString text = file_io::readText(legacy);
        if (text.trimmed().isEmpty())
            co_return;
        ParamMap map;
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            // Lines that readParamLine rejects are skipped. Accepted lines are set in file order,
            // with the value typed by key.
            if (auto parsed = readParamLine(line))
                map.set(parsed->key, typedParamValue(parsed->key, parsed->value));
        }
        co_await replaceConnectivityParams(std::move(map));
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
}

QCoro::Task<> ConnectivityProvider::replaceConnectivityParams(ParamMap map) {
    try {
        const QString server = serverFile();
        file_io::ensureExists(server, true, FileAccess::OwnerOnly);
        file_io::replaceText(server, writeParams(map), FileAccess::OwnerOnly);
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
        // The failure also goes to the error log, which is not awaited.
        spawn(LoggerManager::instance().errorLog(
            {error_code::kFailure, QStringLiteral("Failed to replace connectivity parameters"),
             ErrorLevel::Error}));
    }
    co_return;
}

QCoro::Task<> ConnectivityProvider::init() {
    const QString server = serverFile();
    // Unlike the other two functions, init catches nothing, so a file error reaches its caller.
    file_io::ensureExists(server, true, FileAccess::OwnerOnly);
    const QString text = file_io::readText(server);
    if (!text.trimmed().isEmpty())
        initialContent = text;
    co_return;
}

} // namespace vestrel
