#pragma once

#include "database/tabels/rss_history_item_table.h"
#include "utils/instant.h"

#include <optional>
#include <vector>

namespace vestrel {

// True when `a` is later than `b`, judged on their calendar fields (year down
// to the second, fractions dropped) read in each instant's own representation
// and taken as UTC. False when either is absent.
bool compareDateTimes(const std::optional<Instant>& a, const std::optional<Instant>& b);

// The rows newest publication first. The order is that of a stable bubble sort
// by compareDateTimes followed by a reversal: rows of the same second keep
// their input order reversed, and a row without a publication time is a
// barrier that no row moves past.
std::vector<RSSHistoryItemTableData> sortRssItemsHistory(std::vector<RSSHistoryItemTableData> rows);

} // namespace vestrel
