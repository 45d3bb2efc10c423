#pragma once

#include "system_proxy_resolver_platform_interface/system_proxy_resolver_platform.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vestrel {

// The Linux resolver: asks libproxy, which honours the proxy environment
// variables, the desktop's proxy settings, PAC scripts ("pac+http://...") and
// WPAD. libproxy runs in a process of its own, vestrel-proxy-lookup beside the
// executable: the modules it loads (the script engine, several MB) cannot be
// unloaded from a process once used, and most runs never need them between
// polls. One worker thread asks it every question in turn (a lookup may block
// on the network); answers come back on the thread that asked. The process
// starts with the first question and ends once none has come for a while, or
// when the proxy environment variables change.
class LibproxyResolver final : public SystemProxyResolverPlatform {
public:
    // A caller stops waiting for the worker after this long and fails, so a
    // worker stuck on an unanswered download never holds callers for good;
    // while the worker has been busy for longer than this, callers fail at once.
    static constexpr std::chrono::milliseconds kDefaultAnswerWait{30'000};
    // How long the lookup process stays after its last question.
    static constexpr std::chrono::milliseconds kDefaultIdleRelease{5'000};

    explicit LibproxyResolver(std::chrono::milliseconds answerWait = kDefaultAnswerWait,
                              std::chrono::milliseconds idleRelease = kDefaultIdleRelease);
    ~LibproxyResolver() override;

    static void registerWith();

    QCoro::Task<std::vector<Proxy>> getProxyForUrl(QUrl url) override;

    // libproxy's answers ("direct://", "http://host:port", ...) as proxies, in
    // order: direct, http, https, ftp and socks (socks4, socks5) are kept, with
    // the scheme's default port when the answer names none; other schemes are
    // left out.
    static std::vector<Proxy> proxiesFromAnswers(const std::vector<std::string>& answers);

    // The PAC script address the proxy environment variables name for a URL of
    // `scheme`, if they name one ("pac+http://..." without "pac+").
    static std::string pacUrlFromEnvironment(const std::string& scheme);

    class Worker;

private:
    std::shared_ptr<Worker> m_worker;
    std::chrono::milliseconds m_answerWait;
};

} // namespace vestrel
