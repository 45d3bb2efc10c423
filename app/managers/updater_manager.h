#pragma once

#include "utils/change_notifier.h"
#include "utils/instant.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace vestrel {

class UpdateFramework;

// Decides when the update framework checks: once at start-up, at most every
// 10 days judged from "auto_update_check" in server.txt, and whenever the user
// asks. The framework then checks every day on its own.
class UpdaterManager : public ChangeNotifier {
    Q_OBJECT
public:
    static constexpr qint64 kMinimumDaysBetweenStartupChecks = 10;
    static constexpr int kScheduledCheckIntervalSeconds = 86400;
    static inline const QString kLastCheckKey = QStringLiteral("auto_update_check");

    using Clock = std::function<Instant()>;

    // Starts the start-up check without waiting for it. `framework` becomes
    // the manager's child.
    explicit UpdaterManager(UpdateFramework* framework, Clock clock = &Instant::nowLocal,
                            QObject* parent = nullptr);

    // A user-requested check is under way.
    bool isChecking = false;

    // The user-requested check: a foreground check, at most one at a time.
    QCoro::Task<> checkForUpdates();

    UpdateFramework& framework() const { return *m_framework; }
    // Ends once the start-up check the constructor started has ended.
    QCoro::Task<> startupCheckFinished();

signals:
    void startupCheckEnded();

private:
    QCoro::Task<> _init();
    QCoro::Task<> storeCheckTime();

    UpdateFramework* m_framework;
    Clock m_clock;
    bool m_initDone = false;
};

} // namespace vestrel
