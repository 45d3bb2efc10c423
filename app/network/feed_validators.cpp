/*
 * Picks the ETag and Last-Modified validators that may be sent back, and keeps them per URL in a
 * least-recently-used cache. Each hash entry holds an iterator to its URL in m_uses, a list
 * ordered most recent first. Reading with conditionsFor or updating with remember moves that node
 * to the front. Eviction takes nodes from the back, and forget erases both the node and the entry,
 * so the hash and the list always hold the same URLs.
 */
#include "network/feed_validators.h"

#include <algorithm>

namespace vestrel {

FeedValidators FeedValidators::of(const ApiResponse& response) {
    // Each header is judged on its own: an oversized ETag becomes empty while a plain
    // Last-Modified is still kept.
    const auto usable = [](QByteArray value) {
        return isPlain(value) ? value : QByteArray();
    };
    return {usable(response.header("ETag")), usable(response.header("Last-Modified"))};
}

bool FeedValidators::isPlain(QByteArrayView value) {
    // The accepted range is printable ASCII, so a tab, CR, LF or any non-ASCII byte rejects the
    // value; an empty value passes and stays empty.
    return value.size() <= kMaxBytes &&
           std::ranges::all_of(value, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

HeaderMap FeedValidatorCache::conditionsFor(const QString& url) {
    HeaderMap conditions;
    const auto it = m_entries.find(url);
    if (!m_enabled || it == m_entries.end())
        return conditions;
    // Asking for conditions counts as a use and moves the URL to the front.
    touch(*it);
    const FeedValidators& v = it->validators;
    if (!v.etag.isEmpty())
        conditions.set(QStringLiteral("If-None-Match"), QString::fromLatin1(v.etag));
    if (!v.lastModified.isEmpty())
        conditions.set(QStringLiteral("If-Modified-Since"), QString::fromLatin1(v.lastModified));
    return conditions;
}

void FeedValidatorCache::remember(const QString& url, FeedValidators validators,
                                  std::size_t capacity) {
    // With the cache off, empty validators or a capacity of 0, the URL is dropped rather than
    // stored.
    if (!m_enabled || validators.empty() || capacity == 0) {
        forget(url);
        return;
    }
    if (const auto it = m_entries.find(url); it != m_entries.end()) {
        it->validators = std::move(validators);
        touch(*it);
    } else {
        // The URL is pushed first so that begin() is its node; std::list iterators stay valid
        // through splice and through erasing other nodes.
        m_uses.push_front(url);
        m_entries.insert(url, Entry{std::move(validators), m_uses.begin()});
    }
    // For example, with capacity 2, "b" then "a" kept and "c" added, the list is c, a, b and "b"
    // is evicted.
    while (size() > capacity) {
        m_entries.remove(m_uses.back());
        m_uses.pop_back();
    }
}

void FeedValidatorCache::forget(const QString& url) {
    const auto it = m_entries.find(url);
    if (it == m_entries.end())
        return;
    m_uses.erase(it->use);
    m_entries.erase(it);
}

void FeedValidatorCache::clear() {
    m_entries.clear();
    m_uses.clear();
}

void FeedValidatorCache::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (!enabled)
        clear();
}

void FeedValidatorCache::touch(Entry& entry) {
    m_uses.splice(m_uses.begin(), m_uses, entry.use);
}

} // namespace vestrel
