// The About page: its fixed rows, the status rows with their texts and
// colours, the rebuild on each source's change, and its buttons.
#include "components/button_component.h"
#include "managers/config_manager.h"
#include "network/proxy_manager.h"
#include "pages/about_page.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "updates/update_framework.h"
#include "view_models/notification_view_model.h"

#include "support/test_env.h"
#include "support/test_services.h"
#include "support/zone_guard.h"

#include "contrast.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

using namespace vestrel;
using namespace std::chrono;

namespace {

// 2025-03-04T08:16:02.9Z
constexpr sys_time<milliseconds> kRetrieval = sys_days{2025y / March / 4} + 8h + 16min + 2900ms;
// 2025-03-04T08:20:00Z
constexpr sys_seconds kPull = sys_days{2025y / March / 4} + 8h + 20min;

Instant localAt(sys_time<milliseconds> t) {
    return {time_point_cast<microseconds>(t), false};
}

ConfigModel configWithCustomer(bool active) {
    ConfigModel config;
    config.customer.active = active;
    return config;
}

// What the registered update checker was asked to do: the user's checks it
// started, and whether the window was on screen when each began.
struct UpdateChecks {
    int started = 0;
    bool windowShownAtStart = false;
};

// Records the user's (foreground) checks; the start-up check in the
// background finds nothing.
class RecordingFramework : public UpdateFramework {
public:
    RecordingFramework(UpdateChecks& checks, const QWidget* window)
        : m_checks(checks)
        , m_window(window) {}

    void setFeedUrl(const QString&) override {}
    void setScheduledCheckInterval(int) override {}
    QCoro::Task<> checkForUpdates(bool inBackground) override {
        if (!inBackground) {
            ++m_checks.started;
            m_checks.windowShownAtStart = m_window->isVisible();
        }
        co_return;
    }

private:
    UpdateChecks& m_checks;
    const QWidget* m_window;
};

class AboutPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::addAppServices(services, [this](ServiceRegistry&) {
            return new RecordingFramework(updateChecks, window.get());
        });
        window = std::make_unique<QWidget>();
        WindowManager::instance().attach(window.get());
        page = new About(services, window.get());
    }
    void TearDown() override {
        WindowManager::instance().attach(nullptr);
        ConfigManager& configs = ConfigManager::instance();
        configs.config.reset();
        configs.lastUpdate.reset();
        configs.lastRetrievalSucceeded = false;
        ProxyManager::instance().currentProxy.reset();
    }

    QString text(const char* label) const {
        const QLabel* value = page->valueLabel(QString::fromLatin1(label));
        return value ? value->text() : QStringLiteral("<no row>");
    }
    QColor color(const char* label) const {
        return page->valueLabel(QString::fromLatin1(label))->palette().color(QPalette::WindowText);
    }

    test::ZoneGuard zone{"Europe/Berlin"};
    test::DataDir data;
    UpdateChecks updateChecks;
    ServiceRegistry services;
    std::unique_ptr<QWidget> window;
    About* page = nullptr;
};

} // namespace

TEST_F(AboutPageTest, ShowsTheProductAndItsVersion) {
    EXPECT_EQ(text("Product"), "Desktop Notification");
    EXPECT_EQ(text("Client Version"), "2.3.1");
    ASSERT_NE(page->checkForUpdatesButton(), nullptr);
    EXPECT_EQ(page->checkForUpdatesButton()->text(), "Check for Updates");
    EXPECT_EQ(page->okButton()->text(), "OK");
    QStringList texts;
    for (const QLabel* label : page->findChildren<QLabel*>())
        texts << label->text();
    for (const char* expected : {"About", "Application Information", "Status Details",
                                 "Customer Status:", "Last Config Retrieval:", "Retrieval Status:",
                                 "Last RSS Pull:", "Pull Status:", "Web Proxy:"})
        EXPECT_TRUE(texts.contains(QString::fromLatin1(expected))) << expected;
    // The value can be selected and copied.
    EXPECT_TRUE(page->valueLabel(QStringLiteral("Web Proxy"))->textInteractionFlags() &
                Qt::TextSelectableByMouse);
}

TEST_F(AboutPageTest, StatusRowsFollowTheirSourcesWithTextAndColour) {
    const QColor plain = page->palette().color(QPalette::WindowText);
    const QColor green = About::successColor();
    const QColor red = About::failureColor();
    ConfigManager& configs = ConfigManager::instance();
    NotificationViewModel& viewModel = services.get<NotificationViewModel>();
    ProxyManager& proxies = ProxyManager::instance();

    struct Row {
        const char* label;
        QString text;
        QColor color;
    };
    struct Case {
        const char* name;
        std::function<void()> set;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"nothing known yet",
         [] {},
         {{"Customer Status", "", plain},
          {"Last Config Retrieval", "", plain},
          {"Retrieval Status", "", plain},
          {"Last RSS Pull", "", plain},
          {"Pull Status", "", plain},
          {"Web Proxy", "None", plain}}},
        {"retrieved and pulled, through a proxy",
         [&] {
             configs.config = configWithCustomer(true);
             configs.lastUpdate = localAt(kRetrieval);
             configs.lastRetrievalSucceeded = true;
             viewModel.lastRssPullTime = localAt(kPull);
             viewModel.lastRssPullSucceeded = true;
             proxies.currentProxy = Proxy{ProxyType::Http, "proxy.example.test", 8080};
         },
         {{"Customer Status", "Active", plain},
          {"Last Config Retrieval", "2025/03/04 09:16:02", plain},
          {"Retrieval Status", "Success", green},
          {"Last RSS Pull", "2025/03/04 09:20:00", plain},
          {"Pull Status", "Success", green},
          {"Web Proxy", "proxy.example.test : 8080", plain}}},
        {"both failed, inactive customer, no proxy",
         [&] {
             configs.config = configWithCustomer(false);
             configs.lastRetrievalSucceeded = false;
             viewModel.lastRssPullSucceeded = false;
             proxies.currentProxy.reset();
         },
         {{"Customer Status", "Inactive", plain},
          {"Retrieval Status", "Failed", red},
          {"Pull Status", "Failed", red},
          {"Web Proxy", "None", plain}}},
        {"configuration gone after a reset",
         [&] {
             configs.config.reset();
             configs.lastUpdate.reset();
         },
         {{"Customer Status", "", plain},
          {"Last Config Retrieval", "", plain},
          {"Retrieval Status", "", plain}}},
    };
    for (const Case& c : cases) {
        c.set();
        page->build();
        for (const Row& row : c.rows) {
            EXPECT_EQ(text(row.label), row.text) << c.name << ": " << row.label;
            EXPECT_EQ(color(row.label), row.color) << c.name << ": " << row.label;
        }
    }
}

TEST_F(AboutPageTest, RebuildsWhenAnySourceNotifies) {
    ConfigManager& configs = ConfigManager::instance();
    NotificationViewModel& viewModel = services.get<NotificationViewModel>();
    viewModel.errorLog = [](const ErrorModel&) {
    };
    ProxyManager& proxies = ProxyManager::instance();

    struct Case {
        const char* source;
        std::function<void()> change;
        const char* label;
        QString text;
    };
    const Case cases[] = {
        {"configuration manager",
         [&] {
             configs.config = configWithCustomer(true);
             configs.notifyListeners();
         },
         "Customer Status", "Active"},
        {"proxy manager",
         [&] {
             proxies.currentProxy = Proxy{ProxyType::Http, "10.0.0.1", 3128};
             proxies.notifyListeners();
         },
         "Web Proxy", "10.0.0.1 : 3128"},
        {"view model",
         [&] {
             viewModel.lastRssPullTime = localAt(kPull);
             viewModel.setNotificationWindowSize(QSize(300, 200));
         },
         "Last RSS Pull", "2025/03/04 09:20:00"},
        // A pull that ends in failure, as when the backend has gone away.
        {"a failed pull",
         [&] { test::run(viewModel.getRss(QStringLiteral("http://127.0.0.1:1/feed"), 1, "c")); },
         "Pull Status", "Failed"},
    };
    window->show();
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(text(c.label), c.text) << c.source;
    }
    EXPECT_EQ(color("Pull Status"), About::failureColor());

    // A change while the window is hidden is on the page when it shows again.
    window->hide();
    proxies.currentProxy.reset();
    proxies.notifyListeners();
    window->show();
    EXPECT_EQ(text("Web Proxy"), "None");
}

TEST_F(AboutPageTest, ButtonsAndCloseOnlyHideTheWindow) {
    struct Case {
        const char* action;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"OK",
         [&] {
             QTest::mouseClick(page->okButton(), Qt::LeftButton);
         }},
        {"window close",
         [&] {
             emit WindowManager::instance().closeRequested();
         }},
    };
    for (const Case& c : cases) {
        window->show();
        c.act();
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->isVisible()) << c.action;
        EXPECT_EQ(page->parent(), window.get()) << c.action;
    }
    EXPECT_EQ(updateChecks.started, 0);
}

// The button reaches the update checker the page was given, once the window
// has gone.
TEST_F(AboutPageTest, CheckForUpdatesHidesTheWindowFirst) {
    window->show();
    QTest::mouseClick(page->checkForUpdatesButton(), Qt::LeftButton);
    EXPECT_EQ(updateChecks.started, 1);
    EXPECT_FALSE(updateChecks.windowShownAtStart);
}

// The status colours read on the white card as small text must (4.5:1).
TEST(AboutColours, StatusColoursAreReadableOnTheCard) {
    EXPECT_GE(test::contrastRatio(About::successColor(), Qt::white), 4.5);
    EXPECT_GE(test::contrastRatio(About::failureColor(), Qt::white), 4.5);
}
