#pragma once

// Shared pieces of the alert window tests: a silent audio player, an alert
// item, window settings, and a counter of the notification queue's passes.

#include "managers/audio_player.h"
#include "managers/config_manager.h"
#include "managers/notification_queue.h"
#include "models/notification_window_config_model.h"
#include "models/rss_item_model.h"
#include "service_registry.h"
#include "support/silent_player.h"
#include "utils/instant.h"

#include <QObject>

#include <memory>

namespace vestrel::test {

inline RssItemModel alertItem(const QString& title, const QString& description = {},
                              std::int64_t channelId = 1) {
    RssItemModel item;
    item.channelId = channelId;
    item.title = title;
    item.description = description;
    item.guid = QStringLiteral("guid-") + title;
    item.pubDate = Instant::nowUtc();
    item.retrievedDate = Instant::nowUtc();
    item.timezone = QStringLiteral("UTC");
    return item;
}

inline NotificationWindowConfigModel windowSettings() {
    NotificationWindowConfigModel s;
    s.windowWidth = 300;
    s.windowHeight = 200;
    s.windowPosition = QStringLiteral("bottom_right");
    return s;
}

// The queue with a silent player, showing `item` with `settings`, as it is
// once a pass has made the item current.
inline NotificationQueue&
queueShowing(const std::optional<RssItemModel>& item,
             const std::optional<NotificationWindowConfigModel>& settings) {
    NotificationQueue& queue = NotificationQueue::instance();
    queue.setAudioPlayer(std::make_unique<SilentPlayer>());
    queue.currentNotification = item;
    queue.windowConfig = settings;
    queue.isDisplayingNotification = item.has_value();
    return queue;
}

// Counts the passes of tryShowNextNotification() that start from now on.
class PassCounter : public QObject {
public:
    explicit PassCounter(NotificationQueue& queue)
        : m_queue(queue)
        , m_wasProcessing(queue.isProcessing) {
        connect(&queue, &ChangeNotifier::changed, this, [this] {
            if (m_queue.isProcessing && !m_wasProcessing)
                ++passes;
            m_wasProcessing = m_queue.isProcessing;
        });
    }
    int passes = 0;

private:
    NotificationQueue& m_queue;
    bool m_wasProcessing;
};

} // namespace vestrel::test
