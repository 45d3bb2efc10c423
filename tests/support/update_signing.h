#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <stdexcept>

namespace vestrel::test {

// An Ed25519 key pair made by the openssl tool for one test, in a folder of
// its own that goes away with the object.
class UpdateKeys {
public:
    UpdateKeys() {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder for the keys");
        openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                 QStringLiteral("-out"), privateKeyFile()});
        openssl({QStringLiteral("pkey"), QStringLiteral("-in"), privateKeyFile(),
                 QStringLiteral("-pubout"), QStringLiteral("-out"), publicKeyFile()});
    }

    QString privateKeyFile() const { return m_dir.filePath(QStringLiteral("update_key.pem")); }
    QString publicKeyFile() const { return m_dir.filePath(QStringLiteral("update_key.pub.pem")); }
    QByteArray publicKeyPem() const { return readAll(publicKeyFile()); }

    // The 64-byte signature of `message`.
    QByteArray sign(const QByteArray& message) const {
        const QString in = m_dir.filePath(QStringLiteral("message"));
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size())
            throw std::runtime_error("cannot write the message to sign");
        file.close();
        return signFile(in);
    }

    // The 64-byte signature of the file at `path`, which is never read here.
    QByteArray signFile(const QString& path) const {
        const QString out = m_dir.filePath(QStringLiteral("signature"));
        openssl({QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"),
                 privateKeyFile(), QStringLiteral("-rawin"), QStringLiteral("-in"), path,
                 QStringLiteral("-out"), out});
        return readAll(out);
    }

private:
    static QByteArray readAll(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + path.toStdString());
        return file.readAll();
    }

    static void openssl(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("openssl"), arguments);
        if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            throw std::runtime_error("openssl " + arguments.join(QLatin1Char(' ')).toStdString() +
                                     " failed: " + process.readAllStandardError().toStdString());
    }

    QTemporaryDir m_dir;
};

} // namespace vestrel::test
