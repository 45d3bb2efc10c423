#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>
#include <vector>

namespace vestrel {

class AppcastError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One release offered by the update feed (an RSS 2.0 item with `sparkle:`
// attributes on its enclosure).
struct AppcastItem {
    QString title;
    QString version;           // sparkle:version, compared with the running version
    QString displayVersion;    // sparkle:shortVersionString, else the version
    QString releaseNotes;      // the item's description: HTML shown inert
    QUrl packageUrl;           // the enclosure's url, resolved against the feed's address
    qint64 packageLength = -1; // the enclosure's length; -1 when missing or not a number
    QByteArray signature;      // sparkle:edSignature decoded; empty when missing or not base64
};

// Largest feed accepted, and the most items read from one.
inline constexpr qsizetype kMaxAppcastBytes = 1 << 20;
inline constexpr int kMaxAppcastItems = 200;

// Reads the items of an update feed, in feed order. Items without a version
// or a package address are left out. Throws AppcastError for a body that is
// too large, not XML or not an RSS channel.
std::vector<AppcastItem> parseAppcast(const QByteArray& body, const QUrl& feedUrl);

// The newest item whose version is newer than `currentVersion`, leaving out
// `skippedVersion` (the user chose to skip it; empty: none skipped).
std::optional<AppcastItem> newestOffer(const std::vector<AppcastItem>& items,
                                       const QString& currentVersion,
                                       const QString& skippedVersion = {});

} // namespace vestrel
