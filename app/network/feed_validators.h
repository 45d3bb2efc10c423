#pragma once

#include "network/network_helper.h"
#include "network/response_status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <cstddef>
#include <list>

namespace vestrel {

// What a feed server said identifies the version of a feed it sent: its
// ETag and Last-Modified headers, as sent.
struct FeedValidators {
    // The longest validator sent back; real ones are a few dozen bytes.
    static constexpr qsizetype kMaxBytes = 1024;

    QByteArray etag;
    QByteArray lastModified;

    bool empty() const { return etag.isEmpty() && lastModified.isEmpty(); }
    // The validators of an answer that may be sent back, each on its own:
    // empty when the answer carries neither header, or one that is longer
    // than kMaxBytes or not plain header text (see isPlain).
    static FeedValidators of(const ApiResponse& response);
    // Whether `value` may go out as a request header: at most kMaxBytes of
    // printable ASCII (blanks included). Anything else would repeat whatever
    // a server put there in every later request, where a server may refuse
    // it or a proxy choke on it.
    static bool isPlain(QByteArrayView value);
};

// The validators of the feed versions last taken in, per feed URL, for
// conditional downloads: a feed that has not changed since is answered
// "304 Not Modified" without a body. Memory only; at most `capacity` URLs are
// kept, the one used longest ago leaving first.
class FeedValidatorCache {
public:
    // If-None-Match and If-Modified-Since for the version kept for `url`;
    // empty when none is kept or the cache is switched off.
    HeaderMap conditionsFor(const QString& url);
    // Keeps `validators` for `url` in place of what was kept; empty validators
    // forget the URL. Beyond `capacity` URLs the least recently used go.
    void remember(const QString& url, FeedValidators validators, std::size_t capacity);
    void forget(const QString& url);
    void clear();
    std::size_t size() const { return static_cast<std::size_t>(m_entries.size()); }

    // On by default; off, nothing is kept and no request is conditional
    // (benchmarks compare the two).
    void setEnabled(bool enabled);
    bool enabled() const { return m_enabled; }

private:
    struct Entry {
        FeedValidators validators;
        std::list<QString>::iterator use;
    };
    void touch(Entry& entry);

    QHash<QString, Entry> m_entries;
    std::list<QString> m_uses; // most recently used first
    bool m_enabled = true;
};

} // namespace vestrel
