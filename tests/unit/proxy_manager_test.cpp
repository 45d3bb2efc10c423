/*
 * Tests for ProxyManager and the platform proxy resolver. They cover how the chosen proxy becomes
 * a proxy rule and a QNetworkProxy, and how getProxyList picks proxies from resolver answers,
 * signals changes and writes log records. They also check the time bound on a resolver that does
 * not answer, when the placeholder resolver gets replaced, and how libproxy answer strings become
 * Proxy values. ScriptedResolver takes the place of the platform resolver singleton. Fixture
 * installs it, resets the shared ProxyManager singleton, counts its changed signals and clears the
 * log history, so each test starts from a known state.
 */
#include "test_env.h"
#include "wait.h"

#include "libproxy_resolver/libproxy_resolver.h"
#include "managers/connectivity_manager.h"
#include "network/proxy_manager.h"
#include "system_proxy_resolver_platform_interface/system_proxy_resolver_platform.h"
#include "utils/async.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace vestrel;
using namespace std::chrono_literals;
using namespace vestrel::test;

namespace {

// Answers what the test sets: proxies, a failure, or nothing for a while.
class ScriptedResolver : public SystemProxyResolverPlatform {
public:
    ScriptedResolver()
        : SystemProxyResolverPlatform(implementationToken()) {}

    // Records every URL asked, even when the call later throws or answers late. It then waits out
    // any silence, throws if a failure is set, and otherwise returns a copy of the answer.
    QCoro::Task<std::vector<Proxy>> getProxyForUrl(QUrl url) override {
        asked.push_back(url);
        if (silence.count() > 0) {
            QCoro::Task<> quiet = delay(silence);
            co_await std::move(quiet);
        }
        if (!failure.empty())
            throw std::runtime_error(failure);
        // A copy: co_return of a member would move it out (QCoro takes a
        // non-const lvalue as its own).
        std::vector<Proxy> reply = answer;
        co_return reply;
    }

    std::vector<Proxy> answer;
    // Empty means no throw; any text becomes the exception message.
    std::string failure;
    // Zero answers at once. The value is read when a call begins, so changing it later does not
    // shorten a wait already under way.
    std::chrono::milliseconds silence{0};
    std::vector<QUrl> asked;
};

const Proxy kDirect = Proxy::direct();
const Proxy kHttp{ProxyType::Http, "10.1.1.1", 8080};
const Proxy kSocks{ProxyType::Socks, "socks.corp", 1080};

struct Fixture {
    Fixture() {
        // The resolver object is handed over to setInstance, and only a raw pointer is kept so
        // steps can script it.
        auto owned = std::make_unique<ScriptedResolver>();
        resolver = owned.get();
        SystemProxyResolverPlatform::setInstance(std::move(owned));
        // The manager is process-wide, so a choice left by an earlier test would otherwise change
        // what these steps expect.
        manager.currentProxy.reset();
        manager.proxies.clear();
        // The lambda captures this, which is why the destructor must remove this connection.
        QObject::connect(&manager, &ChangeNotifier::changed, &manager, [this] { ++notified; });
        LoggingFacility::instance().clearHistory();
    }
    ~Fixture() {
        QObject::disconnect(&manager, &ChangeNotifier::changed, &manager, nullptr);
        // Later tests would otherwise inherit a short bound set by
        // UnansweredResolutionEndsAtTheBound.
        manager.setResolutionBound(ProxyManager::kDefaultResolutionBound);
    }
    // nullopt leaves server_url out entirely, while an empty QString sets it with no text. The
    // steps below expect different records for the two cases.
    void setServerUrl(std::optional<QString> url) {
        ParamMap& params = ConnectivityManager::instance().params;
        params = ParamMap();
        if (url)
            params.set(QStringLiteral("server_url"), *url);
    }

    ProxyManager& manager = ProxyManager::instance();
    ScriptedResolver* resolver = nullptr;
    int notified = 0;
};

} // namespace

TEST(ProxyManager, RuleForEachKindOfProxy) {
    struct Case {
        std::optional<Proxy> current;
        QString rule;
        QNetworkProxy::ProxyType type;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "DIRECT", QNetworkProxy::NoProxy},
        {kDirect, "DIRECT", QNetworkProxy::NoProxy},
        {kHttp, "PROXY 10.1.1.1:8080", QNetworkProxy::HttpProxy},
        {Proxy{ProxyType::Https, "h", 443}, "PROXY h:443", QNetworkProxy::HttpProxy},
        {Proxy{ProxyType::Ftp, "f", 21}, "PROXY f:21", QNetworkProxy::HttpProxy},
        // A socks server speaks no HTTP.
        {kSocks, "SOCKS5 socks.corp:1080", QNetworkProxy::Socks5Proxy},
    };
    ProxyManager& m = ProxyManager::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule.toStdString());
        m.currentProxy = c.current;
        EXPECT_EQ(m.proxyRule(), c.rule);
        // The rule text produced by proxyRule is parsed back, so the two functions are checked as
        // a round trip.
        const QNetworkProxy proxy = ProxyManager::networkProxyForRule(m.proxyRule());
        EXPECT_EQ(proxy.type(), c.type);
        // Host and port are compared only when a real proxy is expected; NoProxy has neither.
        if (c.current && c.type != QNetworkProxy::NoProxy) {
            EXPECT_EQ(proxy.hostName().toStdString(), c.current->host);
            EXPECT_EQ(proxy.port(), c.current->port);
        }
    }
    // Leaves the shared singleton with no choice for the tests that follow.
    m.currentProxy.reset();
}

// Steps run in order without a reset in between. For example, after "direct then http" has chosen
// kHttp, an answer of only {kDirect} replaces the list but keeps kHttp as the current proxy. A
// resolver failure or a bad server URL leaves both the list and the current proxy as they were.
TEST(ProxyManager, ChoiceListenersAndRecords) {
    Fixture f;
    struct Step {
        const char* what;
        std::optional<QString> serverUrl;
        std::vector<Proxy> answer;
        std::string failure;
        std::optional<Proxy> current; // afterwards
        std::vector<Proxy> proxies;   // afterwards
        bool notifies;
        const char* recorded; // a record holding this text, or none
    };
    const QString server = QStringLiteral("https://api.corp/base");
    // Each step starts from where the one before left off.
    const std::vector<Step> steps = {
        {"no proxy", server, {kDirect}, "", std::nullopt, {kDirect}, true, nullptr},
        {"direct then http",
         server,
         {kDirect, kHttp, kSocks},
         "",
         kHttp,
         {kDirect, kHttp, kSocks},
         false,
         "Web proxy for https://api.corp/base"},
        {"only direct keeps the proxy", server, {kDirect}, "", kHttp, {kDirect}, true, nullptr},
        {"empty answer keeps it too", server, {}, "", kHttp, {}, true, nullptr},
        {"socks replaces it", server, {kSocks}, "", kSocks, {kSocks}, false, "Web proxy for"},
        {"resolver failure",
         server,
         {kHttp},
         "no WPAD server",
         kSocks,
         {kSocks},
         true,
         "no WPAD server"},
        {"empty server URL",
         QString(),
         {kHttp},
         "",
         kSocks,
         {kSocks},
         false,
         "SERVER URL IS EMPTY!"},
        {"no server URL", std::nullopt, {kHttp}, "", kSocks, {kSocks}, true, "No server URL"},
        {"not a URL",
         QStringLiteral("api.corp"),
         {kHttp},
         "",
         kSocks,
         {kSocks},
         true,
         "is not a URL"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        f.setServerUrl(s.serverUrl);
        f.resolver->answer = s.answer;
        f.resolver->failure = s.failure;
        f.notified = 0;
        LoggingFacility::instance().clearHistory();
        // Waits for the request to finish before any state is checked.
        run(f.manager.getProxyList());
        EXPECT_EQ(f.manager.currentProxy, s.current);
        EXPECT_EQ(f.manager.proxies, s.proxies);
        EXPECT_EQ(f.notified, s.notifies ? 1 : 0);
        if (s.recorded)
            EXPECT_FALSE(recordsContaining(QString::fromUtf8(s.recorded)).empty());
        else
            EXPECT_TRUE(LoggingFacility::instance().history().empty());
    }
    // The last URL asked comes from the "resolver failure" step, which shows that none of the
    // three bad-URL steps reached the resolver.
    EXPECT_EQ(f.resolver->asked.back(), QUrl(server));
}

TEST(ProxyManager, SameProxyAgainIsRecordedOnce) {
    Fixture f;
    f.setServerUrl(QStringLiteral("http://api.corp"));
    f.resolver->answer = {kHttp};
    for (int i = 0; i < 3; ++i)
        run(f.manager.getProxyList());
    // Three identical answers keep the same proxy, so only the first change is recorded.
    EXPECT_EQ(recordsContaining(QStringLiteral("Web proxy for")).size(), 1u);
}

TEST(ProxyManager, UnansweredResolutionEndsAtTheBound) {
    Fixture f;
    f.setServerUrl(QStringLiteral("http://api.corp"));
    f.resolver->answer = {kHttp};
    // Sets kHttp first, so the test can show that it survives the stuck resolution that follows.
    run(f.manager.getProxyList());
    f.resolver->answer = {kSocks};
    f.resolver->silence = std::chrono::milliseconds(3'000);
    // The silence of 3000 ms is far longer than the bound of 200 ms, so the manager must give up
    // first. The elapsed-time limit of 2000 ms leaves slack while staying under the silence.
    f.manager.setResolutionBound(std::chrono::milliseconds(200));
    QElapsedTimer clock;
    clock.start();
    run(f.manager.getProxyList());
    EXPECT_LT(clock.elapsed(), 2'000);
    EXPECT_EQ(f.manager.currentProxy, kHttp);
    EXPECT_EQ(f.notified, 1);
    EXPECT_FALSE(recordsContaining(QStringLiteral("no answer within 200 ms")).empty());

    // Requests made while the resolver is stuck ask it nothing more (no pile of
    // questions behind the stuck one) and, the bound being past, do not wait.
    clock.restart();
    for (int i = 0; i < 3; ++i)
        run(f.manager.getProxyList());
    EXPECT_LT(clock.elapsed(), 1'000);
    // Two questions: the one that set kHttp and the stuck one; the three requests after it asked
    // nothing.
    EXPECT_EQ(f.resolver->asked.size(), 2u);
    EXPECT_EQ(f.manager.currentProxy, kHttp);

    // Once the late answer is in, the next request asks again and uses it.
    f.resolver->silence = std::chrono::milliseconds(0);
    // The stuck call ends about 3 s after it began, and the 5 s polling window covers that. Each
    // poll may ask again, which is why the check below is at least 3, not exactly 3.
    ASSERT_TRUE(waitUntil(
        [&] {
            run(f.manager.getProxyList());
            return f.manager.currentProxy == kSocks;
        },
        5s));
    EXPECT_GE(f.resolver->asked.size(), 3u);
}

TEST(SystemProxyResolverPlatform, PlaceholderUntilARealResolverIsRegistered) {
    // Nothing has touched the proxy manager in this process yet.
    ASSERT_TRUE(SystemProxyResolverPlatform::isPlaceholder());
    try {
        run(SystemProxyResolverPlatform::instance().getProxyForUrl(QUrl("http://a.corp")));
        ADD_FAILURE() << "the placeholder answered";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "getProxyForUrl() has not been implemented.");
    }
    // Passing null is rejected with an exception and leaves the placeholder in place.
    EXPECT_THROW(SystemProxyResolverPlatform::setInstance(nullptr), std::invalid_argument);
    EXPECT_TRUE(SystemProxyResolverPlatform::isPlaceholder());

    // The first use of the proxy manager puts this platform's resolver in place.
    ProxyManager::instance();
    EXPECT_FALSE(SystemProxyResolverPlatform::isPlaceholder());
    EXPECT_NE(dynamic_cast<LibproxyResolver*>(&SystemProxyResolverPlatform::instance()), nullptr);
    // A resolver registered before is kept.
    auto scripted = std::make_unique<ScriptedResolver>();
    ScriptedResolver* kept = scripted.get();
    // With a resolver already registered, the next call to instance() must not replace it.
    SystemProxyResolverPlatform::setInstance(std::move(scripted));
    ProxyManager::instance();
    EXPECT_EQ(&SystemProxyResolverPlatform::instance(), kept);
}

// Each scheme gets its default port (80, 443, 21, 1080), and socks, socks4 and socks5 all become
// Socks. Scheme case, user info and path are ignored, and IPv6 brackets are removed. In the last
// case every answer is dropped: an unknown scheme, no host, port 0, a port that is not a number,
// or text that is not a URL.
TEST(LibproxyResolver, AnswersBecomeProxies) {
    struct Case {
        std::vector<std::string> answers;
        std::vector<Proxy> proxies;
    };
    const std::vector<Case> cases = {
        {{"direct://"}, {kDirect}},
        {{"http://10.1.1.1:8080", "direct://"}, {kHttp, kDirect}},
        {{"http://p", "https://p", "ftp://p", "socks://p", "socks4://p", "socks5://p"},
         {Proxy{ProxyType::Http, "p", 80}, Proxy{ProxyType::Https, "p", 443},
          Proxy{ProxyType::Ftp, "p", 21}, Proxy{ProxyType::Socks, "p", 1080},
          Proxy{ProxyType::Socks, "p", 1080}, Proxy{ProxyType::Socks, "p", 1080}}},
        {{"SOCKS5://user:pw@[::1]:9050/", "http://[fe80::1]"},
         {Proxy{ProxyType::Socks, "::1", 9050}, Proxy{ProxyType::Http, "fe80::1", 80}}},
        {{"gopher://g:70", "wpad://", "http://", "http://h:0", "http://h:x", "garbage"}, {}},
    };
    for (const Case& c : cases) {
        // The first answer labels the case in failure output.
        SCOPED_TRACE(c.answers.front());
        EXPECT_EQ(LibproxyResolver::proxiesFromAnswers(c.answers), c.proxies);
    }
}
