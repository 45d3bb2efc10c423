#pragma once

#include <QCoroTask>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace vestrel {

// One entry of the tray's context menu: a label with an action, or a separator.
struct TrayMenuItem {
    QString label;
    std::function<void()> onClick;
    bool separator = false;

    static TrayMenuItem item(QString label, std::function<void()> onClick) {
        return TrayMenuItem{std::move(label), std::move(onClick), false};
    }
    static TrayMenuItem separatorItem() { return TrayMenuItem{{}, {}, true}; }
};

// The icon in the notification area and its context menu. A left click
// reports clicked(), a right click rightClicked(); the menu appears only when
// asked to with popUpContextMenu(). Without a tray host the menu still exists
// and the rest of the program keeps working.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Creates the icon, or gives the existing one the icon again.
    QCoro::Task<> initTray(QString iconPath);
    // Replaces the menu's entries.
    QCoro::Task<> setContextMenu(std::vector<TrayMenuItem> items);
    // Opens the menu at the mouse pointer.
    void popUpContextMenu();

    QMenu* contextMenu() const { return m_menu.get(); }
    bool isVisible() const;

    // The packaged icon (the .ico with its PNG companions of the same name).
    static QIcon loadIcon(const QString& iconPath);

signals:
    void clicked();
    void rightClicked();

private:
    std::unique_ptr<QMenu> m_menu;
    QPointer<QSystemTrayIcon> m_icon;
    bool m_warnedNoTray = false;
};

} // namespace vestrel
