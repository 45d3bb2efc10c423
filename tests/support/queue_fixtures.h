#pragma once

// Pieces the notification queue's tests share: a channel with the sound
// given, and QString printed as text in assertion messages.

#include "models/channel_model.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace vestrel::test {

inline ChannelModel channel(std::int64_t id, std::optional<QString> audio) {
    ChannelModel c;
    c.id = id;
    c.channelName = QStringLiteral("Channel %1").arg(id);
    c.rssUrl = QStringLiteral("https://alerts.example.test/rss/%1").arg(id);
    c.rssPullInterval = 30;
    NotificationWindowConfigModel window;
    window.audio = std::move(audio);
    window.title = QStringLiteral("Alert");
    c.notificationWindowConfig = window;
    return c;
}

} // namespace vestrel::test
