#pragma once

#include "utils/instant.h"

#include <QtGlobal>

#include <cstdint>

namespace vestrel::alert_age {

// The admission window, in whole minutes of age (negative: dated in the future).
inline constexpr int kMinMinutes = -6;
inline constexpr int kMaxMinutes = 30;

// The calendar fields of an instant in its own representation, whole seconds,
// read as if they were UTC.
qint64 fieldsAsUtcSeconds(const Instant& instant);

// The later instant minus the earlier in whole minutes, from the calendar
// fields of each in its own representation (fractions of a second dropped),
// truncated toward zero.
std::int64_t minutesBetween(const Instant& later, const Instant& earlier);

// Items published at or before this, in the seconds of fieldsAsUtcSeconds(),
// are beyond the admission window at `now`.
qint64 beyondWindowUpTo(const Instant& now);

} // namespace vestrel::alert_age
