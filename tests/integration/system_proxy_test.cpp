// Every request of the client through the proxy the system names: a real
// tinyproxy on loopback, named by the proxy environment variables directly or
// through a proxy auto-configuration script the demo backend serves.
#include "backend_fixture.h"
#include "support/silent_player.h"
#include "wait.h"

#include "libproxy_resolver/libproxy_resolver.h"
#include "managers/audio_player.h"
#include "managers/config_manager.h"
#include "managers/notification_queue.h"
#include "network/config_service.h"
#include "network/proxy_manager.h"
#include "utils/async.h"
#include "view_models/notification_view_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

#include <netinet/in.h>
#include <unistd.h>

using namespace vestrel;
using namespace vestrel::test;
using nlohmann::json;

namespace {

quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port");
    return probe.serverPort();
}

// tinyproxy in the foreground on a free loopback port, with a configuration of
// its own in a temporary folder.
class Tinyproxy {
public:
    Tinyproxy() {
        m_port = freePort();
        QFile conf(m_dir.filePath(QStringLiteral("tinyproxy.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the tinyproxy configuration");
        conf.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\n"
                                  "Allow 127.0.0.1\nLogLevel Connect\n")
                       .arg(m_port)
                       .toUtf8());
        conf.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("tinyproxy"), {"-d", "-c", conf.fileName()});
        if (!m_process.waitForStarted(10'000))
            throw std::runtime_error("tinyproxy did not start");
        const auto listening = [this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            return socket.waitForConnected(200);
        };
        if (!waitUntil(listening, std::chrono::seconds(10)))
            throw std::runtime_error("tinyproxy does not listen");
    }
    ~Tinyproxy() {
        m_process.terminate();
        if (!m_process.waitForFinished(5'000))
            m_process.kill();
    }
    quint16 port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// A loopback port that takes connections and never answers: the kernel
// completes the handshake for the backlog, nobody reads.
class SilentServer {
public:
    SilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no silent server");
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_fd); }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// The proxy variables libproxy reads, set for one test and cleared after it.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const QString& httpProxy = {}) {
        clear();
        if (!httpProxy.isEmpty())
            qputenv("http_proxy", httpProxy.toUtf8());
    }
    ~ProxyEnvironment() { clear(); }

private:
    static void clear() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "ftp_proxy", "FTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy"})
            qunsetenv(name);
    }
};

std::string viaOf(const json& request) {
    for (const auto& [name, value] : request["headers"].items())
        if (QString::fromStdString(name).compare(QStringLiteral("Via"), Qt::CaseInsensitive) == 0)
            return value.get<std::string>();
    return {};
}

// The client's own requests the backend saw, as "METHOD path-start" with the
// Via header each arrived with.
struct Seen {
    int config = 0, feed = 0, history = 0;
    std::vector<std::string> vias;
};

Seen clientRequests(const BackendFixture& f) {
    Seen seen;
    for (const json& r : f.requests()) {
        const std::string path = r["path"].get<std::string>();
        if (path.find("/config") != std::string::npos)
            ++seen.config;
        else if (path.starts_with("/feeds/"))
            ++seen.feed;
        else if (path.find("/notif-history") != std::string::npos)
            ++seen.history;
        else
            continue;
        seen.vias.push_back(viaOf(r));
    }
    return seen;
}

// Configuration, a feed pull with a fresh alert, and the alert's history
// upload: the requests a client makes, each after its own proxy choice.
void runClient(BackendFixture& f) {
    f.connect();
    run(ConfigManager::instance().getNewConfigsFromServer());
    ASSERT_TRUE(ConfigManager::instance().config.has_value());
    NotificationQueue& queue = NotificationQueue::instance();
    queue.setAudioPlayer(std::make_unique<test::SilentPlayer>());
    f.backend.send("POST", QStringLiteral("/_admin/publish"),
                   R"({"channel": 1, "title": "Through the proxy"})");
    NotificationViewModel viewModel;
    run(viewModel.getRss(f.backend.baseUrl() + QStringLiteral("/feeds/1.xml"), 1,
                         QStringLiteral("Everyday alerts")));
    ASSERT_TRUE(waitUntil([&] { return !f.history().empty() && !queue.isProcessing; }));
    ASSERT_TRUE(queue.currentNotification.has_value());
    EXPECT_EQ(queue.currentNotification->title, "Through the proxy");
}

void expectEveryRequestThrough(const Seen& seen, const std::optional<std::string>& via) {
    EXPECT_GE(seen.config, 1);
    EXPECT_GE(seen.feed, 1);
    EXPECT_GE(seen.history, 1);
    for (const std::string& v : seen.vias) {
        if (via)
            EXPECT_NE(v.find(*via), std::string::npos) << "Via: " << v;
        else
            EXPECT_EQ(v, "");
    }
}

} // namespace

// The client with `setting` as http_proxy: every request through tinyproxy.
void expectClientThroughProxy(
    const std::function<QString(const Tinyproxy&, BackendFixture&)>& setting) {
    Tinyproxy proxy;
    BackendFixture f;
    ProxyEnvironment environment(setting(proxy, f));
    runClient(f);
    expectEveryRequestThrough(clientRequests(f), "tinyproxy");
    EXPECT_EQ(ProxyManager::instance().currentProxy,
              (Proxy{ProxyType::Http, "127.0.0.1", proxy.port()}));
    EXPECT_FALSE(recordsContaining(QStringLiteral("Web proxy for ") + f.backend.baseUrl()).empty());
}

TEST(SystemProxy, ProxyVariableCarriesEveryRequest) {
    expectClientThroughProxy([](const Tinyproxy& proxy, BackendFixture&) {
        return QStringLiteral("http://") + proxy.address();
    });
}

TEST(SystemProxy, ProxyScriptCarriesEveryRequest) {
    expectClientThroughProxy([](const Tinyproxy& proxy, BackendFixture& f) {
        f.backend.send("PUT", QStringLiteral("/_admin/pac"),
                       QStringLiteral("PROXY %1; DIRECT").arg(proxy.address()).toUtf8());
        return QStringLiteral("pac+") + f.backend.baseUrl() + QStringLiteral("/proxy.pac");
    });
}

TEST(SystemProxy, WithoutSettingsRequestsGoDirect) {
    Tinyproxy proxy; // running, but named by nothing
    ProxyEnvironment environment;
    BackendFixture f;
    runClient(f);
    expectEveryRequestThrough(clientRequests(f), std::nullopt);
    EXPECT_FALSE(ProxyManager::instance().currentProxy.has_value());
    EXPECT_EQ(ProxyManager::instance().proxies, std::vector<Proxy>{Proxy::direct()});
}

TEST(SystemProxy, UnreachableScriptIsRecordedAndRequestsGoDirect) {
    ProxyEnvironment environment(
        QStringLiteral("pac+http://127.0.0.1:%1/proxy.pac").arg(freePort()));
    BackendFixture f;
    runClient(f);
    expectEveryRequestThrough(clientRequests(f), std::nullopt);
    EXPECT_FALSE(ProxyManager::instance().currentProxy.has_value());
    const auto failures = recordsContaining(QStringLiteral("cannot be had: Connection refused"));
    EXPECT_FALSE(failures.empty());
}

// A script server that takes the connection and never answers holds the first
// request for the bound only; later ones go out at once, with the proxy
// chosen before.
TEST(SystemProxy, SilentScriptServerHoldsRequestsOnlyForTheBound) {
    Tinyproxy proxy;
    BackendFixture f;
    f.connect();
    constexpr std::chrono::milliseconds bound{1'500};
    SystemProxyResolverPlatform::setInstance(std::make_unique<LibproxyResolver>(bound));
    ProxyManager& manager = ProxyManager::instance();
    manager.setResolutionBound(bound);
    {
        // First a working setting, so there is a proxy to keep.
        ProxyEnvironment environment(QStringLiteral("http://") + proxy.address());
        run(manager.getProxyList());
        ASSERT_EQ(manager.currentProxy, (Proxy{ProxyType::Http, "127.0.0.1", proxy.port()}));
    }
    SilentServer silent;
    ProxyEnvironment environment(
        QStringLiteral("pac+http://127.0.0.1:%1/proxy.pac").arg(silent.port()));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(run(ConfigService::getConfigs()).has_value());
        EXPECT_LT(clock.elapsed(), bound.count() + 3'000);
        if (i > 0) {
            EXPECT_LT(clock.elapsed(), bound.count()) << "only the first waits";
        }
    }
    const Seen seen = clientRequests(f);
    EXPECT_EQ(seen.config, 3);
    for (const std::string& via : seen.vias)
        EXPECT_NE(via.find("tinyproxy"), std::string::npos) << "Via: " << via;
    EXPECT_EQ(manager.currentProxy, (Proxy{ProxyType::Http, "127.0.0.1", proxy.port()}));
    EXPECT_FALSE(recordsContaining(QStringLiteral("within 1500 ms")).empty());
    // Until the resolver itself gives the stuck question up, later requests
    // share its answer and are told it did not come within the bound; from
    // then on the resolver refuses new questions at once. Either way no
    // request waits again.
    EXPECT_TRUE(waitUntil(
        [&] {
            QElapsedTimer clock;
            clock.start();
            EXPECT_TRUE(run(ConfigService::getConfigs()).has_value());
            EXPECT_LT(clock.elapsed(), bound.count());
            return !recordsContaining(QStringLiteral("still busy with a question")).empty();
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(manager.currentProxy, (Proxy{ProxyType::Http, "127.0.0.1", proxy.port()}));
}

namespace {

// Whether libproxy's modules, or the script engine they load, are in this
// process. (libproxy itself is: Qt's network library links it.)
bool scriptEngineHere() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = maps.readAll();
    return text.contains("/libproxy/") || text.contains("javascriptcore");
}

// The lookup processes this process started that have not ended.
int lookupProcesses() {
    int count = 0;
    const QString parent = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ..."
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.contains("(vestrel-proxy-l") && rest.size() > 1 && rest[0] != "Z" &&
            rest[1] == parent.toLatin1())
            ++count;
    }
    return count;
}

} // namespace

// libproxy and the script engine it loads run in a lookup process of their
// own, which ends once no question has come for a while; the next question
// starts it again and still reaches the proxy the script names.
TEST(SystemProxy, ScriptEngineRunsApartAndGoesWhenIdle) {
    Tinyproxy proxy;
    BackendFixture f;
    f.connect();
    f.backend.send("PUT", QStringLiteral("/_admin/pac"),
                   QStringLiteral("PROXY %1; DIRECT").arg(proxy.address()).toUtf8());
    ProxyEnvironment environment(QStringLiteral("pac+") + f.backend.baseUrl() +
                                 QStringLiteral("/proxy.pac"));
    constexpr std::chrono::milliseconds idle{300};
    SystemProxyResolverPlatform::setInstance(
        std::make_unique<LibproxyResolver>(LibproxyResolver::kDefaultAnswerWait, idle));
    ProxyManager& manager = ProxyManager::instance();
    const Proxy expected{ProxyType::Http, "127.0.0.1", proxy.port()};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        run(manager.getProxyList());
        EXPECT_EQ(manager.currentProxy, expected);
        EXPECT_EQ(lookupProcesses(), 1);
        EXPECT_FALSE(scriptEngineHere());
        EXPECT_TRUE(
            waitUntil([] { return lookupProcesses() == 0; }, idle + std::chrono::seconds(5)))
            << "the lookup process outlived the idle time";
    }
}
