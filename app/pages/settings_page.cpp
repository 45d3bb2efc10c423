/*
 * Builds the settings page as two white cards in a vertical scroll area, with an OK button that
 * hides the window. The three text controllers are filled once from the connectivity manager. An
 * edit goes through changeRow, which waits for the manager's verdict and puts the value in effect
 * back into a refused field. build() runs again on every change signal from the configuration or
 * connectivity manager. It also runs at each step of the retrieve flow, where retrieveButtonLabel
 * and isRetrieving together drive the button's ring, colour, weight and enabled state.
 */
#include "pages/settings_page.h"

#include "components/busy_indicator.h"
#include "components/button_component.h"
#include "components/editable_row.h"
#include "components/elided_label.h"
#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "navigation/navigator.h"
#include "navigation/route_names.h"
#include "pages/page_header.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "utils/async.h"
#include "utils/logging/logging_facility.h"
#include "window_geometry.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vestrel {

namespace {

const QColor kPageBackground(0xfa, 0xfa, 0xfa);
// The name column of every info row has this width, so all values start at the same x.
constexpr int kLabelWidth = 120;
// The size asked for when the configuration viewer opens; it goes through
// pageWindowSizeOnPrimaryDisplay before use.
const QSize kConfigurationWindow(780, 800);

// A white card with a bold title and a divider; its rows go into the layout returned.
QVBoxLayout* card(const QString& title, QWidget* parent, QVBoxLayout* into) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("card"));
    // The selector names the object, so the border and radius do not cascade to the heading (a
    // QLabel is a QFrame), the divider or the rows inside.
    frame->setStyleSheet(QStringLiteral("QFrame#card { background: white; border: 1px solid "
                                        "#e0e0e0; border-radius: 8px; }"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* heading = new QLabel(title, frame);
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setBold(true);
    // The heading is 1.15 times the inherited point size; for example, 10 pt becomes 11.5 pt.
    font.setPointSizeF(font.pointSizeF() * 1.15);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* divider = new QFrame(frame);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #e0e0e0;"));
    layout->addWidget(divider);
    // The frame goes into the caller's column here, and the caller fills the returned layout below
    // the divider.
    into->addWidget(frame);
    return layout;
}

// A label and its value as selectable text (elided when too long).
ElidedLabel* infoRow(const QString& label, QVBoxLayout* into) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    // The colon is added here, so callers pass the bare label, which also becomes the value's
    // accessible name.
    auto* name = new QLabel(label + QLatin1Char(':'), row);
    name->setTextFormat(Qt::PlainText);
    name->setFixedWidth(kLabelWidth);
    auto* value = new ElidedLabel(row);
    // The value is selectable, so it can be copied, but it is not editable.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setAccessibleName(label);
    layout->addWidget(name);
    layout->addWidget(value, 1);
    into->addWidget(row);
    return value;
}

} // namespace

Settings::Settings(ServiceRegistry& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services) {
    // The object name is the route name, as on the other route pages.
    setObjectName(QString::fromLatin1(RouteNames::kSettings));

    // initState
    WindowManager& wm = WindowManager::instance();
    // A close request only hides the window, and the page stays alive. The connection has the page
    // as its context, so it ends with the page.
    connect(&wm, &WindowManager::closeRequested, this, [this] { spawn(onWindowClose()); });
    ConnectivityManager& connectivity = m_services.get<ConnectivityManager>();
    m_zone = new TextEditingController(this);
    m_token = new TextEditingController(this);
    m_server = new TextEditingController(this);
    // The fields are filled only here. Later manager changes do not reach them, except when
    // changeRow restores a refused value.
    m_zone->setText(_sanitize(connectivity.zone()));
    m_server->setText(_sanitize(connectivity.serverUrl()));
    m_token->setText(_sanitize(connectivity.token()));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(24, 8, 24, 16);
    page->addWidget(pageHeader(QStringLiteral("Settings"), this));

    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    QVBoxLayout* connection = card(QStringLiteral("Connection Settings"), content, column);
    m_account = infoRow(QStringLiteral("Account"), connection);
    m_currentZone = infoRow(QStringLiteral("Current Zone"), connection);
    m_zoneRow = new EditableRow(
        QStringLiteral("Zone Code"), *m_zone, [this] { _handleZoneCodeChange(); }, connectivity);
    m_tokenRow = new EditableRow(
        QStringLiteral("Access Token"), *m_token, [this] { _handleTokenChange(); }, connectivity);
    m_serverRow = new EditableRow(
        QStringLiteral("Server URL"), *m_server, [this] { _handleServerURLChange(); },
        connectivity);
    connection->addWidget(m_zoneRow);
    connection->addWidget(m_tokenRow);
    connection->addWidget(m_serverRow);

    QVBoxLayout* actions = card(QStringLiteral("Configuration Actions"), content, column);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(16);
    m_retrieve = new QPushButton();
    m_retrieve->setAccessibleName(QString::fromLatin1(kRetrieveIdle));
    // The button has its own layout and empty button text, so the ring and label sit side by side,
    // centred between the two stretches.
    auto* inside = new QHBoxLayout(m_retrieve);
    inside->setContentsMargins(12, 6, 12, 6);
    inside->setSpacing(0);
    inside->addStretch(1);
    m_busy = new BusyIndicator(m_retrieve);
    m_busy->setFixedSize(12, 12);
    inside->addWidget(m_busy);
    inside->addSpacing(8);
    m_retrieveText = new QLabel(m_retrieve);
    m_retrieveText->setTextFormat(Qt::PlainText);
    inside->addWidget(m_retrieveText);
    inside->addStretch(1);
    // The minimum height is the label's height plus 16, which covers the 6 + 6 margins and 4 to
    // spare; for example, a 17 px label gives 33.
    m_retrieve->setMinimumHeight(m_retrieveText->sizeHint().height() + 16);
    connect(m_retrieve, &QPushButton::clicked, this, [this] { _onRetrieveConfigsPress(); });
    m_showConfiguration = new QPushButton(QStringLiteral("Show Configuration Details"));
    // Both action buttons get the same height, and the stretch factors of 1 below give them equal
    // widths.
    m_showConfiguration->setMinimumHeight(m_retrieve->minimumHeight());
    connect(m_showConfiguration, &QPushButton::clicked, this,
            [this] { spawn(_onShowConfigsPress()); });
    buttons->addWidget(m_retrieve, 1);
    buttons->addWidget(m_showConfiguration, 1);
    actions->addLayout(buttons);
    column->addStretch(1);

    QScrollArea* scroll = verticalScrollArea(content, this);
    // The page's background shows through (the scroll area fills both by default).
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    page->addWidget(scroll, 1);
    m_ok = new ButtonComponent(
        QStringLiteral("OK"), [] { WindowManager::instance().hide(); }, this);
    page->addWidget(m_ok, 0, Qt::AlignHCenter);

    // The account follows the configuration, the zone the connection parameters.
    connect(&m_services.get<ConfigManager>(), &ChangeNotifier::changed, this, [this] { build(); });
    connect(&connectivity, &ChangeNotifier::changed, this, [this] { build(); });
    // The first fill happens here; after this, only the change signals and the retrieve flow call
    // build().
    build();
}

// dispose: the controllers and the window-event connection end with the page.
Settings::~Settings() = default;

// Comparisons are case-sensitive: "  abc " gives "abc" and " - " gives "", but "NULL" is kept.
QString Settings::_sanitize(const QString& value) {
    const QString trimmed = value.trimmed();
    if (trimmed == QLatin1String("null") || trimmed == QLatin1String("-") ||
        trimmed == QStringLiteral("\u2014"))
        return QString();
    return trimmed;
}

// build() only reads the managers and the page's state, so it can run any number of times. With no
// configuration, the account shows empty.
void Settings::build() {
    const std::optional<ConfigModel>& config = m_services.get<ConfigManager>().config;
    m_account->setFullText(config ? _sanitize(config->customer.customerName) : QString());
    m_currentZone->setFullText(_sanitize(m_services.get<ConnectivityManager>().zone()));
    _buildButtonText();
    // The enabled state comes from isRetrieving, not the label, so the button stays disabled for
    // the whole retrieval and the result hold.
    m_retrieve->setEnabled(!isRetrieving);
}

void Settings::_buildButtonText() {
    // The state is read back from the label text, so only the four constants get styled; any other
    // text shows plain, with no ring.
    const bool running = retrieveButtonLabel == QLatin1String(kRetrieveRunning);
    const bool succeeded = retrieveButtonLabel == QLatin1String(kRetrieveSucceeded);
    const bool failed = retrieveButtonLabel == QLatin1String(kRetrieveFailed);
    m_busy->setVisible(running);
    m_retrieveText->setText(retrieveButtonLabel);
    QFont font = m_retrieveText->font();
    font.setWeight(running || succeeded || failed ? QFont::DemiBold : QFont::Normal);
    m_retrieveText->setFont(font);
    // A style sheet colour holds in the disabled state as well.
    m_retrieveText->setStyleSheet(succeeded ? QStringLiteral("color: #2e7d32;")
                                  : failed  ? QStringLiteral("color: #c62828;")
                                            : QString());
    m_retrieve->setAccessibleName(retrieveButtonLabel);
}

void Settings::_handleZoneCodeChange() {
    ConnectivityManager& connectivity = m_services.get<ConnectivityManager>();
    // The tried value is the controller's current text; the last argument is the word used in a
    // refusal message.
    changeRow(m_zoneRow, m_zone, connectivity.changeZone(m_zone->text(), m_services),
              QStringLiteral("zone"));
}

void Settings::_handleTokenChange() {
    ConnectivityManager& connectivity = m_services.get<ConnectivityManager>();
    changeRow(m_tokenRow, m_token, connectivity.changeToken(m_token->text(), m_services),
              QStringLiteral("access token"));
}

void Settings::_handleServerURLChange() {
    ConnectivityManager& connectivity = m_services.get<ConnectivityManager>();
    changeRow(m_serverRow, m_server, connectivity.changeServerUrl(m_server->text(), m_services),
              QStringLiteral("server URL"));
}

void Settings::changeRow(EditableRow* row, TextEditingController* controller,
                         QCoro::Task<ConnectivityManager::Change> change, const QString& what) {
    // The row shows it is checking before the outcome is awaited, and it keeps showing that until
    // the callback runs.
    row->showChecking();
    // The change runs on the connectivity manager alone; its outcome is shown
    // only while the page lives.
    auto outcome = [](QCoro::Task<ConnectivityManager::Change> running)
        -> QCoro::Task<ConnectivityManager::Change> {
        try {
            co_return co_await std::move(running);
        } catch (...) {
            LoggingFacility::instance().handle(std::current_exception());
        }
        co_return ConnectivityManager::Change::Refused;
    };
    spawn(this, outcome(std::move(change)),
          [this, row, controller, what](ConnectivityManager::Change result) {
              using Change = ConnectivityManager::Change;
              // Every result other than Refused and NoAnswer counts as accepted, and the field
              // keeps what was typed.
              if (result != Change::Refused && result != Change::NoAnswer) {
                  row->showAccepted();
                  return;
              }
              // The row goes back to the value in effect.
              const ConnectivityManager& connectivity = m_services.get<ConnectivityManager>();
              // The controller pointer tells which parameter this row edits; a controller that is
              // neither the zone nor the token one is taken as the server URL.
              const QString inEffect = controller == m_zone    ? connectivity.zone()
                                       : controller == m_token ? connectivity.token()
                                                               : connectivity.serverUrl();
              controller->setText(_sanitize(inEffect));
              // For example, a Refused result on the token row reads "The server refused this
              // access token".
              row->showRefused(result == Change::NoAnswer
                                   ? QStringLiteral("No answer from the server")
                                   : QStringLiteral("The server refused this %1").arg(what));
          });
}

void Settings::_onRetrieveConfigsPress() {
    // A press during a retrieval or its result hold does nothing, which backs up the disabled
    // button.
    if (isRetrieving)
        return;
    ConfigManager& configs = m_services.get<ConfigManager>();
    // The label and flag are set, and the page rebuilt, before the retrieval starts, so the ring
    // shows and the button is disabled at once.
    retrieveButtonLabel = QString::fromLatin1(kRetrieveRunning);
    isRetrieving = true;
    build();
    // The retrieval runs on the configuration manager alone; the result is
    // shown only while the page lives.
    auto retrieval = [](ConfigManager& manager) -> QCoro::Task<bool> {
        try {
            co_await manager.getNewConfigsFromServer(true);
        } catch (...) {
            LoggingFacility::instance().handle(std::current_exception());
            // An exception counts as a failure. Otherwise the outcome is read from
            // lastRetrievalSucceeded once the call returns.
            co_return false;
        }
        co_return manager.lastRetrievalSucceeded;
    };
    spawn(this, retrieval(configs), [this](bool succeeded) {
        // The sequence runs: press shows the running text with the ring; the end shows green
        // success or red error text; retrieveResultHold later (5 s by default) the idle text
        // returns and the button is enabled.
        retrieveButtonLabel = QString::fromLatin1(succeeded ? kRetrieveSucceeded : kRetrieveFailed);
        build();
        // The button stays disabled while the result is shown.
        spawn(this, delay(retrieveResultHold), [this] {
            retrieveButtonLabel = QString::fromLatin1(kRetrieveIdle);
            isRetrieving = false;
            build();
        });
    });
}

QCoro::Task<> Settings::_onShowConfigsPress() {
    // With no navigator, nothing is pushed, but the window is still resized, centred and shown.
    if (Navigator* navigator = Navigator::of(this))
        navigator->push(QString::fromLatin1(RouteNames::kConfiguration));
    WindowManager& wm = WindowManager::instance();
    // The window is hidden while it is resized and centred, then shown again.
    wm.hide();
    // Like every page, it fits a display too low for it.
    wm.setSize(pageWindowSizeOnPrimaryDisplay(kConfigurationWindow));
    wm.center();
    wm.show();
    co_return;
}

QCoro::Task<> Settings::onWindowClose() {
    // Closing only hides the window; the page and its running tasks stay.
    WindowManager::instance().hide();
    co_return;
}

// The light page background is painted, not set in the page's palette: a
// palette of its own would give every page opened new keys in the style's
// pixmap cache (scroll bars and the like), which then grows with each opening.
void Settings::paintEvent(QPaintEvent*) {
    // The temporary painter ends at the end of the statement. Child widgets paint over this fill.
    QPainter(this).fillRect(rect(), kPageBackground);
}

} // namespace vestrel
