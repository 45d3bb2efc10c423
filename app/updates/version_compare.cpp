/*
 * Orders dotted version strings part by part. Each part is split into its leading ASCII digits,
 * with zeros stripped, and the text after them. Numbers are compared by length first and then by
 * their characters, so numbers of any length compare without overflow. Text after the number only
 * decides the order when the numbers are equal.
 */
#include "updates/version_compare.h"

#include <QStringList>

#include <algorithm>

namespace vestrel {

namespace {

struct VersionPart {
    QString digits; // leading zeros removed; "" is 0
    QString tail;
};

VersionPart splitPart(const QString& text) {
    qsizetype end = 0;
    // Only ASCII 0–9 count as digits; digits from other scripts fall into the tail.
    while (end < text.size() && text[end].isDigit() && text[end].unicode() < 128)
        ++end;
    qsizetype start = 0;
    while (start < end && text[start] == QLatin1Char('0'))
        ++start;
    // "007rc1" gives digits "7" and tail "rc1"; "000" gives digits "", which equals 0.
    return {text.mid(start, end - start), text.mid(end)};
}

// Numbers of any length: the longer digit string is the larger number.
int compareNumbers(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // At equal length, comparing characters matches comparing numbers, because neither string has
    // leading zeros.
    return a.compare(b);
}

} // namespace

int compareVersions(const QString& a, const QString& b) {
    const QStringList left = a.trimmed().split(QLatin1Char('.'));
    const QStringList right = b.trimmed().split(QLatin1Char('.'));
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        // A missing part is an empty string, which means 0 with no text, so "2.3" equals "2.3.0".
        const VersionPart l = splitPart(i < left.size() ? left[i] : QString());
        const VersionPart r = splitPart(i < right.size() ? right[i] : QString());
        if (const int byNumber = compareNumbers(l.digits, r.digits); byNumber != 0)
            return byNumber < 0 ? -1 : 1;
        if (l.tail == r.tail)
            continue;
        // "4" against "4-beta2": the side without text is newer.
        if (l.tail.isEmpty())
            return 1;
        if (r.tail.isEmpty())
            return -1;
        // Texts compare by character code, so "beta10" sorts before "beta2".
        return l.tail.compare(r.tail) < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace vestrel
