#pragma once

#include "system_proxy_resolver_platform_interface/proxy.h"
#include "utils/change_notifier.h"

#include <QCoroTask>
#include <QNetworkProxy>
#include <QString>

#include <optional>
#include <vector>

namespace vestrel {

// Chooses the proxy every request goes through. Until system proxy resolution
// is wired in, no resolution is made and every request goes direct.
class ProxyManager : public ChangeNotifier {
    Q_OBJECT
public:
    static ProxyManager& instance();

    // Refreshes the choice before a request. Never throws.
    QCoro::Task<> getProxyList();

    // "DIRECT", or "PROXY host:port" for the current proxy.
    QString proxyRule() const;
    static QNetworkProxy networkProxyForRule(const QString& rule);

    std::vector<Proxy> proxies;
    std::optional<Proxy> currentProxy;
    QString serverUrl;

private:
    ProxyManager() = default;
    static ProxyManager* _instance;
};

} // namespace vestrel
