#include "views/notification_view.h"

#include "components/button_component.h"
#include "components/marquee_animation.h"
#include "feeds/description_document.h"
#include "feeds/html_subset.h"
#include "managers/config_manager.h"
#include "managers/notification_queue.h"
#include "navigation/navigator.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "utils/async.h"
#include "utils/bool_text.h"
#include "utils/logging/log.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace vestrel {

namespace {

QLabel* boldLabel(const QString& text, int pixelSize, const QColor& color) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The settings the view uses: the queue's, else the first channel's.
std::optional<NotificationWindowConfigModel>
viewSettings(const NotificationQueue& queue, const ConfigManager& configs, bool& fromQueue) {
    fromQueue = queue.windowConfig.has_value();
    if (queue.windowConfig)
        return queue.windowConfig;
    return channelWindowConfig(configs.channels, std::nullopt, WindowConfigRule::FirstChannel);
}

// Assistive technology sees the alert page as an alert message, so a screen
// reader speaks it when it appears. Names and descriptions are the widget's own.
QAccessibleInterface* alertPageAccessible(const QString& key, QObject* object) {
    auto* page = qobject_cast<NotificationWindow*>(object);
    if (!page || key != QLatin1String(NotificationWindow::staticMetaObject.className()))
        return nullptr;
    return new QAccessibleWidget(page, QAccessible::AlertMessage);
}

void installAlertPageAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory(alertPageAccessible);
        return true;
    }();
    (void)installed;
}

// The countdown as a screen reader gets it: whole minutes while more than one
// is left, so its name changes at most once a minute instead of every second.
QString spokenCountdown(std::chrono::seconds remaining) {
    const long long minutes = (remaining.count() + 59) / 60;
    if (minutes <= 1)
        return QStringLiteral("Closes within a minute");
    return QStringLiteral("Closes in %1 minutes").arg(minutes);
}

} // namespace

// --- NotificationContent -----------------------------------------------------

NotificationContent::NotificationContent(const RssItemModel& item, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    m_title = boldLabel(item.title, 25, Qt::black);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    column->addSpacing(8);

    m_description = new HtmlView(this);
    // The description comes from a feed: the text engine gets only a bounded,
    // harmless subset of it, so no markup can hold up the UI thread.
    m_description->setHtml(safeHtmlSubset(item.description));
    column->addWidget(m_description);
    column->addSpacing(20);
}

// --- NotificationWindow ------------------------------------------------------

NotificationWindow::NotificationWindow(ServiceRegistry& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_navigator(qobject_cast<Navigator*>(parent)) {
    installAlertPageAccessible();
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    white.setColor(QPalette::Text, Qt::black);
    setPalette(white);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(8, 8, 8, 8);
    page->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    page->addWidget(m_scroll, 1);

    auto* strip = new QWidget(this);
    strip->setFixedHeight(50);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    m_countdownLabel = boldLabel(QString(), 16, Qt::black);
    m_countdownLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_closeButton = new ButtonComponent(QStringLiteral("Close"), [this] {
        spawn(_dismissAndShowNext(QStringLiteral("close button")));
    });
    // The pop-up takes the keyboard focus when it appears, so a key typed into
    // another program at that moment lands here. The focus rests on the page,
    // where no key dismisses the alert; Tab leads to Close, where Space or Enter
    // does. The content takes focus only from the mouse (to select text).
    setFocusPolicy(Qt::StrongFocus);
    m_closeButton->setAutoDefault(true);
    m_closeButton->setAccessibleName(QStringLiteral("Close"));
    m_closeButton->setAccessibleDescription(QStringLiteral("Dismisses this alert"));
    m_scroll->setFocusPolicy(Qt::ClickFocus);
    // Children spread evenly across the row.
    row->addStretch(1);
    row->addWidget(m_countdownLabel);
    row->addStretch(1);
    row->addWidget(m_closeButton);
    row->addStretch(1);
    page->addWidget(strip);

    // initState: window events, then the settings once the page is on screen.
    WindowManager& wm = WindowManager::instance();
    connect(&wm, &WindowManager::closeRequested, this, [this] { spawn(onWindowClose()); });
    connect(&wm, &WindowManager::focused, this, [this] { onWindowFocus(); });
    connect(&m_services.get<NotificationQueue>(), &ChangeNotifier::changed, this,
            [this] { refreshContent(); });
    QTimer::singleShot(0, this, [this] { applySettings(); });

    refreshContent();
    refresh();
}

NotificationWindow::~NotificationWindow() {
    // dispose: the window-event connections end with this object.
    if (autoCloseTimer)
        autoCloseTimer->stop();
    if (countdownTimer)
        countdownTimer->stop();
}

void NotificationWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::ActiveWindowFocusReason);
    m_announcedGuid.reset(); // shown again: said again
    announce();
}

void NotificationWindow::announce() {
    // Once per item on screen: a rebuild of the same item (the marquee
    // setting arriving) says nothing new.
    if (!m_shown || !isVisible() || m_announcedGuid == std::get<0>(*m_shown))
        return;
    m_announcedGuid = std::get<0>(*m_shown);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    emit announced();
}

void NotificationWindow::applySettings() {
    bool fromQueue = false;
    const std::optional<NotificationWindowConfigModel> settings = viewSettings(
        m_services.get<NotificationQueue>(), m_services.get<ConfigManager>(), fromQueue);
    if (!settings || isDismissing)
        return;
    Log::w(QStringLiteral("NotificationView config - canUserClose: ") +
           boolText(settings->canUserClose) +
           QStringLiteral(", using NotificationQueue windowConfig: ") + boolText(fromQueue));
    marquee = settings->marquee;
    autoCloseSeconds = settings->autoCloseInterval;
    remainingTime = std::chrono::seconds(settings->autoCloseInterval);
    autoClose = settings->autoClose;
    countdown = settings->countdown;
    canUserClose = settings->canUserClose;
    if (countdown)
        startTimer();
    if (autoClose)
        setAutoCloseInterval();
    refreshContent();
    refresh();
}

void NotificationWindow::setAutoCloseInterval() {
    if (autoCloseTimer)
        autoCloseTimer->deleteLater();
    autoCloseTimer = new QTimer(this);
    autoCloseTimer->setSingleShot(true);
    connect(autoCloseTimer, &QTimer::timeout, this, [this] {
        Log::i(QStringLiteral("Auto close timer is done"));
        spawn(_dismissAndShowNext(QStringLiteral("auto close")));
    });
    // The timer counts milliseconds in an int: beyond that it waits as long
    // as it can, and an interval of 0 or less waits the shortest sensible
    // time. The countdown shows the interval actually waited.
    constexpr long long kMaxSeconds = INT_MAX / 1000;
    autoCloseSeconds = std::clamp(autoCloseSeconds, 1LL, kMaxSeconds);
    remainingTime = std::chrono::seconds(autoCloseSeconds);
    autoCloseTimer->start(static_cast<int>(autoCloseSeconds * 1000));
}

void NotificationWindow::startTimer() {
    if (countdownTimer)
        countdownTimer->deleteLater();
    countdownTimer = new QTimer(this);
    countdownTimer->setInterval(1000);
    connect(countdownTimer, &QTimer::timeout, this, [this] { setCountDown(); });
    countdownTimer->start();
}

void NotificationWindow::setCountDown() {
    if (!remainingTime)
        return;
    if (remainingTime->count() > 0) {
        remainingTime = std::chrono::seconds(remainingTime->count() - 1);
    } else if (countdownTimer) {
        countdownTimer->stop();
    }
    refresh();
}

QString NotificationWindow::strDigits(long long n) {
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

QString NotificationWindow::countdownText(std::chrono::seconds remaining) {
    const long long total = remaining.count();
    return QStringLiteral("Countdown: ") + strDigits(total / 3600 % 24) + QLatin1Char(':') +
           strDigits(total / 60 % 60) + QLatin1Char(':') + strDigits(total % 60);
}

QWidget* NotificationWindow::contentWidget() const {
    return m_scroll->widget();
}

void NotificationWindow::refresh() {
    const bool showCountdown = countdown && remainingTime.has_value();
    if (showCountdown) {
        // The label has an accessible name of its own, so the text changing
        // every second is not announced; the name follows in whole minutes.
        const QString spoken = spokenCountdown(*remainingTime);
        if (m_countdownLabel->accessibleName() != spoken)
            m_countdownLabel->setAccessibleName(spoken);
        m_countdownLabel->setText(countdownText(*remainingTime));
    }
    m_countdownLabel->setVisible(showCountdown);
    m_closeButton->setVisible(canUserClose);
}

void NotificationWindow::refreshContent() {
    const std::optional<RssItemModel>& item =
        m_services.get<NotificationQueue>().currentNotification;
    std::optional<std::tuple<QString, QString, QString, bool>> wanted;
    if (item)
        wanted.emplace(item->guid, item->title, item->description, marquee);
    if (m_contentBuilt && wanted == m_shown)
        return;
    m_contentBuilt = true;
    m_shown = wanted;

    auto* area = new QWidget();
    area->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!item) {
        column->addWidget(boldLabel(QStringLiteral("Error!!!"), 25, Qt::red));
        column->addWidget(boldLabel(QStringLiteral("No rss to display"), 25, Qt::red));
    } else if (marquee) {
        column->addWidget(new MarqueeAnimation(new NotificationContent(*item)));
    } else {
        column->addWidget(new NotificationContent(*item));
    }
    column->addStretch(1);
    m_scroll->setWidget(area); // deletes the previous content

    if (item) {
        setAccessibleName(item->title);
        setAccessibleDescription(descriptionPlainText(item->description));
    } else {
        setAccessibleName(QStringLiteral("Error: no rss to display"));
        setAccessibleDescription(QString());
    }
    // A new item on a page already on screen is announced like a new page.
    announce();
}

QCoro::Task<> NotificationWindow::_dismissAndShowNext(QString reason) {
    if (isDismissing)
        co_return;
    isDismissing = true;
    Log::w(QStringLiteral("Dismissing notification window (") + reason + QLatin1Char(')'));
    if (autoCloseTimer)
        autoCloseTimer->stop();
    if (countdownTimer)
        countdownTimer->stop();

    // This page is deleted once popped: nothing after the pop touches it.
    QPointer<Navigator> navigator = m_navigator ? m_navigator.data() : Navigator::of(this);
    const QPointer<NotificationWindow> self(this);
    std::function<void()> hide = [navigator, self] {
        if (navigator && self && navigator->contains(self))
            navigator->pop();
        WindowManager::instance().hide();
    };
    // Named before it is awaited (coroutine rules: utils/async.h).
    QCoro::Task<> ending =
        m_services.get<NotificationQueue>().endCurrentNotification(std::move(hide));
    co_await std::move(ending);
}

QCoro::Task<> NotificationWindow::onWindowClose() {
    co_await _dismissAndShowNext(QStringLiteral("window close"));
}

void NotificationWindow::onWindowFocus() {
    update();
}

} // namespace vestrel
