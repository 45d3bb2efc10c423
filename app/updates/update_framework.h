#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace vestrel {

// What decides when to check for updates talks to this: it is given the feed
// address, checks now (in the background: no window unless a newer version is
// offered; in the foreground: its own progress and result windows) and can
// check again on a schedule.
class UpdateFramework : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setFeedUrl(const QString& url) = 0;
    // Ends when the check has its result (an offer is then on screen or
    // waiting for its turn); throws when the check failed.
    virtual QCoro::Task<> checkForUpdates(bool inBackground) = 0;
    // Repeats background checks every `seconds`; 0 stops them.
    virtual void setScheduledCheckInterval(int seconds) = 0;
};

} // namespace vestrel
