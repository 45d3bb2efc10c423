#include "network/tls_session_cache.h"

#include "utils/logging/log.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <mutex>
#include <vector>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#endif

// Why the session caches need a bound
//
// Qt's OpenSSL backend turns on the client session cache of every TLS context
// it makes (SSL_SESS_CACHE_CLIENT: it needs the new-session callback to learn
// the tickets a server sends) but leaves OpenSSL's internal store on. OpenSSL
// then keeps in the context every session it is handed. Under TLS 1.3 that is
// one session per ticket, and servers send two tickets on each connection;
// each session holds the server's certificate chain. The context lives as long
// as the network manager's connection to that host, which a client polling
// every few seconds never lets expire, so the cache fills up to OpenSSL's
// default of 20480 sessions (several KiB each) and sessions leave it only
// after two hours. Qt resumes from the one session it keeps itself and never
// looks anything up in this store, so the store only costs memory: about
// 8 KiB for every new TLS 1.3 connection, some 80 MiB per host once full, for
// a client that polls through servers closing their connections after each
// request. A resumed TLS 1.2 connection adds no session, so TLS 1.2 does not
// fill it.
//
// Neither Qt nor its configuration reach the context, and Qt loads OpenSSL at
// run time and looks its functions up in the library itself, so interposing
// SSL_CTX_new does not work either. OpenSSL does call, for every context it
// creates, the "new" callback of each extra-data index registered for the
// SSL_CTX class, after the cache size got its default and before the context
// is handed to Qt. The callback registered here lowers the cache size, which Qt
// never sets; a full cache drops its oldest session (and marks it not
// resumable). The bound leaves room for the sessions of Qt's parallel
// connections to one host, so the session Qt keeps for resumption, always one
// of the newest, stays in.

namespace vestrel {

namespace {

std::mutex g_mutex;
// Contexts made since the callback was registered and not yet freed.
std::vector<void*> g_contexts;

#if defined(Q_OS_LINUX)

using CtxCtrl = long (*)(SSL_CTX*, int, long, void*);
CtxCtrl g_ctxCtrl = nullptr;

void onContextNew(void* parent, void*, CRYPTO_EX_DATA*, int, long, void*) {
    auto* context = static_cast<SSL_CTX*>(parent);
    g_ctxCtrl(context, SSL_CTRL_SET_SESS_CACHE_SIZE, kTlsSessionCacheSize, nullptr);
    const std::lock_guard lock(g_mutex);
    g_contexts.push_back(context);
}

void onContextFree(void* parent, void*, CRYPTO_EX_DATA*, int, long, void*) {
    const std::lock_guard lock(g_mutex);
    std::erase(g_contexts, parent);
}

// The library Qt loads: the same file is the same object, whoever opens it.
constexpr const char* kSslLibrary = "libssl.so." QT_STRINGIFY(OPENSSL_SHLIB_VERSION);

bool registerCallback() {
    // Never closed: the callbacks stay registered for the life of the process.
    void* library = dlopen(kSslLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        Log::w(QStringLiteral("TLS session caches keep their default size"),
               QString::fromLocal8Bit(dlerror()));
        return false;
    }
    using NewIndex = int (*)(int, long, void*, CRYPTO_EX_new*, CRYPTO_EX_dup*, CRYPTO_EX_free*);
    const auto newIndex = reinterpret_cast<NewIndex>(dlsym(library, "CRYPTO_get_ex_new_index"));
    g_ctxCtrl = reinterpret_cast<CtxCtrl>(dlsym(library, "SSL_CTX_ctrl"));
    if (!newIndex || !g_ctxCtrl ||
        newIndex(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, &onContextNew, nullptr, &onContextFree) < 0) {
        Log::w(QStringLiteral("TLS session caches keep their default size"),
               QStringLiteral("no context callback in ") + QString::fromLatin1(kSslLibrary));
        return false;
    }
    return true;
}

#else

bool registerCallback() {
    return false;
}

#endif

} // namespace

void boundTlsSessionCaches() {
    static std::once_flag once;
    std::call_once(once, [] { registerCallback(); });
}

long largestTlsSessionCache() {
    long largest = -1;
#if defined(Q_OS_LINUX)
    const std::lock_guard lock(g_mutex);
    for (void* context : g_contexts)
        largest = std::max(
            largest, g_ctxCtrl(static_cast<SSL_CTX*>(context), SSL_CTRL_SESS_NUMBER, 0, nullptr));
#endif
    return largest;
}

} // namespace vestrel
