#pragma once

// The offscreen platform's display layout, changed at run time (its private
// interface comes with qt6-base-private-dev).

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRect>
#include <qpa/qplatformnativeinterface.h>

namespace vestrel::test {

// The offscreen platform's display layout, changed at run time as a desktop's
// is when a display is unplugged or its resolution changes.
class OffscreenDisplays {
public:
    OffscreenDisplays() {
        auto* native = QGuiApplication::platformNativeInterface();
        m_set = reinterpret_cast<Set>(native->nativeResourceForIntegration("setConfiguration"));
        const auto get =
            reinterpret_cast<Get>(native->nativeResourceForIntegration("configuration"));
        if (get)
            m_original = get(native);
    }
    ~OffscreenDisplays() {
        if (m_set)
            set(m_original[QStringLiteral("screens")].toArray());
    }
    bool usable() const { return m_set != nullptr; }

    // Each display as {name, x, y, width, height}; the first one offscreen
    // starts with is named "".
    void set(const QJsonArray& screens) {
        QJsonObject configuration = m_original;
        configuration[QStringLiteral("screens")] = screens;
        m_set(configuration, QGuiApplication::platformNativeInterface());
        QCoreApplication::processEvents();
    }
    static QJsonObject display(const QString& name, const QRect& r) {
        return {{QStringLiteral("name"), name},         {QStringLiteral("x"), r.x()},
                {QStringLiteral("y"), r.y()},           {QStringLiteral("width"), r.width()},
                {QStringLiteral("height"), r.height()}, {QStringLiteral("logicalDpi"), 96},
                {QStringLiteral("logicalBaseDpi"), 96}, {QStringLiteral("dpr"), 1.0}};
    }

private:
    using Set = void (*)(const QJsonObject&, QPlatformNativeInterface*);
    using Get = QJsonObject (*)(QPlatformNativeInterface*);
    Set m_set = nullptr;
    QJsonObject m_original;
};

} // namespace vestrel::test
