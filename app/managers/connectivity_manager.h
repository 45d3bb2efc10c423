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
    // String values, including a candidate that is being tried.
    OrderedMap<QString, QString> pendingParams;

    void init();
    QCoro::Task<> readConnectivity();
    void _parseContent(const QString& text);
    QCoro::Task<> _writeContent(QString file, QString text);
    QCoro::Task<> updateSingleParam(QString value);

    // A changed parameter is tried against the backend together with the other
    // two pending values; only when the backend returns a configuration for
    // them is server.txt rewritten and polling started for the new channels.
    // A refused value stays pending and goes along with the next change.
    QCoro::Task<> changeServerUrl(QString value, ServiceRegistry& context);
    QCoro::Task<> changeToken(QString value, ServiceRegistry& context);
    QCoro::Task<> changeZone(QString value, ServiceRegistry& context);
    // Rewrites server.txt from pendingParams, then parses it again.
    QCoro::Task<> _changeConnectivityParams();

    QString serverUrl() const;
    QString zone() const;
    QString token() const;
    bool readonly() const;

private:
    ConnectivityManager();
    QCoro::Task<> changeParam(QString key, QString value, ServiceRegistry& context);
    static ConnectivityManager* _singleton;
};

} // namespace vestrel
