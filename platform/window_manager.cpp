#include "window_manager.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace vestrel {

WindowManager& WindowManager::instance() {
    static WindowManager* manager = new WindowManager();
    return *manager;
}

void WindowManager::attach(QWidget* window) {
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

QCoro::Task<> WindowManager::ensureInitialized() {
    co_return;
}

QCoro::Task<> WindowManager::waitUntilReadyToShow(WindowOptions options,
                                                  std::function<void()> ready) {
    if (m_window) {
        if (options.title)
            setTitle(*options.title);
        if (options.size)
            setSize(*options.size);
        setSkipTaskbar(options.skipTaskbar);
        if (options.alwaysOnTop)
            setAlwaysOnTop(*options.alwaysOnTop);
        setFullScreen(options.fullScreen);
        if (options.center)
            center();
    }
    if (ready)
        ready();
    co_return;
}

bool WindowManager::isVisible() const {
    return m_window && m_window->isVisible();
}

void WindowManager::show() {
    if (m_window)
        m_window->show();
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

void WindowManager::setSize(QSize size) {
    if (!m_window)
        return;
    if (m_resizable)
        m_window->resize(size);
    else
        m_window->setFixedSize(size);
}

void WindowManager::setPosition(QPoint position) {
    if (m_window)
        m_window->move(position);
}

void WindowManager::center() {
    if (!m_window)
        return;
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = m_window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    m_window->move(frame.topLeft());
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
}

void WindowManager::setFlag(Qt::WindowType flag, bool on) {
    if (!m_window || m_window->windowFlags().testFlag(flag) == on)
        return;
    const bool visible = m_window->isVisible();
    m_window->setWindowFlag(flag, on);
    if (visible)
        m_window->show();
}

void WindowManager::setMinimizable(bool on) {
    setFlag(Qt::WindowMinimizeButtonHint, on);
}

void WindowManager::setClosable(bool on) {
    setFlag(Qt::WindowCloseButtonHint, on);
}

void WindowManager::setHasShadow(bool on) {
    setFlag(Qt::NoDropShadowWindowHint, !on);
}

void WindowManager::setAlwaysOnTop(bool on) {
    setFlag(Qt::WindowStaysOnTopHint, on);
}

void WindowManager::setSkipTaskbar(bool on) {
    setFlag(Qt::Tool, on);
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

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        if (event->type() == QEvent::Close && m_preventClose) {
            event->ignore();
            emit closeRequested();
            return true;
        }
        if (event->type() == QEvent::WindowActivate)
            emit focused();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vestrel
