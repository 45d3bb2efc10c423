#pragma once

#include <QByteArrayView>

#include <array>
#include <memory>

namespace vestrel {

// Checks a plain Ed25519 signature (RFC 8032, not the pre-hashed variant)
// over a message fed in pieces of any size, so the message never has to be
// held whole:
//
//     Ed25519Verifier verifier(signature, publicKey);
//     while (...) verifier.update(piece);
//     const bool good = verifier.finish();
//
// Stricter than the letter of RFC 8032 where libsodium's own check is: S must
// be below the group order, and neither R nor the key may be of small order;
// the key must also lie in the prime-order subgroup. Works on libsodium,
// which on Linux is loaded with the first verifier made.
class Ed25519Verifier {
public:
    static constexpr qsizetype kSignatureBytes = 64;
    static constexpr qsizetype kKeyBytes = 32;

    Ed25519Verifier(QByteArrayView signature, QByteArrayView publicKey);
    ~Ed25519Verifier();
    Ed25519Verifier(const Ed25519Verifier&) = delete;
    Ed25519Verifier& operator=(const Ed25519Verifier&) = delete;

    // True once the signature or the key is known not to hold (wrong sizes,
    // S not reduced, a key off the curve or of small order, no libsodium):
    // finish() will say false whatever is fed.
    bool refused() const { return !m_hash; }

    void update(QByteArrayView piece);

    // Whether the signature holds for everything fed. Ends the check: later
    // calls say false.
    bool finish();

private:
    struct Hash;
    std::unique_ptr<Hash> m_hash;
    std::array<unsigned char, kSignatureBytes> m_signature{};
    std::array<unsigned char, kKeyBytes> m_key{};
};

} // namespace vestrel
