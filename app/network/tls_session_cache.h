#pragma once

namespace vestrel {

// Sessions a TLS context made from now on keeps in its own session cache.
inline constexpr long kTlsSessionCacheSize = 32;

// Bounds the session cache of every TLS context made after the first call to
// kTlsSessionCacheSize sessions (see the .cpp for why). Call it before the
// first HTTPS connection; later calls do nothing. Never throws; where the TLS
// library cannot be reached the contexts keep the library's default.
void boundTlsSessionCaches();

// The number of sessions in the fullest session cache among the TLS contexts
// alive now that were made after boundTlsSessionCaches(); -1 when there is none.
long largestTlsSessionCache();

} // namespace vestrel
