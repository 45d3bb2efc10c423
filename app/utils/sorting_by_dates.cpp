#include "utils/sorting_by_dates.h"

#include <algorithm>
#include <iterator>

namespace vestrel {

namespace {

// The instant's calendar fields, whole seconds, counted as if they were UTC.
qint64 calendarSeconds(const Instant& instant) {
    const qint64 seconds = instant.secondsSinceEpoch();
    if (instant.isUtc)
        return seconds;
    // Local fields: the moment shifted by the zone's offset at that moment.
    return seconds + instant.toQDateTime().offsetFromUtc();
}

} // namespace

bool compareDateTimes(const std::optional<Instant>& a, const std::optional<Instant>& b) {
    if (!a || !b)
        return false;
    return calendarSeconds(*a) > calendarSeconds(*b);
}

std::vector<RSSHistoryItemTableData>
sortRssItemsHistory(std::vector<RSSHistoryItemTableData> rows) {
    // A bubble sort that swaps only on compareDateTimes never moves a row past
    // one without a publication time, and sorts each run of dated rows between
    // such barriers stably, oldest first. A stable sort of each run gives the
    // same order in O(n log n).
    struct Keyed {
        std::optional<qint64> key;
        RSSHistoryItemTableData* row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (RSSHistoryItemTableData& row : rows)
        keyed.push_back(
            {row.rssPubDate ? std::optional(calendarSeconds(*row.rssPubDate)) : std::nullopt,
             &row});

    auto runStart = keyed.begin();
    while (runStart != keyed.end()) {
        runStart = std::find_if(runStart, keyed.end(), [](const Keyed& k) { return k.key; });
        const auto runEnd =
            std::find_if(runStart, keyed.end(), [](const Keyed& k) { return !k.key; });
        std::stable_sort(runStart, runEnd,
                         [](const Keyed& l, const Keyed& r) { return *l.key < *r.key; });
        runStart = runEnd;
    }

    std::vector<RSSHistoryItemTableData> sorted;
    sorted.reserve(rows.size());
    for (auto it = keyed.rbegin(); it != keyed.rend(); ++it)
        sorted.push_back(std::move(*it->row));
    return sorted;
}

} // namespace vestrel
