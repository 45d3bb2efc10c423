#pragma once

#include "models/error_model.h"
#include "utils/change_notifier.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

namespace vestrel {

// Keeps error.txt: a short, rate-limited list of failures for whoever supports
// the installation. At most one entry per run for each of the codes 101, 102,
// 104 and 105 (named in models/error_model.h), and one info-level entry for
// every other code together.
class LoggerManager : public ChangeNotifier {
    Q_OBJECT
public:
    static constexpr qint64 kMaxFileBytes = 1'000'000;

    static LoggerManager& instance();

    // Completes with error.txt's whole content after the write, or "" when the
    // entry was not admitted or could not be written. Never throws.
    QCoro::Task<QString> errorLog(ErrorModel error);

    // "*" and the seven characters before the UUID's last one.
    static QString uuidMarker(const QString& uuid);

    // Local time source; replaced by tests.
    std::function<QDateTime()> now = [] {
        return QDateTime::currentDateTime();
    };

    bool logged101 = false;
    bool logged102 = false;
    bool logged104 = false;
    bool logged105 = false;
    bool loggedOther = false;

private:
    LoggerManager() = default;
    bool admit(const ErrorModel& error);
    static QString _localPath();
    static QString _localFile();
    static qint64 _getFileSize(const QString& file);

    static LoggerManager* _singleton;
};

} // namespace vestrel
