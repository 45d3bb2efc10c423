// The configuration fetch over HTTPS, trusting a test CA made for this run.
#include "backend_fixture.h"

#include "main.h"
#include "managers/config_manager.h"
#include "network/api_client.h"
#include "network/config_service.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

using namespace vestrel;
using namespace vestrel::test;

namespace {

QString makeCertificates(const QTemporaryDir& dir) {
    QProcess p;
    p.start(QStringLiteral("bash"),
            {QStringLiteral(VESTREL_SOURCE_DIR "/tests/support/make_test_certs.sh"), dir.path()});
    p.waitForFinished(60000);
    if (p.exitCode() != 0)
        throw std::runtime_error("certificate generation failed");
    return dir.path();
}

} // namespace

TEST(TlsConfigFetch, TrustedTestCa) {
    QTemporaryDir certs;
    const QString dir = makeCertificates(certs);
    BackendFixture f({QStringLiteral("--tls-cert"), dir + "/server.pem",
                      QStringLiteral("--tls-key"), dir + "/server.key"});
    f.connect();

    // Without the test CA the server is not trusted.
    EXPECT_FALSE(run(ConfigService::getConfigs()).has_value());

    addExtraTrustAnchor(dir + "/ca.pem");
    ApiClient::instance().manager().clearConnectionCache();
    const auto model = run(ConfigService::getConfigs());
    ASSERT_TRUE(model.has_value());
    EXPECT_TRUE(model->configUrl.startsWith(QStringLiteral("https://127.0.0.1:")));

    run(ConfigManager::instance().getNewConfigsFromServer());
    EXPECT_TRUE(ConfigManager::instance().lastRetrievalSucceeded);
}
