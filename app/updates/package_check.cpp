#include "updates/package_check.h"

#include <QtGlobal>

#include <mutex>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#elif defined(Q_OS_WIN)
#include <sodium.h>
#endif

namespace vestrel {

namespace {

// DER prefix of an Ed25519 SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID
// 1.3.101.112 }, BIT STRING (33 bytes: no unused bits, then the key) }.
constexpr unsigned char kEd25519SpkiPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr qsizetype kKeyBytes = 32;
constexpr qsizetype kSignatureBytes = 64;

#if defined(Q_OS_LINUX)

// The crypto library is opened when a package is first checked, not at start:
// a client that never installs an update never maps it.
struct Crypto {
    decltype(&EVP_PKEY_new_raw_public_key) newRawPublicKey = nullptr;
    decltype(&EVP_PKEY_free) freeKey = nullptr;
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&EVP_DigestVerify) verify = nullptr;
    bool loaded = false;
};

const Crypto& crypto() {
    static Crypto functions;
    static std::once_flag once;
    std::call_once(once, [] {
        // Never closed: the same library Qt's TLS uses, loaded once.
        void* library =
            dlopen("libcrypto.so." QT_STRINGIFY(OPENSSL_SHLIB_VERSION), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        const auto load = [library](auto& function, const char* name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            return function != nullptr;
        };
        functions.loaded = load(functions.newRawPublicKey, "EVP_PKEY_new_raw_public_key") &&
                           load(functions.freeKey, "EVP_PKEY_free") &&
                           load(functions.newContext, "EVP_MD_CTX_new") &&
                           load(functions.freeContext, "EVP_MD_CTX_free") &&
                           load(functions.verifyInit, "EVP_DigestVerifyInit") &&
                           load(functions.verify, "EVP_DigestVerify");
    });
    return functions;
}

#elif defined(Q_OS_WIN)

// libsodium wants to be initialised once before its first use.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

#endif

} // namespace

std::optional<QByteArray> ed25519KeyFromPem(const QByteArray& pem) {
    static const QByteArray begin("-----BEGIN PUBLIC KEY-----");
    static const QByteArray end("-----END PUBLIC KEY-----");
    const qsizetype from = pem.indexOf(begin);
    if (from < 0)
        return std::nullopt;
    const qsizetype to = pem.indexOf(end, from + begin.size());
    if (to < 0)
        return std::nullopt;
    QByteArray body = pem.mid(from + begin.size(), to - from - begin.size());
    body = body.simplified().replace(' ', QByteArray());
    const auto der = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    const QByteArrayView prefix(kEd25519SpkiPrefix, sizeof(kEd25519SpkiPrefix));
    if (!der)
        return std::nullopt;
    const QByteArray& bytes = *der;
    if (bytes.size() != prefix.size() + kKeyBytes || !bytes.startsWith(prefix))
        return std::nullopt;
    return bytes.mid(prefix.size());
}

bool verifyEd25519(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey) {
    if (signature.size() != kSignatureBytes || publicKey.size() != kKeyBytes)
        return false;
#if defined(Q_OS_LINUX)
    const Crypto& c = crypto();
    if (!c.loaded)
        return false;
    EVP_PKEY* key = c.newRawPublicKey(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char*>(publicKey.data()),
                                      static_cast<size_t>(publicKey.size()));
    if (!key)
        return false;
    EVP_MD_CTX* context = c.newContext();
    bool good = false;
    if (context && c.verifyInit(context, nullptr, nullptr, nullptr, key) == 1) {
        good = c.verify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                        static_cast<size_t>(signature.size()),
                        reinterpret_cast<const unsigned char*>(message.data()),
                        static_cast<size_t>(message.size())) == 1;
    }
    c.freeContext(context);
    c.freeKey(key);
    return good;
#elif defined(Q_OS_WIN)
    if (!sodiumReady())
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.data())) ==
           0;
#else
    Q_UNUSED(message);
    return false;
#endif
}

std::optional<QString> packageProblem(QByteArrayView content, qint64 declaredLength,
                                      const QByteArray& signature, const QByteArray& publicKeyPem) {
    if (declaredLength < 0)
        return QStringLiteral("The update does not say how large its download is.");
    if (content.size() != declaredLength)
        return QStringLiteral("The download is %1 bytes long, but the update said %2 bytes.")
            .arg(content.size())
            .arg(declaredLength);
    if (signature.isEmpty())
        return QStringLiteral("The update is not signed.");
    const std::optional<QByteArray> key = ed25519KeyFromPem(publicKeyPem);
    if (!key)
        return QStringLiteral("This program has no usable key to check updates with.");
    if (!verifyEd25519(content, signature, *key))
        return QStringLiteral(
            "The download's signature does not match. It may have been damaged or altered.");
    return std::nullopt;
}

} // namespace vestrel
