#pragma once

#include <QString>

namespace vestrel {

// The trust store every HTTPS request uses: the system roots plus the extra
// root certificates added here.

// Adds a root certificate (PEM file) now, on top of the system roots.
void addExtraTrustAnchor(const QString& path);
// Reads a root certificate (PEM file) to be added just before the first HTTPS
// connection: loading the TLS backend and the system roots costs start-up time
// and memory that an idle or plain-HTTP client never needs.
void loadExtraTrustAnchor(const QString& resourcePath);
// Adds the certificate read by loadExtraTrustAnchor, once. Never throws.
void installPendingTrustAnchor();

} // namespace vestrel
