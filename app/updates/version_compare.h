#pragma once

#include <QString>

namespace vestrel {

// Orders two version strings such as "2.3.1" and "2.10": the parts between
// dots are compared one after another as numbers, a missing part counting as
// 0 ("2.3" equals "2.3.0"). A part may carry text after its number
// ("4-beta2"): at the same number the part without text is the newer one, and
// two texts are compared as text. A part without any leading digits counts as
// number 0 with all of it as text.
// Negative when `a` is older than `b`, 0 when equal, positive when newer.
int compareVersions(const QString& a, const QString& b);

} // namespace vestrel
