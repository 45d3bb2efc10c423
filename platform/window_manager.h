#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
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
//
// Sizes and positions given here are those of the whole window, frame
// included: the client area is the requested size less the frame that the
// window manager draws around it. The frame is known only once the window has
// been mapped and decorated; until then the last frame seen is assumed, and the
// geometry is fitted again as soon as the real frame is reported.
class WindowManager : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static WindowManager& instance();

    void attach(QWidget* window);
    QWidget* window() const { return m_window; }

    QCoro::Task<> ensureInitialized();
    // Restores the window from full-screen, maximised or minimised state,
    // applies the options, then runs `ready`. A failure inside `ready` does
    // not reach the caller; callers report their own failures inside it.
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options, std::function<void()> ready);

    // Shows, raises and activates the window.
    void show();
    void hide();
    void focus();
    // Deletes the window; the host ends the program when it is gone.
    void destroy();
    bool isVisible() const;

    // Whole-window geometry.
    void setSize(QSize size);
    void setPosition(QPoint position);
    // The requested whole-window size and position (the current ones when
    // nothing was requested).
    QSize size() const;
    QPoint position() const;
    // Centres the whole window on the available area of its display.
    void center();

    void setResizable(bool on);
    void setMinimizable(bool on);
    void setClosable(bool on);
    void setHasShadow(bool on);
    void setAlwaysOnTop(bool on);
    // Keeps the window out of the taskbar (and, on X11, says so explicitly
    // through _NET_WM_STATE_SKIP_TASKBAR, which a tool window alone does not get).
    void setSkipTaskbar(bool on);
    void setFullScreen(bool on);
    void setTitle(const QString& title);
    // While on, closing the window from its frame delivers closeRequested()
    // to the listeners instead of closing it.
    void setPreventClose(bool on);

    bool isResizable() const { return m_resizable; }
    bool isMinimizable() const { return m_minimizable; }
    bool isClosable() const { return m_closable; }
    bool hasShadow() const { return m_shadow; }
    bool isAlwaysOnTop() const { return m_alwaysOnTop; }
    bool isSkipTaskbar() const { return m_skipTaskbar; }
    bool isPreventClose() const { return m_preventClose; }

signals:
    // The user asked to close the window while closing is prevented.
    void closeRequested();
    void focused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Watches the window manager's state of the window on X11 (shading is not
    // reported through Qt).
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    WindowManager() = default;
    Qt::WindowFlags wantedFlags() const;
    void applyFlags();
    void applySize();
    void applyPosition();
    // The frame the window has now, or the last one seen while it has none yet.
    QMargins frameMargins();
    // The window manager has reported the frame of the window shown now.
    bool frameReported() const;
    // After the window manager has decorated the window, fits the client
    // area and position to the requested whole-window geometry.
    void fitToFrame();
    void applyNativeStateBeforeMap();
    void applyNativeStateAfterMap();
    // Brings back a window that cannot be minimised but was, or was shaded.
    void restoreIfMinimized();

    QPointer<QWidget> m_window;
    std::optional<QSize> m_outerSize;
    std::optional<QPoint> m_outerPosition;
    QMargins m_knownMargins;
    QMargins m_appliedMargins;
    int m_fitAttemptsLeft = 0;
    bool m_fitting = false;
    // The window sits where it was asked to, with its real frame.
    bool m_frameSettled = false;

    bool m_preventClose = false;
    bool m_resizable = true;
    bool m_minimizable = true;
    bool m_closable = true;
    bool m_shadow = true;
    bool m_alwaysOnTop = false;
    bool m_skipTaskbar = false;
    bool m_nativeFilterInstalled = false;
};

} // namespace vestrel
