/*
 * Resolves where updates come from and which key signs them. Environment variables take precedence
 * over values compiled in by the build, and both build values default to empty. feedUrl builds on
 * baseUrl. publicKeyPem either reads a key file or wraps the built-in base64 body in PEM markers,
 * giving text in the "PUBLIC KEY" form the package check reads.
 */
#include "updates/update_settings.h"

#include <QFile>

namespace vestrel::update_settings {

namespace {

// Set by the build; the key is the base64 body of its PEM block.
#ifndef VESTREL_UPDATE_BASE_URL_BUILT_IN
#define VESTREL_UPDATE_BASE_URL_BUILT_IN ""
#endif
#ifndef VESTREL_UPDATE_PUBLIC_KEY_BUILT_IN
#define VESTREL_UPDATE_PUBLIC_KEY_BUILT_IN ""
#endif

// A key file is read up to 16 KiB; a longer file is cut at that size, not refused.
constexpr qint64 kMaxKeyFileBytes = 16 * 1024;

} // namespace

QString baseUrl() {
    QString base = qEnvironmentVariable("VESTREL_UPDATE_BASE_URL");
    if (base.isEmpty())
        base = QStringLiteral(VESTREL_UPDATE_BASE_URL_BUILT_IN);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString feedUrl() {
    const QString base = baseUrl();
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/app_update/appcast.xml");
}

QByteArray publicKeyPem() {
    const QString path = qEnvironmentVariable("VESTREL_UPDATE_KEY_FILE");
    if (!path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.read(kMaxKeyFileBytes);
    }
    const QByteArray body(VESTREL_UPDATE_PUBLIC_KEY_BUILT_IN);
    if (body.isEmpty())
        return {};
    return "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n";
}

} // namespace vestrel::update_settings
