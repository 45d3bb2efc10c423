#pragma once

#include "utils/change_notifier.h"
#include "utils/connectivity_format.h"

#include <QCoroTask>
#include <QString>

namespace vestrel {

class ServiceRegistry;

// Holds the connectivity parameters parsed from server.txt for the whole client.
class ConnectivityManager : public ChangeNotifier {
    Q_OBJECT
public:
    static ConnectivityManager& instance();

    // Effective values: token, server_url, zone, readonly and any other key parsed.
    ParamMap params;
    // String values as parsed, and an accepted candidate until it is written.
    OrderedMap<QString, QString> pendingParams;

    void init();
    QCoro::Task<> readConnectivity();
    void _parseContent(const QString& text);
    QCoro::Task<> _writeContent(QString file, QString text);
    QCoro::Task<> updateSingleParam(QString value);

    // What became of a change of one parameter.
    enum class Change {
        Unchanged, // the value is the one in effect: nothing was asked
        Accepted,  // the backend returned a configuration: written and polled
        Refused,   // the backend answered without a usable configuration: nothing changed
        NoAnswer,  // no answer came from the backend: nothing changed
    };

    // A changed parameter is tried against the backend together with the other
    // two values in effect; only when the backend returns a configuration for
    // them is server.txt rewritten and polling moved to the new channels (the
    // running timers are replaced). A refused value is dropped: the running
    // configuration, polling and the file stay as they were, and the next
    // change is built from the values in effect.
    QCoro::Task<Change> changeServerUrl(QString value, ServiceRegistry& context);
    QCoro::Task<Change> changeToken(QString value, ServiceRegistry& context);
    QCoro::Task<Change> changeZone(QString value, ServiceRegistry& context);
    // Rewrites server.txt from pendingParams, then parses it again.
    QCoro::Task<> _changeConnectivityParams();

    QString serverUrl() const;
    QString zone() const;
    QString token() const;
    bool readonly() const;

private:
    ConnectivityManager();
    QCoro::Task<Change> changeParam(QString key, QString value, ServiceRegistry& context);
    static ConnectivityManager* _singleton;
};

} // namespace vestrel
