#pragma once

#include "system_proxy_resolver_platform_interface/system_proxy_resolver_platform.h"

#include <chrono>

namespace vestrel {

// The Windows resolver: the current user's proxy settings through WinHTTP
// (automatic detection and configuration scripts through its asynchronous
// resolver and the bridge library, the manual proxy and bypass lists
// otherwise). The bridge's records arrive on a native port and are handled on
// the Qt event loop of the thread that asked.
class WinHttpSystemProxyResolver final : public SystemProxyResolverPlatform {
public:
    // A caller stops waiting for WinHTTP after this long and fails.
    static constexpr std::chrono::milliseconds kDefaultAnswerWait{30'000};

    explicit WinHttpSystemProxyResolver(std::chrono::milliseconds answerWait = kDefaultAnswerWait);

    static void registerWith();

    QCoro::Task<std::vector<Proxy>> getProxyForUrl(QUrl url) override;

private:
    std::chrono::milliseconds m_answerWait;
};

} // namespace vestrel
