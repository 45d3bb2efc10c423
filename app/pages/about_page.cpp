#include "pages/about_page.h"

#include "components/button_component.h"
#include "managers/config_manager.h"
#include "managers/updater_manager.h"
#include "network/proxy_manager.h"
#include "pages/page_header.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "utils/async.h"
#include "utils/client_version.h"
#include "view_models/notification_view_model.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace vestrel {

namespace {

constexpr int kLabelColumnWidth = 160;

const std::array<QString, 2>& fixedLabels() {
    static const std::array<QString, 2> labels = {QStringLiteral("Product"),
                                                  QStringLiteral("Client Version")};
    return labels;
}

QFrame* card(const QString& title, QVBoxLayout*& body, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, Qt::white);
    frame->setPalette(palette);

    body = new QVBoxLayout(frame);
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(8);
    auto* heading = new QLabel(title, frame);
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setBold(true);
    font.setPixelSize(18);
    heading->setFont(font);
    body->addWidget(heading);
    auto* divider = new QFrame(frame);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    body->addWidget(divider);
    return frame;
}

// One "label: value" row; yields the value's label.
QLabel* infoRow(QVBoxLayout* rows, const QString& label, const QString& value, QWidget* parent) {
    auto* line = new QHBoxLayout();
    line->setSpacing(0);
    auto* name = new QLabel(label + QLatin1Char(':'), parent);
    name->setTextFormat(Qt::PlainText);
    name->setFixedWidth(kLabelColumnWidth);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    line->addWidget(name);
    auto* text = new QLabel(value, parent);
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setObjectName(label);
    line->addWidget(text, 1);
    rows->addLayout(line);
    return text;
}

About::Status statusText(bool hasTime, bool succeeded) {
    if (!hasTime)
        return {QString(), succeeded ? std::optional(About::successColor()) : std::nullopt};
    if (succeeded)
        return {QStringLiteral("Success"), About::successColor()};
    return {QStringLiteral("Failed"), About::failureColor()};
}

} // namespace

const std::array<QString, About::kStatusRows>& About::statusLabels() {
    static const std::array<QString, kStatusRows> labels = {
        QStringLiteral("Customer Status"),  QStringLiteral("Last Config Retrieval"),
        QStringLiteral("Retrieval Status"), QStringLiteral("Last RSS Pull"),
        QStringLiteral("Pull Status"),      QStringLiteral("Web Proxy")};
    return labels;
}

const QColor& About::successColor() {
    // Dark enough for small text on white (5.1:1).
    static const QColor green(0x2e, 0x7d, 0x32);
    return green;
}

const QColor& About::failureColor() {
    // Dark enough for small text on white (5.6:1).
    static const QColor red(0xc6, 0x28, 0x28);
    return red;
}

QString About::timeText(const std::optional<Instant>& instant) {
    if (!instant)
        return {};
    return instant->toLocal().toQDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

std::array<About::Status, About::kStatusRows>
About::statusDetails(const ConfigManager& configs, const NotificationViewModel& viewModel,
                     const ProxyManager& proxies) {
    QString customer;
    if (configs.config)
        customer =
            configs.config->customer.active ? QStringLiteral("Active") : QStringLiteral("Inactive");
    QString proxy = QStringLiteral("None");
    if (proxies.currentProxy)
        proxy = QString::fromStdString(proxies.currentProxy->host) + QStringLiteral(" : ") +
                QString::number(proxies.currentProxy->port);
    return {Status{customer, std::nullopt},
            Status{timeText(configs.lastUpdate), std::nullopt},
            statusText(configs.lastUpdate.has_value(), configs.lastRetrievalSucceeded),
            Status{timeText(viewModel.lastRssPullTime), std::nullopt},
            statusText(viewModel.lastRssPullTime.has_value(), viewModel.lastRssPullSucceeded),
            Status{proxy, std::nullopt}};
}

About::About(ServiceRegistry& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services) {
    setObjectName(QStringLiteral("/about"));
    usePageBackground(this);

    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(16);
    column->addWidget(pageHeader(QStringLiteral("About"), content));

    QVBoxLayout* appBody = nullptr;
    column->addWidget(card(QStringLiteral("Application Information"), appBody, content));
    auto* appRow = new QHBoxLayout();
    auto* fixedRows = new QVBoxLayout();
    fixedRows->setSpacing(8);
    const std::array<QString, 2> fixedValues = {QStringLiteral("Desktop Notification"),
                                                QString::fromLatin1(kClientVersion)};
    for (size_t i = 0; i < fixedValues.size(); ++i)
        m_fixedValues[i] = infoRow(fixedRows, fixedLabels()[i], fixedValues[i], content);
    appRow->addLayout(fixedRows, 1);
    m_checkForUpdates = new ButtonComponent(
        QStringLiteral("Check for Updates"),
        [this] {
            // The user's check starts, not waited for, once the window is hidden.
            WindowManager::instance().hide();
            spawn(m_services.get<UpdaterManager>().checkForUpdates());
        },
        content);
    appRow->addWidget(m_checkForUpdates, 0, Qt::AlignBottom);
    appBody->addLayout(appRow);

    QVBoxLayout* statusBody = nullptr;
    column->addWidget(card(QStringLiteral("Status Details"), statusBody, content));
    for (size_t i = 0; i < statusLabels().size(); ++i)
        m_statusValues[i] = infoRow(statusBody, statusLabels()[i], QString(), content);

    m_ok = new ButtonComponent(
        QStringLiteral("OK"), [] { WindowManager::instance().hide(); }, content);
    column->addWidget(m_ok, 0, Qt::AlignHCenter);
    column->addStretch(1);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(verticalScrollArea(content, this));

    // initState: window events, and the three sources the values come from.
    connect(&WindowManager::instance(), &WindowManager::closeRequested, this,
            [this] { spawn(onWindowClose()); });
    // A page that is not on screen (the window hidden, or another page on top
    // of it) catches up when it is shown again.
    const auto rebuild = [this] {
        if (isVisible())
            build();
        else
            m_stale = true;
    };
    NotificationViewModel& viewModel = m_services.get<NotificationViewModel>();
    connect(&m_services.get<ConfigManager>(), &ChangeNotifier::changed, this, rebuild);
    connect(&viewModel, &ChangeNotifier::changed, this, rebuild);
    connect(&viewModel, &NotificationViewModel::pullOutcomeChanged, this, rebuild);
    connect(&m_services.get<ProxyManager>(), &ChangeNotifier::changed, this, rebuild);

    build();
}

void About::build() {
    m_stale = false;
    const std::array<Status, kStatusRows> details =
        statusDetails(m_services.get<ConfigManager>(), m_services.get<NotificationViewModel>(),
                      m_services.get<ProxyManager>());
    for (size_t i = 0; i < details.size(); ++i) {
        if (m_shown[i] == details[i])
            continue;
        QLabel* value = m_statusValues[i];
        value->setText(details[i].text);
        QPalette palette = this->palette();
        if (details[i].color)
            palette.setColor(QPalette::WindowText, *details[i].color);
        value->setPalette(palette);
        m_shown[i] = details[i];
    }
}

void About::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_stale)
        build();
}

QCoro::Task<> About::onWindowClose() {
    WindowManager::instance().hide();
    co_return;
}

QLabel* About::valueLabel(const QString& label) const {
    for (size_t i = 0; i < fixedLabels().size(); ++i)
        if (fixedLabels()[i] == label)
            return m_fixedValues[i];
    for (size_t i = 0; i < statusLabels().size(); ++i)
        if (statusLabels()[i] == label)
            return m_statusValues[i];
    return nullptr;
}

} // namespace vestrel
