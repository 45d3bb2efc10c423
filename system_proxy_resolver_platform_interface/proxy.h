#pragma once

#include <QString>

namespace vestrel {

enum class ProxyType { Direct, Http, Https, Ftp, Socks };

struct Proxy {
    ProxyType type = ProxyType::Direct;
    QString host;
    int port = 0;

    friend bool operator==(const Proxy&, const Proxy&) = default;
};

} // namespace vestrel
