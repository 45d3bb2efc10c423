#include "window_manager.h"

#include "platform/x11_window_state.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <exception>

namespace vestrel {

namespace {

constexpr auto kSkipTaskbarState = "_NET_WM_STATE_SKIP_TASKBAR";
constexpr auto kShadedState = "_NET_WM_STATE_SHADED";
constexpr auto kHiddenState = "_NET_WM_STATE_HIDDEN";
// How often the geometry is fitted again after one request while the window
// manager is still decorating and placing the window.
constexpr int kFitAttempts = 6;

} // namespace

WindowManager& WindowManager::instance() {
    static WindowManager* manager = new WindowManager();
    return *manager;
}

void WindowManager::attach(QWidget* window) {
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_outerSize.reset();
    m_outerPosition.reset();
    if (m_window && !m_nativeFilterInstalled && x11::available()) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_nativeFilterInstalled = true;
    }
    if (m_window) {
        m_window->installEventFilter(this);
        m_skipTaskbar = m_window->windowFlags().testFlag(Qt::Tool);
        m_alwaysOnTop = m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    }
}

QCoro::Task<> WindowManager::ensureInitialized() {
    co_return;
}

QCoro::Task<> WindowManager::waitUntilReadyToShow(WindowOptions options,
                                                  std::function<void()> ready) {
    if (m_window) {
        const Qt::WindowStates states = m_window->windowState();
        if (states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
            m_window->setWindowState(
                states & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
        if (options.title)
            setTitle(*options.title);
        setSkipTaskbar(options.skipTaskbar);
        if (options.alwaysOnTop)
            setAlwaysOnTop(*options.alwaysOnTop);
        if (options.size)
            setSize(*options.size);
        if (options.fullScreen)
            setFullScreen(true);
        if (options.center)
            center();
    }
    if (ready) {
        try {
            ready();
        } catch (const std::exception& e) {
            qWarning("window ready step failed: %s", e.what());
        } catch (...) {
            qWarning("window ready step failed");
        }
    }
    co_return;
}

bool WindowManager::isVisible() const {
    return m_window && m_window->isVisible();
}

void WindowManager::show() {
    if (!m_window)
        return;
    applyNativeStateBeforeMap();
    m_fitAttemptsLeft = kFitAttempts;
    m_frameSettled = false;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    applyNativeStateAfterMap();
    // The window manager may report the frame only after the events of the
    // mapping have been handled, and then move nothing: without another look
    // the window would stay placed as if it had no frame (a title bar's height
    // off). On a busy desktop the fitting may even have settled on a frame
    // geometry read before the window manager's last word, so these looks
    // check again whether or not it had settled: a little later, after a
    // second and after two.
    for (const int delayMs : {300, 1000, 2000}) {
        QTimer::singleShot(delayMs, this, [this, window = QPointer<QWidget>(m_window)] {
            if (!window || window != m_window || !window->isVisible())
                return;
            m_frameSettled = false;
            m_fitAttemptsLeft = std::max(m_fitAttemptsLeft, 1);
            fitToFrame();
        });
    }
}

void WindowManager::hide() {
    if (m_window)
        m_window->hide();
}

void WindowManager::focus() {
    if (!m_window)
        return;
    m_window->raise();
    m_window->activateWindow();
}

void WindowManager::destroy() {
    if (m_window)
        m_window->deleteLater();
}

QSize WindowManager::size() const {
    if (m_outerSize)
        return *m_outerSize;
    return m_window ? m_window->frameGeometry().size() : QSize();
}

QPoint WindowManager::position() const {
    if (m_outerPosition)
        return *m_outerPosition;
    return m_window ? m_window->frameGeometry().topLeft() : QPoint();
}

void WindowManager::setSize(QSize size) {
    m_outerSize = size;
    m_fitAttemptsLeft = kFitAttempts;
    m_frameSettled = false;
    applySize();
}

void WindowManager::setPosition(QPoint position) {
    m_outerPosition = position;
    m_fitAttemptsLeft = kFitAttempts;
    m_frameSettled = false;
    applyPosition();
}

void WindowManager::center() {
    if (!m_window)
        return;
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize outer = size();
    setPosition(QPoint(area.x() + (area.width() - outer.width()) / 2,
                       area.y() + (area.height() - outer.height()) / 2));
}

QMargins WindowManager::frameMargins() {
    if (m_window && m_window->isVisible() && m_window->windowHandle()) {
        const QMargins current = m_window->windowHandle()->frameMargins();
        if (!current.isNull())
            m_knownMargins = current;
    }
    return m_knownMargins;
}

bool WindowManager::frameReported() const {
    return m_window && m_window->isVisible() && m_window->windowHandle() &&
           !m_window->windowHandle()->frameMargins().isNull();
}

void WindowManager::applySize() {
    if (!m_window || !m_outerSize)
        return;
    const QMargins margins = frameMargins();
    const QSize client(std::max(1, m_outerSize->width() - margins.left() - margins.right()),
                       std::max(1, m_outerSize->height() - margins.top() - margins.bottom()));
    m_appliedMargins = margins;
    if (m_resizable) {
        m_window->setMinimumSize(0, 0);
        m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_window->resize(client);
    } else {
        m_window->setFixedSize(client);
    }
}

void WindowManager::applyPosition() {
    // A top-level widget's position is that of its frame.
    if (m_window && m_outerPosition)
        m_window->move(*m_outerPosition);
}

void WindowManager::fitToFrame() {
    if (m_fitting || m_fitAttemptsLeft <= 0 || !m_window || !m_window->isVisible())
        return;
    m_fitting = true;
    const QMargins margins = frameMargins();
    bool fitted = true;
    if (m_outerSize && margins != m_appliedMargins) {
        applySize();
        fitted = false;
    }
    if (m_outerPosition && m_window->frameGeometry().topLeft() != *m_outerPosition) {
        applyPosition();
        fitted = false;
    }
    // Once a decorated window sits where it was asked to, stop: later moves
    // belong to the user. Only with the frame the window manager reported for
    // this window: until then the margins are those of an earlier window (Qt
    // makes a new one whenever the flags change), and its position reads as
    // fitted while the window manager may still move it by its title bar.
    if (fitted && frameReported()) {
        m_fitAttemptsLeft = 0;
        m_frameSettled = true;
    } else
        --m_fitAttemptsLeft;
    m_fitting = false;
}

Qt::WindowFlags WindowManager::wantedFlags() const {
    Qt::WindowFlags flags = m_skipTaskbar ? Qt::Tool : Qt::Window;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (m_minimizable)
        flags |= Qt::WindowMinimizeButtonHint;
    if (m_resizable)
        flags |= Qt::WindowMaximizeButtonHint;
    if (m_closable)
        flags |= Qt::WindowCloseButtonHint;
    if (m_alwaysOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    if (!m_shadow)
        flags |= Qt::NoDropShadowWindowHint;
    return flags;
}

void WindowManager::applyFlags() {
    if (!m_window)
        return;
    const Qt::WindowFlags flags = wantedFlags();
    if (m_window->windowFlags() == flags)
        return;
    if (m_window->isVisible() && m_window->windowHandle()) {
        // Changing the flags through the widget would hide the window and map
        // it again; tell the existing native window instead.
        m_window->overrideWindowFlags(flags);
        m_window->windowHandle()->setFlags(flags);
        applyNativeStateAfterMap();
    } else {
        m_window->setWindowFlags(flags);
    }
}

void WindowManager::applyNativeStateBeforeMap() {
    if (!m_window || !x11::available())
        return;
    if (m_skipTaskbar)
        x11::setNetWmStateProperty(m_window, kSkipTaskbarState, true);
    // Without this the window manager may still offer minimising (Qt leaves
    // every function to it when the window cannot be closed).
    if (!m_minimizable)
        x11::restrictWindowFunctions(m_window, m_resizable, m_closable);
}

void WindowManager::applyNativeStateAfterMap() {
    if (!m_window || !m_window->isVisible() || !x11::available())
        return;
    x11::requestNetWmState(m_window, kSkipTaskbarState, m_skipTaskbar);
    if (!m_minimizable)
        x11::restrictWindowFunctions(m_window, m_resizable, m_closable);
}

void WindowManager::restoreIfMinimized() {
    if (!m_window || m_minimizable || !m_window->isVisible())
        return;
    const bool minimized = m_window->windowState() & Qt::WindowMinimized;
    const bool shaded = x11::available() && x11::hasNetWmState(m_window, kShadedState);
    if (!minimized && !shaded)
        return;
    // A window that cannot be minimised and has no taskbar entry would be
    // out of reach: it comes back at once.
    if (x11::available()) {
        x11::requestNetWmState(m_window, kShadedState, false);
        x11::requestNetWmState(m_window, kHiddenState, false);
    }
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WindowManager::setResizable(bool on) {
    m_resizable = on;
    if (!m_window)
        return;
    if (on) {
        m_window->setMinimumSize(0, 0);
        m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        m_window->setFixedSize(m_window->size());
    }
    applyFlags();
}

void WindowManager::setMinimizable(bool on) {
    m_minimizable = on;
    applyFlags();
    if (!on && m_window && m_window->isVisible() && x11::available())
        x11::restrictWindowFunctions(m_window, m_resizable, m_closable);
}

void WindowManager::setClosable(bool on) {
    m_closable = on;
    applyFlags();
}

void WindowManager::setHasShadow(bool on) {
    m_shadow = on;
    applyFlags();
}

void WindowManager::setAlwaysOnTop(bool on) {
    m_alwaysOnTop = on;
    applyFlags();
}

void WindowManager::setSkipTaskbar(bool on) {
    m_skipTaskbar = on;
    applyFlags();
}

void WindowManager::setFullScreen(bool on) {
    if (!m_window)
        return;
    if (on)
        m_window->setWindowState(m_window->windowState() | Qt::WindowFullScreen);
    else
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowFullScreen);
}

void WindowManager::setTitle(const QString& title) {
    if (m_window)
        m_window->setWindowTitle(title);
}

void WindowManager::setPreventClose(bool on) {
    m_preventClose = on;
}

bool WindowManager::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!m_minimizable && m_window && eventType == "xcb_generic_event_t" &&
        x11::isNetWmStateChange(message, m_window))
        QTimer::singleShot(0, this, [this] { restoreIfMinimized(); });
    return false;
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Close:
            if (m_preventClose) {
                event->ignore();
                emit closeRequested();
                return true;
            }
            break;
        case QEvent::WindowActivate:
            emit focused();
            break;
        case QEvent::WindowStateChange:
            if (!m_minimizable && (m_window->windowState() & Qt::WindowMinimized))
                QTimer::singleShot(0, this, [this] { restoreIfMinimized(); });
            break;
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            fitToFrame();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vestrel
