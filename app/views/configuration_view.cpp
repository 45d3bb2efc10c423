#include "views/configuration_view.h"

#include "components/button_component.h"
#include "components/json_viewer.h"
#include "managers/config_manager.h"
#include "navigation/navigator.h"
#include "navigation/route_names.h"
#include "pages/page_header.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "utils/async.h"
#include "window_geometry.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace vestrel {

namespace {

const QColor kPageBackground(0xfa, 0xfa, 0xfa);
// The window size of the Settings page the viewer returns to.
const QSize kSettingsWindow(800, 680);

} // namespace

ConfigurationWindow::ConfigurationWindow(ServiceRegistry& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services) {
    setObjectName(QString::fromLatin1(RouteNames::kConfiguration));

    // initState
    connect(&WindowManager::instance(), &WindowManager::closeRequested, this,
            [this] { spawn(onWindowClose()); });

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(24, 8, 24, 0);
    page->setSpacing(0);
    page->addWidget(pageHeader(QStringLiteral("Configuration Details"), this));

    m_content = new QStackedLayout();
    m_empty = new QLabel(QString::fromLatin1(kNoConfiguration), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_content->addWidget(m_empty);

    m_tree = new QWidget(this);
    auto* tree = new QVBoxLayout(m_tree);
    tree->setContentsMargins(0, 0, 0, 0);
    tree->setSpacing(0);
    auto* divider = new QFrame(m_tree);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #e0e0e0;"));
    tree->addWidget(divider);
    m_viewer = new JsonViewer(m_tree);
    tree->addWidget(m_viewer, 1);
    auto* strip = new QFrame(m_tree);
    strip->setObjectName(QStringLiteral("closeStrip"));
    strip->setStyleSheet(QStringLiteral("QFrame#closeStrip { border-top: 1px solid #e0e0e0; }"));
    auto* stripLayout = new QVBoxLayout(strip);
    stripLayout->setContentsMargins(0, 12, 0, 12);
    m_close = new ButtonComponent(
        QStringLiteral("Close"), [this] { spawn(close()); }, strip);
    stripLayout->addWidget(m_close, 0, Qt::AlignHCenter);
    tree->addWidget(strip);
    m_content->addWidget(m_tree);
    page->addLayout(m_content, 1);

    connect(&m_services.get<ConfigManager>(), &ChangeNotifier::changed, this, [this] { build(); });
    build();
}

// dispose: the window-event connection ends with the page.
ConfigurationWindow::~ConfigurationWindow() = default;

void ConfigurationWindow::build() {
    const std::optional<ConfigModel>& config = m_services.get<ConfigManager>().config;
    if (!config) {
        m_viewer->setDocument(nlohmann::ordered_json());
        m_content->setCurrentWidget(m_empty);
        return;
    }
    m_viewer->setDocument(config->toJson());
    m_content->setCurrentWidget(m_tree);
}

QCoro::Task<> ConfigurationWindow::close() {
    Navigator* navigator = Navigator::of(this);
    // Only while the viewer is the page shown: an alert shown on top of it
    // handles the window on its own.
    if (!navigator || navigator->topPage() != this)
        co_return;
    navigator->pop();
    WindowManager& wm = WindowManager::instance();
    wm.hide();
    wm.setSize(pageWindowSizeOnPrimaryDisplay(kSettingsWindow));
    wm.center();
    wm.show();
}

QCoro::Task<> ConfigurationWindow::onWindowClose() {
    return close();
}

// The light page background is painted, not set in the page's palette: a
// palette of its own would give every page opened new keys in the style's
// pixmap cache (scroll bars and the like), which then grows with each opening.
void ConfigurationWindow::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), kPageBackground);
}

} // namespace vestrel
