#include "app_theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

namespace vestrel {

const QPalette& AppTheme::light() {
    static const QPalette palette = [] {
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        QPalette standard = fusion ? fusion->standardPalette() : QPalette(QColor(0xef, 0xef, 0xef));
        // Every role counts as set, so a later change of the desktop's theme
        // does not reach through to the application.
        standard.setResolveMask(~QPalette::ResolveMask(0));
        return standard;
    }();
    return palette;
}

void AppTheme::install() {
    QApplication::setPalette(light());
}

} // namespace vestrel
