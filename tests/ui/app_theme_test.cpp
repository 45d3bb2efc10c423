// The application's theme on a desktop whose own theme is dark.
#include "desktop_alerts_app.h"
#include "pages/settings_page.h"
#include "service_registry.h"
#include "views/configuration_view.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

using namespace vestrel;

namespace {

bool isDark(const QColor& c) {
    return c.lightnessF() < 0.3;
}

} // namespace

// The pages paint light backgrounds: their text stays dark even when the
// desktop hands the application a dark palette.
TEST(AppTheme, PagesStayLightOnADarkDesktop) {
    const QPalette desktop = QApplication::palette();
    QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    QApplication::setPalette(dark);
    {
        test::DataDir data;
        DesktopAlertsApp app;
        Settings settings(app.services());
        ConfigurationWindow viewer(app.services());
        for (QWidget* page : {static_cast<QWidget*>(&settings), static_cast<QWidget*>(&viewer)}) {
            for (const QLabel* label : page->findChildren<QLabel*>())
                EXPECT_TRUE(isDark(label->palette().color(QPalette::WindowText)))
                    << label->text().toStdString();
        }
        EXPECT_FALSE(isDark(QApplication::palette().color(QPalette::Window)));
        EXPECT_FALSE(isDark(QApplication::palette().color(QPalette::Base)));
        EXPECT_TRUE(isDark(QApplication::palette().color(QPalette::ButtonText)));
    }
    QApplication::setPalette(desktop);
}
