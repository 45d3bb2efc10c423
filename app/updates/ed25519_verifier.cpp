#include "updates/ed25519_verifier.h"

#include <QtGlobal>

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <type_traits>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#endif

namespace vestrel {

namespace {

// The few libsodium functions the check needs.
struct Sodium {
    decltype(&sodium_init) init = nullptr;
    decltype(&crypto_hash_sha512_init) hashInit = nullptr;
    decltype(&crypto_hash_sha512_update) hashUpdate = nullptr;
    decltype(&crypto_hash_sha512_final) hashFinal = nullptr;
    decltype(&crypto_core_ed25519_is_valid_point) isValidPoint = nullptr;
    decltype(&crypto_core_ed25519_scalar_reduce) scalarReduce = nullptr;
    decltype(&crypto_core_ed25519_sub) subtract = nullptr;
    decltype(&crypto_scalarmult_ed25519_base_noclamp) timesBase = nullptr;
    decltype(&crypto_scalarmult_ed25519_noclamp) times = nullptr;
};

// libsodium, ready for use; null when it cannot be had. On Linux the library
// is opened when a package is first checked, not at start: a client that
// never installs an update never maps it. Windows links it in.
const Sodium* sodium() {
    static Sodium functions;
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(Q_OS_LINUX)
        // Never closed: loaded once for the life of the process.
        void* library = dlopen("libsodium.so.23", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        const auto load = [library](auto& function, const char* name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            return function != nullptr;
        };
        if (!(load(functions.init, "sodium_init") &&
              load(functions.hashInit, "crypto_hash_sha512_init") &&
              load(functions.hashUpdate, "crypto_hash_sha512_update") &&
              load(functions.hashFinal, "crypto_hash_sha512_final") &&
              load(functions.isValidPoint, "crypto_core_ed25519_is_valid_point") &&
              load(functions.scalarReduce, "crypto_core_ed25519_scalar_reduce") &&
              load(functions.subtract, "crypto_core_ed25519_sub") &&
              load(functions.timesBase, "crypto_scalarmult_ed25519_base_noclamp") &&
              load(functions.times, "crypto_scalarmult_ed25519_noclamp")))
            return;
#elif defined(Q_OS_WIN)
        functions = {&sodium_init,
                     &crypto_hash_sha512_init,
                     &crypto_hash_sha512_update,
                     &crypto_hash_sha512_final,
                     &crypto_core_ed25519_is_valid_point,
                     &crypto_core_ed25519_scalar_reduce,
                     &crypto_core_ed25519_sub,
                     &crypto_scalarmult_ed25519_base_noclamp,
                     &crypto_scalarmult_ed25519_noclamp};
#else
        return;
#endif
        // 0 the first time, 1 when something else in the process did it.
        ready = functions.init() >= 0;
    });
    return ready ? &functions : nullptr;
}

using Bytes32 = std::array<unsigned char, 32>;

} // namespace

// The running SHA-512 of R || A || M, and the library that computes it.
struct Ed25519Verifier::Hash {
    const Sodium& sodium;
    crypto_hash_sha512_state state{};
};

Ed25519Verifier::Ed25519Verifier(QByteArrayView signature, QByteArrayView publicKey) {
    if (signature.size() != kSignatureBytes || publicKey.size() != kKeyBytes)
        return;
    const Sodium* library = sodium();
    if (!library)
        return;
    std::copy_n(reinterpret_cast<const unsigned char*>(signature.data()), kSignatureBytes,
                m_signature.begin());
    std::copy_n(reinterpret_cast<const unsigned char*>(publicKey.data()), kKeyBytes, m_key.begin());
    const unsigned char* r = m_signature.data();
    const unsigned char* s = m_signature.data() + 32;

    // S must be below the group order L: reducing it must leave it as it is.
    std::array<unsigned char, 64> wide{};
    std::copy_n(s, 32, wide.begin());
    Bytes32 reduced{};
    library->scalarReduce(reduced.data(), wide.data());
    if (!std::equal(reduced.begin(), reduced.end(), s))
        return;
    // The key must be the canonical encoding of a point of the prime-order
    // subgroup, not of small order. So must R: with such a key R' = [S]B -
    // [k]A is always in that subgroup, so no other R could match it but the
    // identity, which is of small order and refused as libsodium's own check
    // refuses it.
    if (library->isValidPoint(m_key.data()) != 1 || library->isValidPoint(r) != 1)
        return;

    auto hash = std::make_unique<Hash>(Hash{*library, {}});
    library->hashInit(&hash->state);
    library->hashUpdate(&hash->state, r, 32);
    library->hashUpdate(&hash->state, m_key.data(), kKeyBytes);
    m_hash = std::move(hash);
}

Ed25519Verifier::~Ed25519Verifier() = default;

void Ed25519Verifier::update(QByteArrayView piece) {
    if (!m_hash || piece.isEmpty())
        return;
    m_hash->sodium.hashUpdate(&m_hash->state, reinterpret_cast<const unsigned char*>(piece.data()),
                              static_cast<unsigned long long>(piece.size()));
}

bool Ed25519Verifier::finish() {
    if (!m_hash)
        return false;
    const std::unique_ptr<Hash> hash = std::move(m_hash);
    const Sodium& library = hash->sodium;
    std::array<unsigned char, 64> digest{};
    library.hashFinal(&hash->state, digest.data());
    // k = SHA-512(R || A || M) mod L.
    Bytes32 k{};
    library.scalarReduce(k.data(), digest.data());

    // R' = [S]B - [k]A. Both products fail (-1) when they come out as the
    // identity or their scalar is zero: S = 0 is refused here.
    Bytes32 sB{};
    Bytes32 kA{};
    Bytes32 check{};
    if (library.timesBase(sB.data(), m_signature.data() + 32) != 0 ||
        library.times(kA.data(), k.data(), m_key.data()) != 0 ||
        library.subtract(check.data(), sB.data(), kA.data()) != 0)
        return false;
    // R' is encoded canonically; the signature holds when R is byte for byte
    // the same.
    return std::equal(check.begin(), check.end(), m_signature.begin());
}

} // namespace vestrel
