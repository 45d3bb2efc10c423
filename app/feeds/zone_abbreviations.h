#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vestrel {

// A time-zone abbreviation as it appears at the end of a feed date, and its UTC
// offset written as a sign, two digits of hours, a colon and two digits of
// minutes ("+10:30").
struct ZoneAbbreviation {
    std::string_view abbreviation;
    std::string_view offset;
};

// Every known abbreviation, sorted by byte value (so "CXT" < "ChST" < "D").
std::span<const ZoneAbbreviation> zoneAbbreviations();

// The offset of an abbreviation, compared case-sensitively ("ChST" is known,
// "CHST" is not); nullopt when the abbreviation is not in the table.
std::optional<std::string_view> zoneAbbreviationOffset(std::string_view abbreviation);

} // namespace vestrel
