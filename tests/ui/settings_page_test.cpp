// The Settings page and its editable rows, against a real demo backend.
#include "components/busy_indicator.h"
#include "components/button_component.h"
#include "components/editable_row.h"
#include "components/elided_label.h"
#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/timer_manager.h"
#include "navigation/navigator.h"
#include "navigation/routes.h"
#include "pages/settings_page.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "utils/async.h"
#include "view_models/notification_view_model.h"

#include "offscreen_displays.h"
#include "support/backend_fixture.h"
#include "support/test_env.h"
#include "support/test_services.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

using namespace vestrel;
using test::waitUntil;
using namespace std::chrono_literals;

namespace {

// Counts the backend's recorded requests whose path ends in "/config/", so a test can compare
// counts taken before and after an action and show that nothing new was sent. For example,
// "/demo/config/" and "/east/config/" count 2, while "/_admin/fault" counts 0.
int configRequests(const test::BackendFixture& f) {
    int n = 0;
    for (const auto& request : f.requests())
        n += request["path"].get<std::string>().ends_with("/config/") ? 1 : 0;
    return n;
}

// Every text a user or an assistive tool could read off the page.
QStringList visibleTexts(const QWidget* page) {
    // Takes the accessible name and tooltip of every descendant widget, hidden ones included, and
    // adds the text of each label, line edit and button. Empty strings stay in the list, so
    // callers check each entry with contains rather than comparing the list as a whole.
    QStringList texts;
    for (const QWidget* w : page->findChildren<QWidget*>()) {
        texts << w->accessibleName() << w->toolTip();
        if (const auto* label = qobject_cast<const QLabel*>(w))
            texts << label->text();
        if (const auto* edit = qobject_cast<const QLineEdit*>(w))
            texts << edit->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            texts << button->text();
    }
    return texts;
}

// Members are built in declaration order and destroyed in reverse. The backend fixture therefore
// exists before the services and the window, and outlives the page that talks to it.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest()
        : f({QStringLiteral("--zone"), QStringLiteral("demo"), QStringLiteral("--zone"),
             QStringLiteral("east"), QStringLiteral("--token"), QStringLiteral("demo-token"),
             QStringLiteral("--token"), QStringLiteral("abcd-efgh-ijkl")}) {}

    // Services are registered before any page is built. The 1280 x 720 host window is attached to
    // the WindowManager singleton so that pages and the navigator have a window to size and place.
    void SetUp() override {
        test::addAppServices(services);
        window = std::make_unique<QWidget>();
        window->setGeometry(10, 10, 1280, 720);
        WindowManager::instance().attach(window.get());
        f.connect();
    }
    // The page is destroyed first, while its services and window still exist. The singleton is
    // then detached so it does not keep a pointer to the window this fixture is about to free.
    void TearDown() override {
        page.reset();
        WindowManager::instance().attach(nullptr);
    }

    // Each call builds a new Settings and destroys any earlier page, so a loop can reopen the page
    // after changing the configuration. processEvents lets showing and queued work settle before
    // the test reads any label.
    Settings& open() {
        page = std::make_unique<Settings>(services);
        page->resize(800, 680);
        page->show();
        QCoreApplication::processEvents();
        return *page;
    }

    test::BackendFixture f;
    ServiceRegistry services;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<Settings> page;
};

} // namespace

// Every character except hyphens and the last four becomes 'x'; a text of four characters or fewer
// is left as it is. Tracing "a-b-c-d-e": the last four are "-d-e", and "a", "b", "c" are masked
// while their hyphens stay, which gives "x-x-x-d-e".
TEST(EditableRowMask, HidesAllButHyphensAndTheLastFour) {
    const std::pair<const char*, const char*> cases[] = {
        {"abcd-efgh-ijkl", "xxxx-xxxx-ijkl"},
        {"abcd", "abcd"},
        {"abc", "abc"},
        {"abcdefgh", "xxxxefgh"},
        {"", ""},
        {"abcdefg-", "xxxxefg-"},
        {"a-b-c-d-e", "x-x-x-d-e"},
    };
    // The input text is streamed on failure so a failing case can be told apart from the others.
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(EditableRow::_maskTextValue(QString::fromUtf8(text)), QString::fromUtf8(masked))
            << text;
}

// Whitespace is trimmed first, tabs and "\r" included, and only then is the value compared with
// the placeholders "null", "-" and an em dash. The comparison is case sensitive, so "Null" stays.
// "--" and inner spaces are kept.
TEST(SettingsSanitize, EmptiesPlaceholdersAndTrims) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", ""},      {" null ", ""},   {"-", ""},    {"\u2014", ""}, {"  \t", ""},
        {"  Z1 \r", "Z1"}, {"Null", "Null"}, {"--", "--"}, {"a b", "a b"},
    };
    for (const auto& [value, shown] : cases)
        EXPECT_EQ(Settings::_sanitize(QString::fromUtf8(value)), QString::fromUtf8(shown)) << value;
}

TEST_F(SettingsTest, ShowsAccountZoneAndTheTokenMaskedOutsideTheEditBox) {
    const QString token = QStringLiteral("abcd-efgh-ijkl");
    // Reconnects with a known token so the masked form and the clear text can both be checked
    // against it.
    f.connect({}, token);
    // Fetches the configuration and waits for it, so that the account label has the customer name
    // when the page is built.
    test::run(ConfigManager::instance().getNewConfigsFromServer(true));
    Settings& settings = open();

    EXPECT_EQ(settings.accountValue()->text(), QStringLiteral("Demo Customer"));
    EXPECT_EQ(settings.currentZoneValue()->text(), QStringLiteral("demo"));
    EXPECT_EQ(settings.serverRow()->valueLabel()->text(), f.backend.baseUrl());
    EXPECT_EQ(settings.tokenRow()->valueLabel()->text(), QStringLiteral("xxxx-xxxx-ijkl"));
    // "abcd" is the part the mask hides, so it must not appear in any label, tooltip, accessible
    // name or edit text.
    for (const QString& text : visibleTexts(&settings))
        EXPECT_FALSE(text.contains(QStringLiteral("abcd"))) << text.toStdString();

    // Only the open edit box shows it in clear, and only while it is open.
    QTest::mouseClick(settings.tokenRow()->editButton(), Qt::LeftButton);
    EXPECT_TRUE(settings.tokenRow()->editor()->isVisible());
    EXPECT_EQ(settings.tokenRow()->editor()->text(), token);
    QTest::mouseClick(settings.tokenRow()->cancelButton(), Qt::LeftButton);
    // The line edit's text is scanned even while the editor is hidden, so Cancel must also clear
    // the token from the editor.
    for (const QString& text : visibleTexts(&settings))
        EXPECT_FALSE(text.contains(QStringLiteral("abcd"))) << text.toStdString();
}

TEST_F(SettingsTest, PlaceholderZoneShowsEmpty) {
    // The placeholder "null" must come out empty in both labels and in the editor, never as the
    // word itself.
    ConnectivityManager::instance()._parseContent(QStringLiteral("zone: null\n"));
    Settings& settings = open();
    EXPECT_EQ(settings.zoneRow()->valueLabel()->text(), QString());
    EXPECT_EQ(settings.currentZoneValue()->text(), QString());
    settings.zoneRow()->edit();
    EXPECT_EQ(settings.zoneRow()->editor()->text(), QString());
}

TEST_F(SettingsTest, ReadonlyRowsHaveNoControls) {
    // Each pass opens a new page after the readonly value changes. "no" is the value for the
    // not-readonly pass.
    for (const bool readonly : {false, true}) {
        ConnectivityManager::instance()._parseContent(readonly ? QStringLiteral("readonly: true\n")
                                                               : QStringLiteral("readonly: no\n"));
        Settings& settings = open();
        for (EditableRow* row : {settings.zoneRow(), settings.tokenRow(), settings.serverRow()}) {
            EXPECT_EQ(row->editButton()->isVisible(), !readonly) << readonly;
            EXPECT_FALSE(row->confirmButton()->isVisible());
            EXPECT_FALSE(row->cancelButton()->isVisible());
            // edit() is called directly, so a readonly row has to refuse it even though its edit
            // button is hidden.
            row->edit();
            EXPECT_EQ(row->isEditing, !readonly);
            EXPECT_EQ(row->editor()->isVisible(), !readonly);
            EXPECT_FALSE(row->editButton()->isVisible());
            EXPECT_EQ(row->confirmButton()->isVisible(), !readonly);
            EXPECT_EQ(row->cancelButton()->isVisible(), !readonly);
        }
    }
}

// Cancel (the button or Escape) restores what was there when edit was pressed
// and sends nothing; Enter only trims.
TEST_F(SettingsTest, CancelRestoresTheValueAndSendsNothing) {
    Settings& settings = open();
    // Baseline count, so that only requests caused by this test are compared at the end.
    const int before = configRequests(f);
    for (const bool escape : {false, true}) {
        EditableRow& row = *settings.tokenRow();
        QTest::mouseClick(row.editButton(), Qt::LeftButton);
        row.editor()->selectAll();
        // The spaces around the typed text check the trimming: Return turns "  typed  " into
        // "typed" and leaves the row in edit mode.
        QTest::keyClicks(row.editor(), QStringLiteral("  typed  "));
        QTest::keyClick(row.editor(), Qt::Key_Return);
        EXPECT_TRUE(row.isEditing);
        EXPECT_EQ(row.editor()->text(), QStringLiteral("typed"));
        if (escape)
            QTest::keyClick(row.editor(), Qt::Key_Escape);
        else
            QTest::mouseClick(row.cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(row.isEditing) << escape;
        // Reopening the editor has to show the backend's token again, not the "typed" text that
        // was cancelled.
        row.edit();
        EXPECT_EQ(row.editor()->text(), f.backend.token()) << escape;
        row.cancel();
    }
    // Waits long enough for any request sent late to arrive before the counts are compared.
    test::expectQuietFor(100ms);
    EXPECT_EQ(configRequests(f), before);
    EXPECT_EQ(ConnectivityManager::instance().pendingParams.value(QStringLiteral("token")),
              f.backend.token());
}

TEST_F(SettingsTest, ConfirmTrimsBeforeTheChangeReceivesTheText) {
    // A second backend gives a reachable server address to switch to.
    test::DemoBackend other;
    Settings& settings = open();
    EditableRow& row = *settings.serverRow();
    row.edit();
    row.editor()->selectAll();
    // The padding checks that confirming trims the URL before the change receives it.
    QTest::keyClicks(row.editor(), QStringLiteral("  ") + other.baseUrl() + QStringLiteral(" "));
    QTest::mouseClick(row.confirmButton(), Qt::LeftButton);

    EXPECT_FALSE(row.isEditing);
    // The trimmed URL is shown as soon as the row leaves edit mode, before its check finishes.
    EXPECT_EQ(row.valueLabel()->text(), other.baseUrl());
    // The service's URL is read only after the check ends.
    ASSERT_TRUE(waitUntil([&] { return !row.isChecking(); }));
    EXPECT_EQ(ConnectivityManager::instance().serverUrl(), other.baseUrl());
}

// The zone row shows that its change is being tried, then the outcome: a
// refused zone goes back to the zone in effect with a red reason under it
// (also told to screen readers) until the next edit; an accepted one stays.
TEST_F(SettingsTest, ZoneChangeIsTriedAndTheRowShowsTheOutcome) {
    Settings& settings = open();
    // A snapshot of the server file, so the test can show that a refused zone never writes it.
    const QByteArray before = f.data.read(QStringLiteral("server.txt"));
    EditableRow& row = *settings.zoneRow();
    // Types the zone and confirms it; returns once the backend has answered.
    auto changeZone = [&](const QString& zone) {
        row.edit();
        row.editor()->selectAll();
        QTest::keyClicks(row.editor(), zone);
        QTest::mouseClick(row.confirmButton(), Qt::LeftButton);
        // While the backend is asked, the row shows a note and the edit button is disabled, so no
        // second change can start.
        EXPECT_TRUE(row.isChecking());
        EXPECT_FALSE(row.noteLabel()->isHidden()) << "the row says it is checking";
        EXPECT_FALSE(row.editButton()->isEnabled());
        EXPECT_TRUE(waitUntil([&] { return !row.isChecking(); }));
    };

    changeZone(QStringLiteral("nowhere"));
    EXPECT_EQ(f.data.read(QStringLiteral("server.txt")), before);
    EXPECT_EQ(row.valueLabel()->text(), QStringLiteral("demo")) << "back to the zone in effect";
    EXPECT_EQ(settings.currentZoneValue()->text(), QStringLiteral("demo"));
    ASSERT_FALSE(row.noteLabel()->isHidden());
    const QString reason = row.noteLabel()->text();
    EXPECT_TRUE(reason.contains(QStringLiteral("zone"))) << reason.toStdString();
    // The reason is shown in red and is also the value label's accessible description, so a screen
    // reader hears it.
    EXPECT_TRUE(row.noteLabel()->styleSheet().contains(QStringLiteral("#c62828")));
    EXPECT_EQ(row.valueLabel()->accessibleDescription(), reason);
    EXPECT_TRUE(row.editButton()->isEnabled());

    // The reason stays until the next edit.
    row.edit();
    // Starting an edit hides the reason. The editor is filled with the zone in effect ("demo"),
    // not the refused "nowhere".
    EXPECT_TRUE(row.noteLabel()->isHidden());
    EXPECT_EQ(row.editor()->text(), QStringLiteral("demo"));
    row.cancel();

    changeZone(QStringLiteral("east"));
    // The current-zone label can change after the row does, so the test waits for it.
    ASSERT_TRUE(
        waitUntil([&] { return settings.currentZoneValue()->text() == QStringLiteral("east"); }));
    EXPECT_EQ(row.valueLabel()->text(), QStringLiteral("east"));
    EXPECT_TRUE(row.noteLabel()->isHidden());
    EXPECT_EQ(settings.accountValue()->text(), QStringLiteral("Demo Customer"));
    // An accepted zone is written back into the server file, with the other keys kept in this
    // order.
    EXPECT_EQ(QString::fromUtf8(f.data.read(QStringLiteral("server.txt"))),
              QStringLiteral("server_url: %1\nzone: east\ntoken: demo-token\nreadonly: false\n")
                  .arg(f.backend.baseUrl()));
    EXPECT_TRUE(waitUntil([] { return TimerManager::instance().timers.size() == 2; }));
}

// A change that is not taken says why: the server answered without a usable
// configuration (it refused the value), or nothing came back from it. The row
// goes back to the value in effect either way.
TEST_F(SettingsTest, NotTakenChangeSaysWhetherTheServerRefusedOrDidNotAnswer) {
    const QString refusedZone = QStringLiteral("The server refused this zone");
    const QString noAnswer = QStringLiteral("No answer from the server");
    // A default-constructed json is null; cases holding it set no fault.
    const nlohmann::json none;
    const struct {
        const char* name;
        // A pointer to a member getter lets each case choose which row it edits.
        EditableRow* (Settings::*row)() const;
        QString value;
        nlohmann::json fault;
        QString reason;
    } cases[] = {
        {"unknown zone", &Settings::zoneRow, QStringLiteral("nowhere"), none, refusedZone},
        {"wrong token", &Settings::tokenRow, QStringLiteral("wrong-token"), none,
         QStringLiteral("The server refused this access token")},
        {"an answer that is no configuration",
         &Settings::zoneRow,
         QStringLiteral("east"),
         {{"path_prefix", "/east/config/"}, {"status", 200}, {"body", "down for maintenance"}},
         refusedZone},
        // A request whose connection is closed is sent once more on a fresh
        // one: the fault holds until it is cleared.
        {"connection closed without an answer",
         &Settings::zoneRow,
         QStringLiteral("east"),
         {{"path_prefix", "/east/config/"}, {"close", true}, {"count", -1}},
         noAnswer},
        {"nothing listening", &Settings::serverRow, QStringLiteral("http://127.0.0.1:1"), none,
         noAnswer},
    };
    Settings& settings = open();
    const QByteArray serverFile = f.data.read(QStringLiteral("server.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are set only for cases that need one; the others fail on the value alone.
        if (!c.fault.is_null())
            f.fault(c.fault);
        EditableRow& row = *(settings.*c.row)();
        // The value in effect is recorded before editing, since a refused change must bring it
        // back.
        const QString shown = row.valueLabel()->text();
        row.edit();
        row.editor()->selectAll();
        QTest::keyClicks(row.editor(), c.value);
        QTest::mouseClick(row.confirmButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !row.isChecking(); }));
        // The fault is cleared once the check ends, so the next case starts against a backend that
        // answers normally.
        f.backend.send("DELETE", QStringLiteral("/_admin/fault"), {});

        EXPECT_EQ(row.valueLabel()->text().toStdString(), shown.toStdString())
            << "back to the value in effect";
        ASSERT_FALSE(row.noteLabel()->isHidden());
        EXPECT_EQ(row.noteLabel()->text().toStdString(), c.reason.toStdString());
        EXPECT_TRUE(row.noteLabel()->styleSheet().contains(QStringLiteral("#c62828")));
        EXPECT_EQ(row.valueLabel()->accessibleDescription(), c.reason);
        // No case, refused or unanswered, may change the server file.
        EXPECT_EQ(f.data.read(QStringLiteral("server.txt")), serverFile);
    }
}

// The retrieve button: idle, running (with the busy ring), the result for the
// hold time (disabled throughout), then idle again.
TEST_F(SettingsTest, RetrieveButtonCyclesThroughItsStates) {
    struct Case {
        QString zone;
        const char* result;
    };
    // "demo" is a zone the backend accepts and "nowhere" is one it refuses, so both end results
    // are covered.
    const Case cases[] = {{QStringLiteral("demo"), Settings::kRetrieveSucceeded},
                          {QStringLiteral("nowhere"), Settings::kRetrieveFailed}};
    for (const Case& c : cases) {
        f.connect(c.zone);
        Settings& settings = open();
        // A shorter hold keeps the test brief, while the wait at the end still allows 2 s.
        settings.retrieveResultHold = 400ms;
        QPushButton* button = settings.retrieveButton();
        EXPECT_EQ(settings.retrieveButtonText()->text(),
                  QString::fromLatin1(Settings::kRetrieveIdle));
        EXPECT_TRUE(button->isEnabled());
        EXPECT_FALSE(settings.retrieveBusyRing()->isVisible());
        // A 300 ms delay on the zone's config path keeps the retrieval running long enough to
        // check the running state right after the click.
        f.fault({{"path_prefix", QStringLiteral("/%1/config").arg(c.zone).toStdString()},
                 {"delay_ms", 300}});

        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(settings.retrieveButtonText()->text(),
                  QString::fromLatin1(Settings::kRetrieveRunning));
        EXPECT_TRUE(settings.retrieveBusyRing()->isVisible());
        EXPECT_FALSE(button->isEnabled());

        ASSERT_TRUE(waitUntil([&] {
            return settings.retrieveButtonText()->text() == QString::fromLatin1(c.result);
        }));
        EXPECT_FALSE(settings.retrieveBusyRing()->isVisible());
        EXPECT_FALSE(button->isEnabled());
        // During the hold the button is disabled, so a click must not add a config request.
        const int requests = configRequests(f);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(configRequests(f), requests) << "a disabled button starts nothing";

        // The button is enabled again once the 400 ms hold has passed after the result.
        ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }, 2s));
        EXPECT_EQ(settings.retrieveButtonText()->text(),
                  QString::fromLatin1(Settings::kRetrieveIdle));
        EXPECT_FALSE(settings.isRetrieving);
    }
}

// A page closed while its retrieval runs, or while the result is shown, is
// left alone; the retrieval itself runs to its end.
TEST_F(SettingsTest, ClosedPageIsLeftAloneAndTheRetrievalFinishes) {
    constexpr auto hold = 100ms;
    for (const bool resultShown : {false, true}) {
        SCOPED_TRACE(resultShown ? "closed while the result is shown" : "closed while retrieving");
        ConfigManager& configs = ConfigManager::instance();
        // Clearing lastUpdate means the wait below can only pass once a new retrieval has
        // finished.
        configs.lastUpdate.reset();
        // The 100 ms delay keeps the retrieval running when the page is closed in the first pass.
        f.fault({{"path_prefix", "/demo/config"}, {"delay_ms", 100}});
        Settings& settings = open();
        settings.retrieveResultHold = hold;
        // Calls the press handler directly, so the retrieval starts without a click.
        settings._onRetrieveConfigsPress();
        if (resultShown) {
            ASSERT_TRUE(waitUntil([&] {
                return settings.retrieveButtonLabel ==
                       QString::fromLatin1(Settings::kRetrieveSucceeded);
            }));
        }
        // Destroys the page while its retrieval, or its result hold, is still running.
        page.reset();
        EXPECT_TRUE(
            waitUntil([&] { return configs.lastRetrievalSucceeded && configs.lastUpdate; }));
        // The closed page's result would have been shown for this long.
        test::expectQuietFor(hold);
    }
}

// On a display tall enough the viewer opens at 780 x 800, centred; on a
// 768-high one it shrinks to the display's size / 1.2, as the other pages do.
TEST_F(SettingsTest, ShowConfigurationOpensTheViewerCentredAt780By800) {
    test::OffscreenDisplays displays;
    // The test needs the offscreen platform's run-time display setting; without it the display
    // sizes could not be set.
    ASSERT_TRUE(displays.usable());
    Navigator* navigator = Navigator::install(window.get(), services, Routes::getRoutes());
    navigator->setHome(new QWidget());
    for (const auto& [display, expected] : {std::pair(QSize(1920, 1080), QSize(780, 800)),
                                            std::pair(QSize(1366, 768), QSize(1138, 640))}) {
        // A single display with the empty name that the offscreen platform starts with, sized to
        // this pass.
        displays.set({test::OffscreenDisplays::display(QString(), QRect(QPoint(), display))});
        auto* settings =
            qobject_cast<Settings*>(navigator->push(QString::fromLatin1(Routes::kSettings)));
        ASSERT_NE(settings, nullptr);

        QTest::mouseClick(settings->showConfigurationButton(), Qt::LeftButton);
        QCoreApplication::processEvents();

        EXPECT_EQ(navigator->topRouteName(), QString::fromLatin1(Routes::kConfiguration));
        WindowManager& wm = WindowManager::instance();
        EXPECT_TRUE(wm.isVisible());
        EXPECT_EQ(wm.size(), expected) << display.height();
        const QRect area = window->screen()->availableGeometry();
        const QRect frame(wm.position(), wm.size());
        // A 2-pixel Manhattan distance allows for rounding when an odd margin is split in half.
        EXPECT_LE((frame.center() - area.center()).manhattanLength(), 2);
        EXPECT_TRUE(area.contains(frame)) << display.height();
        // Pops the viewer and then the settings page, so the next pass starts from home.
        navigator->pop();
        navigator->pop();
    }
}

// Long values are elided in the middle with the whole value as the tooltip,
// and every control stays inside the window.
TEST_F(SettingsTest, LongValuesLeaveTheControlsInsideTheWindow) {
    // A 300-character path and a 200-character token are far wider than the page, which makes the
    // labels elide.
    const QString longUrl = f.backend.baseUrl() + QLatin1Char('/') + QString(300, QLatin1Char('a'));
    const QString longToken = QString(200, QLatin1Char('T')) + QStringLiteral("-1234");
    ConnectivityManager::instance()._parseContent(QStringLiteral("server_url: ") + longUrl +
                                                  QStringLiteral("\nzone: demo\ntoken: ") +
                                                  longToken + QLatin1Char('\n'));
    ConfigManager& configs = ConfigManager::instance();
    // A blank configuration with a 200-character customer name; it is reset at the end so later
    // tests do not see it.
    configs.config = ConfigModel{};
    configs.config->customer.customerName = QString(200, QLatin1Char('N'));

    Settings& settings = open();
    // Layouts still pending are done before anything is measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QRect window = settings.rect();
    const auto inside = [&](const QWidget* w) {
        // The widget's origin is mapped into page coordinates, so controls nested inside rows are
        // measured against the page rectangle.
        return window.contains(QRect(w->mapTo(&settings, QPoint(0, 0)), w->size()));
    };
    for (const EditableRow* row : {settings.zoneRow(), settings.tokenRow(), settings.serverRow()})
        EXPECT_TRUE(inside(row->editButton())) << row->editButton()->accessibleName().toStdString();
    EXPECT_TRUE(inside(settings.retrieveButton()));
    EXPECT_TRUE(inside(settings.showConfigurationButton()));
    EXPECT_TRUE(inside(settings.okButton()));

    const ElidedLabel* server = settings.serverRow()->valueLabel();
    // U+2026 is the ellipsis that marks middle elision; the start "http" and the full tooltip show
    // that only the middle was cut.
    EXPECT_TRUE(server->text().contains(QChar(0x2026))) << server->text().toStdString();
    EXPECT_TRUE(server->text().startsWith(QStringLiteral("http")));
    EXPECT_EQ(server->toolTip(), longUrl);
    EXPECT_TRUE(server->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The masked token keeps its last four characters, "1234", after elision.
    EXPECT_TRUE(settings.tokenRow()->valueLabel()->text().endsWith(QStringLiteral("1234")));
    EXPECT_EQ(settings.accountValue()->toolTip(), configs.config->customer.customerName);
    configs.config.reset();
}
