#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vestrel {

// Largest package accepted.
inline constexpr qint64 kMaxPackageBytes = qint64(512) << 20;
// A package is read back in pieces of at most this many bytes, so it is never
// held whole.
inline constexpr qint64 kPackageReadChunk = 64 * 1024;

// The 32-byte Ed25519 public key of a PEM "PUBLIC KEY" block; nullopt when the
// text holds no such block or the key is of another kind.
std::optional<QByteArray> ed25519KeyFromPem(const QByteArray& pem);

// Checks a downloaded package against what the update feed declared: first
// its length, then its Ed25519 signature by the key in `publicKeyPem`.
// `package` is opened for reading here unless it is open already, and read to
// its end in pieces of at most kPackageReadChunk bytes. Gives nothing when
// both hold, else the reason in plain words.
std::optional<QString> packageProblem(QIODevice& package, qint64 declaredLength,
                                      const QByteArray& signature, const QByteArray& publicKeyPem);

// Makes the device a package is read back from; called on the thread that
// checks it.
using PackageSource = std::function<std::unique_ptr<QIODevice>()>;

// packageProblem() on a worker thread, so that reading and hashing a large
// package never holds up the event loop. The worker has copies of everything
// it uses, so the caller may be gone before it ends.
QCoro::Task<std::optional<QString>> checkPackageInBackground(PackageSource source,
                                                             qint64 declaredLength,
                                                             QByteArray signature,
                                                             QByteArray publicKeyPem);

} // namespace vestrel
