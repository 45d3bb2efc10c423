// The streamed Ed25519 check against libsodium's one-shot check, over
// signatures made by the openssl tool (and one by libsodium, of the empty
// message, which the openssl tool does not sign).
#include "update_signing.h"
#include "updates/ed25519_verifier.h"
#include "updates/package_check.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>

using namespace vestrel;

namespace {

using Bytes = std::array<unsigned char, 32>;

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

QByteArray pseudoRandom(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(11);
    std::generate(data.begin(), data.end(),
                  [&random] { return static_cast<char>(random.generate()); });
    return data;
}

bool streamed(const QByteArray& message, const QByteArray& signature, const QByteArray& key,
              qsizetype piece) {
    Ed25519Verifier verifier(signature, key);
    for (qsizetype at = 0; at < message.size(); at += piece)
        verifier.update(QByteArrayView(message).sliced(at, std::min(piece, message.size() - at)));
    return verifier.finish();
}

bool oneShot(const QByteArray& message, const QByteArray& signature, const QByteArray& key) {
    return signature.size() == crypto_sign_BYTES && key.size() == crypto_sign_PUBLICKEYBYTES &&
           crypto_sign_verify_detached(bytes(signature), bytes(message),
                                       static_cast<unsigned long long>(message.size()),
                                       bytes(key)) == 0;
}

// The 32-byte seed of the openssl key: the end of its PKCS#8 form.
QByteArray seedOf(const test::UpdateKeys& keys) {
    QFile file(keys.privateKeyFile());
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the private key");
    QByteArray pem = file.readAll();
    pem.replace("-----BEGIN PRIVATE KEY-----", "").replace("-----END PRIVATE KEY-----", "");
    const QByteArray der = QByteArray::fromBase64(pem.simplified().replace(' ', QByteArray()));
    if (der.size() != 48)
        throw std::runtime_error("not an Ed25519 private key");
    return der.right(32);
}

// The secret scalar a of the key made from `seed` (A = [a]B), reduced: the
// clamped first half of the seed's SHA-512.
Bytes secretScalar(const QByteArray& seed) {
    std::array<unsigned char, 64> hash{};
    crypto_hash_sha512(hash.data(), bytes(seed), 32);
    hash[0] &= 248;
    hash[31] &= 127;
    hash[31] |= 64;
    std::fill(hash.begin() + 32, hash.end(), 0);
    Bytes a{};
    crypto_core_ed25519_scalar_reduce(a.data(), hash.data());
    return a;
}

// libsodium's signature of `message` by the key made from `seed`.
QByteArray sodiumSignature(const QByteArray& message, const QByteArray& seed) {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
    crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), bytes(seed));
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         bytes(message), static_cast<unsigned long long>(message.size()),
                         secretKey.data());
    return signature;
}

// R || S with R the identity and S = k·a: [S]B - [k]A is the identity, which
// R encodes, so only the refusal of a small-order R turns it down.
QByteArray identityRSignature(const QByteArray& message, const QByteArray& key, const Bytes& a) {
    QByteArray r(32, '\0');
    r[0] = 1;
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, bytes(r), 32);
    crypto_hash_sha512_update(&state, bytes(key), 32);
    crypto_hash_sha512_update(&state, bytes(message),
                              static_cast<unsigned long long>(message.size()));
    std::array<unsigned char, 64> digest{};
    crypto_hash_sha512_final(&state, digest.data());
    Bytes k{};
    crypto_core_ed25519_scalar_reduce(k.data(), digest.data());
    Bytes s{};
    crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
    return r + QByteArray(reinterpret_cast<const char*>(s.data()), 32);
}

// S + L, little-endian, for an S below L (so the sum fits in 32 bytes).
QByteArray plusGroupOrder(QByteArray signature) {
    static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                            0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + order[i] + carry;
        signature[32 + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    return signature;
}

QByteArray flipped(QByteArray data, qsizetype at) {
    data[at] = static_cast<char>(data[at] ^ 0x01);
    return data;
}

} // namespace

TEST(Ed25519Verifier, AgreesWithLibsodiumOnSignaturesMadeByOpenssl) {
    ASSERT_GE(sodium_init(), 0);
    const test::UpdateKeys keys;
    const std::optional<QByteArray> key = ed25519KeyFromPem(keys.publicKeyPem());
    ASSERT_TRUE(key.has_value());
    const QByteArray seed = seedOf(keys);
    const Bytes a = secretScalar(seed);
    {
        Bytes derived{};
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(derived.data(), a.data()), 0);
        ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(derived.data()), 32), *key);
    }

    // Longer than a few chunks of each size, and not a whole number of them.
    const QByteArray message = pseudoRandom(3 * kPackageReadChunk + 1001);
    const QByteArray signature = keys.sign(message);
    ASSERT_EQ(signature.size(), 64);
    // Ed25519 signatures are deterministic: libsodium's is the one openssl
    // makes, which signs no empty message.
    ASSERT_EQ(sodiumSignature(message, seed), signature);
    const QByteArray emptySignature = sodiumSignature(QByteArray(), seed);
    QByteArray zeroS = signature;
    std::fill(zeroS.begin() + 32, zeroS.end(), '\0');
    QByteArray identityKey(32, '\0');
    identityKey[0] = 1;
    // (0, -1), of order 2.
    QByteArray orderTwoKey(32, '\xff');
    orderTwoKey[0] = '\xec';
    orderTwoKey[31] = '\x7f';
    // y = 2 has no x on the curve.
    QByteArray offCurveKey(32, '\0');
    offCurveKey[0] = 2;
    {
        Bytes sum{};
        std::array<unsigned char, 32> base{};
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(base.data(), a.data()), 0);
        ASSERT_EQ(crypto_core_ed25519_add(sum.data(), bytes(offCurveKey), base.data()), -1);
    }

    struct Case {
        const char* name;
        QByteArray message;
        QByteArray signature;
        QByteArray key;
        bool valid;
    };
    const Case cases[] = {
        {"valid", message, signature, *key, true},
        {"empty message", QByteArray(), emptySignature, *key, true},
        {"a byte of R changed", message, flipped(signature, 5), *key, false},
        {"a byte of S changed", message, flipped(signature, 40), *key, false},
        {"first byte of the message changed", flipped(message, 0), signature, *key, false},
        {"last byte of the message changed", flipped(message, message.size() - 1), signature, *key,
         false},
        {"empty message, signature of another", QByteArray(), signature, *key, false},
        {"S + L", message, plusGroupOrder(signature), *key, false},
        {"S = 0", message, zeroS, *key, false},
        {"R the identity, S = k*a", message, identityRSignature(message, *key, a), *key, false},
        {"key the identity", message, signature, identityKey, false},
        {"key of order 2", message, signature, orderTwoKey, false},
        {"key not on the curve", message, signature, offCurveKey, false},
    };
    const qsizetype pieces[] = {1, 63, kPackageReadChunk, message.size() + 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oneShot(c.message, c.signature, c.key), c.valid);
        for (const qsizetype piece : pieces) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            EXPECT_EQ(streamed(c.message, c.signature, c.key, piece), c.valid);
        }
    }
}

// Wrong sizes are refused before anything is read; finish() ends the check.
TEST(Ed25519Verifier, RefusesWrongSizesAndASecondFinish) {
    const test::UpdateKeys keys;
    const QByteArray key = *ed25519KeyFromPem(keys.publicKeyPem());
    const QByteArray signature = keys.sign("m");
    EXPECT_TRUE(Ed25519Verifier(signature.left(63), key).refused());
    EXPECT_TRUE(Ed25519Verifier(signature + "x", key).refused());
    EXPECT_TRUE(Ed25519Verifier(signature, key.left(31)).refused());
    Ed25519Verifier verifier(signature, key);
    EXPECT_FALSE(verifier.refused());
    verifier.update("m");
    EXPECT_TRUE(verifier.finish());
    EXPECT_FALSE(verifier.finish());
}
