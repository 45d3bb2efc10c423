// Named routes over a stack of pages: push, push-replacement, pop.
#include "navigation/navigator.h"
#include "service_registry.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QPointer>

using namespace vestrel;

namespace {

// Each of the three routes builds a plain QWidget named after its route and parented to the widget
// the navigator passes in, so a page can be identified by its objectName. Setting a home page
// makes the stack start at depth 1.
class NavigatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Log history is cleared so that recordsContaining sees only this test's records; the
        // unknown-route test expects exactly one.
        LoggingFacility::instance().clearHistory();
        Navigator::Routes routes;
        for (const char* name : {"/a", "/b", "/c"})
            routes.set(QString::fromLatin1(name), [name](ServiceRegistry&, QWidget* parent) {
                auto* page = new QWidget(parent);
                page->setObjectName(QString::fromLatin1(name));
                return page;
            });
        navigator = std::make_unique<Navigator>(services, routes);
        home = new QWidget();
        navigator->setHome(home);
    }

    // Popped pages are discarded with a deferred delete, so a QPointer to one only turns null
    // after posted DeferredDelete events are delivered.
    static void flushDeletes() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ServiceRegistry services;
    std::unique_ptr<Navigator> navigator;
    QWidget* home = nullptr;
};

} // namespace

// Depth counts the home page: home, /a and /b make 3. Popping runs only the completion of the page
// that leaves.
TEST_F(NavigatorTest, PushShowsThePageAndPopReturnsWithItsCompletion) {
    int completedA = 0, completedB = 0;
    QPointer<QWidget> a = navigator->push(QStringLiteral("/a"), [&] { ++completedA; });
    QPointer<QWidget> b = navigator->push(QStringLiteral("/b"), [&] { ++completedB; });
    ASSERT_TRUE(a && b);
    EXPECT_EQ(navigator->depth(), 3);
    EXPECT_EQ(navigator->currentWidget(), b);
    // Navigator::of must map a pushed page back to the navigator that owns it.
    EXPECT_EQ(Navigator::of(b), navigator.get());

    EXPECT_TRUE(navigator->pop());
    EXPECT_EQ(completedB, 1);
    EXPECT_EQ(completedA, 0);
    EXPECT_EQ(navigator->currentWidget(), a);
    EXPECT_EQ(navigator->topRouteName(), QStringLiteral("/a"));
    flushDeletes();
    EXPECT_TRUE(b.isNull()) << "a popped page is discarded";

    EXPECT_TRUE(navigator->pop());
    // With only the home page left, pop refuses and returns false.
    EXPECT_FALSE(navigator->pop()) << "the home page stays";
    EXPECT_EQ(navigator->currentWidget(), home);
    EXPECT_EQ(completedA, 1);
}

// pushReplacement runs the replaced page's completion at once and keeps the depth: home and /c
// make 2, not 3.
TEST_F(NavigatorTest, PushReplacementCompletesTheReplacedRouteOnly) {
    int completedA = 0, completedC = 0;
    navigator->push(QStringLiteral("/a"), [&] { ++completedA; });
    QPointer<QWidget> c = navigator->pushReplacement(QStringLiteral("/c"), [&] { ++completedC; });
    EXPECT_EQ(completedA, 1);
    EXPECT_EQ(completedC, 0);
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(navigator->currentWidget(), c);

    navigator->pop();
    EXPECT_EQ(completedC, 1);
    EXPECT_EQ(completedA, 1);

    // Over the home page alone it pushes.
    navigator->pushReplacement(QStringLiteral("/b"));
    // With home alone there is nothing to replace, so the depth goes from 1 to 2.
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(navigator->topRouteName(), QStringLiteral("/b"));
}

TEST_F(NavigatorTest, UnknownRouteChangesNothing) {
    EXPECT_EQ(navigator->push(QStringLiteral("/nowhere")), nullptr);
    EXPECT_EQ(navigator->depth(), 1);
    // An unknown route returns nullptr, leaves the stack as it was, and logs exactly one record.
    EXPECT_EQ(test::recordsContaining(QStringLiteral("Unknown route: /nowhere")).size(), 1u);
}
