#pragma once

#include "utils/change_notifier.h"
#include "utils/connectivity_format.h"

#include <QCoroTask>
#include <QString>

namespace vestrel {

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

    QString serverUrl() const;
    QString zone() const;
    QString token() const;
    bool readonly() const;

private:
    ConnectivityManager();
    static ConnectivityManager* _singleton;
};

} // namespace vestrel
