/*
 * Appends time-stamped lines marked with the device to error.txt in the files directory, after a
 * per-run admission check on the error code. The file's old content is discarded before the append
 * once its size is over kMaxFileBytes.
 */
#include "managers/logger_manager.h"

#include "managers/device_data_manager.h"
#include "utils/directory_helper.h"
#include "utils/file_io.h"
#include "utils/logging/logging_facility.h"

namespace vestrel {

LoggerManager* LoggerManager::_singleton = nullptr;

LoggerManager& LoggerManager::instance() {
    if (!_singleton)
        _singleton = new LoggerManager();
    return *_singleton;
}

QString LoggerManager::uuidMarker(const QString& uuid) {
    // Shorter identifiers give what they have: the characters before the last one.
    const qsizetype end = uuid.size() - 1;
    if (end <= 0)
        return QStringLiteral("*");
    const qsizetype start = std::max<qsizetype>(0, end - 7);
    return QStringLiteral("*") + uuid.mid(start, end - start);
}

bool LoggerManager::admit(const ErrorModel& error) {
    auto once = [](bool& flag) {
        if (flag)
            return false;
        flag = true;
        return true;
    };
    switch (error.code) {
    case error_code::kNoInternet:
        return once(logged101);
    case error_code::kConnectivityRead:
        return once(logged102);
    case error_code::kConfiguration:
        return once(logged104);
    case error_code::kHistoryDatabase:
        return once(logged105);
    default:
        // An unlisted code at any level but Info is always refused; the first Info entry of any
        // unlisted code uses up loggedOther for all of them.
        if (error.level != ErrorLevel::Info)
            return false;
        return once(loggedOther);
    }
}

QString LoggerManager::_localPath() {
    return DirectoryHelper::getFilesPath();
}

QString LoggerManager::_localFile() {
    const QString path = _localPath() + QStringLiteral("error.txt");
    file_io::ensureExists(path, false, FileAccess::OwnerOnly);
    return path;
}

qint64 LoggerManager::_getFileSize(const QString& file) {
    return file_io::readBytes(file).size();
}

QCoro::Task<QString> LoggerManager::errorLog(ErrorModel error) {
    if (!admit(error))
        co_return QString();
    // Every file step below runs without suspending, so concurrent calls write
    // their entries one after another and none is lost.
    try {
        const QString file = _localFile();
        const QString stamp = now().toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss"));
        QString previous = file_io::readText(file);
        // The size is checked before the append, so the file can pass the limit by one entry;
        // after that the old text is dropped and the new entry starts the file again.
        if (_getFileSize(file) > kMaxFileBytes) {
            file_io::remove(file);
            previous.clear();
        }
        const QString marker = uuidMarker(DeviceDataManager::instance().uuid.value_or(QString()));
        const QString content = previous + QStringLiteral("\n") + stamp +
                                QStringLiteral(": (UUID - ") + marker + QStringLiteral(")  ") +
                                error.message + QStringLiteral("\n");
        file_io::replaceText(file, content, FileAccess::OwnerOnly);
        // Reads the file back so the caller gets what is on disk rather than the text it built.
        co_return file_io::readText(file);
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
    co_return QString();
}

} // namespace vestrel
