#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace vestrel {

struct WindowOptions {
    std::optional<QSize> size;
    bool center = false;
    bool fullScreen = false;
    bool skipTaskbar = false;
    std::optional<QString> title;
    std::optional<bool> alwaysOnTop;
};

// The only code that touches the application's single top-level window, which
// the host program creates and hands over with attach().
class WindowManager : public QObject {
    Q_OBJECT
public:
    static WindowManager& instance();

    void attach(QWidget* window);
    QWidget* window() const { return m_window; }

    QCoro::Task<> ensureInitialized();
    // Applies the options, then runs `ready` once the window can be shown.
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options, std::function<void()> ready);

    void show();
    void hide();
    void focus();
    void destroy();
    bool isVisible() const;

    void setSize(QSize size);
    void setPosition(QPoint position);
    void center();
    void setResizable(bool on);
    void setMinimizable(bool on);
    void setClosable(bool on);
    void setHasShadow(bool on);
    void setAlwaysOnTop(bool on);
    void setSkipTaskbar(bool on);
    void setFullScreen(bool on);
    void setTitle(const QString& title);
    void setPreventClose(bool on);
    bool isPreventClose() const { return m_preventClose; }

signals:
    // The user asked to close the window while closing is prevented.
    void closeRequested();
    void focused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowManager() = default;
    void setFlag(Qt::WindowType flag, bool on);

    QPointer<QWidget> m_window;
    bool m_preventClose = false;
    bool m_resizable = true;
};

} // namespace vestrel
