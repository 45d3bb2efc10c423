#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vestrel {

// Largest package accepted; the whole package is held in memory (mapped)
// while its signature is checked.
inline constexpr qint64 kMaxPackageBytes = qint64(512) << 20;

// The 32-byte Ed25519 public key of a PEM "PUBLIC KEY" block; nullopt when the
// text holds no such block or the key is of another kind.
std::optional<QByteArray> ed25519KeyFromPem(const QByteArray& pem);

// Whether `signature` (64 bytes) is the Ed25519 signature of `message` by the
// holder of `publicKey` (32 bytes). False as well when the crypto library
// cannot be loaded.
bool verifyEd25519(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey);

// Checks a downloaded package against what the update feed declared: first
// its length, then its signature by the key in `publicKeyPem`. Gives nothing
// when both hold, else the reason in plain words.
std::optional<QString> packageProblem(QByteArrayView content, qint64 declaredLength,
                                      const QByteArray& signature, const QByteArray& publicKeyPem);

} // namespace vestrel
