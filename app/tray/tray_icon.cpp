/*
 * Wraps a QSystemTrayIcon and a QMenu. initTray creates the icon once, parented to this object,
 * connects its activations to the clicked and rightClicked signals, and refreshes its image from
 * loadIcon on every call. setContextMenu rebuilds the menu from TrayMenuItem entries, and
 * popUpContextMenu opens that menu at the cursor. The menu is held by a unique_ptr because it has
 * no QObject parent.
 */
#include "tray/tray_icon.h"

#include "utils/logging/log.h"

#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>

namespace vestrel {

namespace {

// Sizes of the PNG renderings shipped beside the .ico.
constexpr int kPngSizes[] = {16, 22, 24, 32, 48, 64, 128};

} // namespace

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>()) {}

TrayIcon::~TrayIcon() {
    // Hidden explicitly before the QObject parent deletes the icon.
    if (m_icon)
        m_icon->hide();
}

QIcon TrayIcon::loadIcon(const QString& iconPath) {
    QIcon icon;
    const QFileInfo info(iconPath);
    // For ":/tray/app.ico" the stem is ":/tray/app", so files such as ":/tray/app_16.png" are
    // searched for each listed size.
    const QString stem = info.path() + QLatin1Char('/') + info.completeBaseName();
    for (int size : kPngSizes) {
        const QString png = stem + QStringLiteral("_%1.png").arg(size);
        if (QFileInfo::exists(png))
            icon.addFile(png, QSize(size, size));
    }
    if (icon.isNull())
        icon.addFile(iconPath);
    return icon;
}

QCoro::Task<> TrayIcon::initTray(QString iconPath) {
    const QString resource =
        iconPath.startsWith(QLatin1Char(':')) ? iconPath : QStringLiteral(":/") + iconPath;
    // The icon and its connection are made only once; later calls only reset the image and
    // tooltip.
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        connect(m_icon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger)
                        emit clicked();
                    else if (reason == QSystemTrayIcon::Context)
                        emit rightClicked();
                });
    }
    m_icon->setIcon(loadIcon(resource));
    m_icon->setToolTip(QString());
    // m_warnedNoTray limits the warning to once per object.
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !m_warnedNoTray) {
        m_warnedNoTray = true;
        Log::w(QStringLiteral("No system tray available: the tray icon and its menu cannot be "
                              "shown; alerts are still presented"));
    }
    // Shown even without a tray host: one that starts later picks the icon up.
    if (!m_icon->isVisible())
        m_icon->show();
    co_return;
}

QCoro::Task<> TrayIcon::setContextMenu(std::vector<TrayMenuItem> items) {
    // Clearing deletes the menu's own actions, and with them the click connections made by earlier
    // calls.
    m_menu->clear();
    for (TrayMenuItem& entry : items) {
        if (entry.separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(entry.label);
        action->setEnabled(true);
        // The callback is moved into the connection, and a callback left empty makes the action do
        // nothing.
        connect(action, &QAction::triggered, this, [onClick = std::move(entry.onClick)] {
            if (onClick)
                onClick();
        });
    }
    co_return;
}

void TrayIcon::popUpContextMenu() {
    m_menu->popup(QCursor::pos());
    m_menu->activateWindow();
}

bool TrayIcon::isVisible() const {
    return m_icon && m_icon->isVisible();
}

} // namespace vestrel
