// The white-on-blue buttons of the pages and the alert view.
#include "components/button_component.h"

#include "contrast.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QTest>

using namespace vestrel;

// The label reads at 4.5:1 or more, and keyboard focus shows as a ring that
// stands out from the page (3:1) without changing the button's size.
TEST(ButtonComponent, ReadableWithAVisibleFocusRing) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* button = new ButtonComponent(QStringLiteral("Close"), {}, &window);
    auto* other = new ButtonComponent(QStringLiteral("OK"), {}, &window);
    layout->addWidget(button);
    layout->addWidget(other);
    window.setStyleSheet(QStringLiteral("background: white;"));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();

    const QImage plain = button->grab().toImage();
    const int middle = plain.height() / 2;
    const QColor background = plain.pixelColor(6, middle);
    EXPECT_GE(test::contrastRatio(background, Qt::white), 4.5) << background.name().toStdString();
    const QSize size = button->size();

    button->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = button->grab().toImage();
    const QColor ring = focused.pixelColor(1, middle);
    EXPECT_NE(ring, plain.pixelColor(1, middle)) << "no focus ring";
    EXPECT_GE(test::contrastRatio(ring, Qt::white), 3.0) << ring.name().toStdString();
    EXPECT_EQ(button->size(), size);
}
