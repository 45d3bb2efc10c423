#include "utils/setup_launch_at_startup.h"

#include "platform/autostart_entries.h"
#include "utils/logging/log.h"

namespace vestrel {

void _removeLegacyRunEntries() {
    try {
        platform::removeAutoStartEntries(kLegacyAutoStartNames, [](const QString& location) {
            Log::i(QStringLiteral("Removed duplicate auto-start entry: ") + location);
        });
    } catch (const std::exception& e) {
        Log::w(QStringLiteral("Could not clean duplicate auto-start entries: ") +
               QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> cleanupDuplicateAutoStart() {
    _removeLegacyRunEntries();
    co_return;
}

} // namespace vestrel
