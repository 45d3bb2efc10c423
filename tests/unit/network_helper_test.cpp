/*
 * Tests the config request URL, the request headers and how they are described, and the proxy rule
 * text. The URL cases show an empty or blank IP dropped from the query, a version parameter added,
 * an empty base URL giving an empty result, and an empty parameter map returning the base URL
 * unchanged. They also show reserved and non-ASCII characters percent-encoded, and a space inside
 * a value rejected with InvalidInputException.
 */
#include "network/network_helper.h"
#include "network/proxy_manager.h"

#include <gtest/gtest.h>

using namespace vestrel;

namespace {

// Takes uuid, host, ip in that order, but passes them to configParams as host, ip, uuid.
QueryMap query(const QString& uuid, const QString& host, const QString& ip) {
    return QueryParam::configParams(host, ip, uuid);
}

} // namespace

TEST(NetworkHelper, ConfigUrl) {
    struct Case {
        QString url;
        QueryMap params;
        QString expected;
    };
    const QString s = QStringLiteral("https://s.example:8443");
    const Case cases[] = {
        {s, query("U1", "PC1", "10.0.0.5"),
         s + "/z1/config/?uuid=U1&hostname=PC1&local_ip=10.0.0.5&version=2.3.1"},
        {s, query("U1", "PC1", ""), s + "/z1/config/?uuid=U1&hostname=PC1&version=2.3.1"},
        {s, query("U1", "PC1", "  "), s + "/z1/config/?uuid=U1&hostname=PC1&version=2.3.1"},
        {"", query("U1", "PC1", "10.0.0.5"), ""},
        {s, QueryMap{}, s},
        // Query components are percent-encoded; ordinary values are unchanged.
        {s, query("a&b=c", "Jürgen-PC", "10.0.0.5"),
         s + "/z1/config/?uuid=a%26b%3Dc&hostname=J%C3%BCrgen-PC&local_ip=10.0.0.5&version=2.3.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetworkHelper::concatUrlQueryParam(c.url, c.params, "z1"), c.expected)
            << c.expected.toStdString();

    QueryMap blanks;
    blanks.set("uuid", "   ");
    // When every value is blank, the path still gets its zone segment but no "?".
    EXPECT_EQ(NetworkHelper::concatUrlQueryParam(s, blanks, "z1"), s + "/z1/config/");
}

TEST(NetworkHelper, BlankInValueThrows) {
    EXPECT_THROW(
        {
            try {
                // "PC 1" has a space inside the value, which is refused rather than encoded. The
                // catch checks the message and rethrows, so EXPECT_THROW still sees the type.
                NetworkHelper::concatUrlQueryParam("http://s", query("U1", "PC 1", "x"), "z");
            } catch (const InvalidInputException& e) {
                EXPECT_STREQ(e.what(), "Invalid Input Exception");
                throw;
            }
        },
        InvalidInputException);
}

TEST(NetworkHelper, HeadersInOrderAndMaskedWhenDescribed) {
    const HeaderMap headers = NetworkHelper::getHeaders("T0K3N");
    std::vector<QString> keys;
    for (const auto& [key, value] : headers)
        keys.push_back(key);
    // Iteration must give insertion order, with Access-Token before content-type.
    EXPECT_EQ(keys, (std::vector<QString>{"Access-Token", "content-type"}));
    EXPECT_EQ(headers.value("content-type"), "application/json");
    const QString text = NetworkHelper::describeHeaders(&headers);
    // The description must not reveal the token value, while the other headers appear in full.
    EXPECT_FALSE(text.contains("T0K3N"));
    EXPECT_TRUE(text.contains("content-type: application/json"));
    EXPECT_EQ(NetworkHelper::describeHeaders(nullptr), "null");
}

TEST(ProxyManager, RuleText) {
    // A process-wide instance: the proxy assigned below stays set on it after this test, and the
    // first check expects that nothing has set a proxy before.
    ProxyManager& m = ProxyManager::instance();
    EXPECT_EQ(m.proxyRule(), "DIRECT");
    EXPECT_EQ(ProxyManager::networkProxyForRule("DIRECT").type(), QNetworkProxy::NoProxy);
    m.currentProxy = Proxy{ProxyType::Http, "10.1.1.1", 8080};
    EXPECT_EQ(m.proxyRule(), "PROXY 10.1.1.1:8080");
    const QNetworkProxy proxy = ProxyManager::networkProxyForRule(m.proxyRule());
    EXPECT_EQ(proxy.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(proxy.hostName(), "10.1.1.1");
    EXPECT_EQ(proxy.port(), 8080);
}
