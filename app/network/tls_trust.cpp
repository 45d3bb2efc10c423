#include "network/tls_trust.h"

#include "utils/logging/log.h"

#include <QByteArray>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <stdexcept>
#include <utility>

namespace vestrel {

namespace {

// The anchor read by loadExtraTrustAnchor and not yet installed.
QByteArray g_pendingAnchor;

void addExtraTrustAnchorPem(const QByteArray& pem) {
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem);
    if (certificates.isEmpty())
        throw std::runtime_error("no certificate in the extra trust anchor");
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Setting the list replaces on-demand loading of the system roots, so keep them.
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace

void addExtraTrustAnchor(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    addExtraTrustAnchorPem(file.readAll());
}

void loadExtraTrustAnchor(const QString& resourcePath) {
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + resourcePath.toStdString());
    QByteArray pem = file.readAll();
    if (!pem.contains("-----BEGIN CERTIFICATE-----"))
        throw std::runtime_error("no certificate in " + resourcePath.toStdString());
    g_pendingAnchor = std::move(pem);
}

void installPendingTrustAnchor() {
    if (g_pendingAnchor.isEmpty())
        return;
    const QByteArray pem = std::exchange(g_pendingAnchor, QByteArray());
    try {
        addExtraTrustAnchorPem(pem);
    } catch (const std::exception& e) {
        Log::w(QStringLiteral("Extra trust anchor not added"), QString::fromUtf8(e.what()));
    }
}

} // namespace vestrel
