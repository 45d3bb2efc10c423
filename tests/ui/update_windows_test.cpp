// The update windows: release notes shown inert, the offer's choices and the
// download's outcome, windows freed when closed, and no window while an alert
// is on screen.
#include "test_env.h"
#include "wait.h"

#include "updates/appcast_updater.h"
#include "updates/update_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

using namespace vestrel;
using namespace std::chrono_literals;
using namespace vestrel::test;

namespace {

// Runs the pending deleteLater requests of every object without starting an event loop, so
// QPointer guards become null at once.
void processDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(UpdateWindows, ReleaseNotesLoadNothingAndLinksGoNowhere) {
    // A picture on this computer that the notes name: a plain text view would show it.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.png"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The picture must exist on disk, so that loading it would have succeeded had the view allowed
    // it.
    ASSERT_TRUE(image.save(picture));
    const QString pictureUrl = QUrl::fromLocalFile(picture).toString();
    UpdateOfferWindow window(
        QStringLiteral("2.4.0"), QStringLiteral("2.3.1"),
        QStringLiteral("<p>New <img src=\"%1\"> <a href=\"%1\">more</a></p>").arg(pictureUrl));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    InertNotesView* notes = window.notes();
    notes->viewport()->grab(); // lays the notes out and paints them
    // Painting asked for at least one resource and was refused.
    EXPECT_GE(notes->refusedResources(), 1);
    const QVariant shown =
        notes->document()->resource(QTextDocument::ImageResource, QUrl(pictureUrl));
    // The document holds no usable image for the picture's URL, whether it is read as bytes or as
    // a QImage.
    EXPECT_TRUE(QImage::fromData(shown.toByteArray()).isNull());
    EXPECT_TRUE(shown.value<QImage>().isNull());
    // A link does not lead anywhere, not even to the local file.
    EXPECT_FALSE(notes->openLinks());
    EXPECT_FALSE(notes->openExternalLinks());
    EXPECT_TRUE(notes->toPlainText().contains(QStringLiteral("New")));
    EXPECT_TRUE(window.text().contains(QStringLiteral("2.4.0")));
    EXPECT_TRUE(window.text().contains(QStringLiteral("you have 2.3.1")));
}

TEST(UpdateWindows, OfferChoicesThenDownloadProgressThenOutcome) {
    auto* window = new UpdateOfferWindow(QStringLiteral("2.4.0"), QStringLiteral("2.3.1"),
                                         QStringLiteral("<p>notes</p>"));
    // QPointer becomes null when the window is deleted, which is how "freed when closed" is
    // checked.
    QPointer<UpdateOfferWindow> guard(window);
    window->show();
    QSignalSpy install(window, &UpdateOfferWindow::installClicked);
    QSignalSpy skip(window, &UpdateOfferWindow::skipClicked);
    QSignalSpy later(window, &UpdateOfferWindow::laterClicked);
    // Each choice emits its own signal exactly once, and the window stays open through all three.
    window->installButton()->click();
    window->skipButton()->click();
    window->laterButton()->click();
    EXPECT_EQ(install.size(), 1);
    EXPECT_EQ(skip.size(), 1);
    EXPECT_EQ(later.size(), 1);

    window->showDownloading();
    EXPECT_TRUE(window->progressBar()->isVisible());
    EXPECT_FALSE(window->installButton()->isVisible());
    window->setDownloadProgress(32 * 1024, 64 * 1024);
    EXPECT_EQ(window->progressBar()->value() * 2, window->progressBar()->maximum() - 1);
    // Sizes beyond what an int counts in bytes.
    window->setDownloadProgress(qint64(3) << 30, qint64(4) << 30);
    EXPECT_GT(window->progressBar()->value(), 0);
    EXPECT_LT(window->progressBar()->value(), window->progressBar()->maximum());

    // The true argument gives the failure heading, and the Close button replaces the progress bar.
    window->showOutcome(QStringLiteral("The download's signature does not match."), true);
    EXPECT_FALSE(window->progressBar()->isVisible());
    EXPECT_TRUE(window->closeButton()->isVisible());
    EXPECT_EQ(window->heading(), QStringLiteral("The update could not be installed"));

    window->closeButton()->click();
    // Close asks for a deferred deletion, which this flush carries out.
    processDeferredDeletes();
    EXPECT_TRUE(guard.isNull()); // freed when closed
}

// Return presses the highlighted Install Update, or the button that has the
// keyboard focus, as in any dialog.
TEST(UpdateWindows, ReturnPressesTheDefaultOrTheFocusedButton) {
    auto* window = new UpdateOfferWindow(QStringLiteral("2.4.0"), QStringLiteral("2.3.1"),
                                         QStringLiteral("<p>notes</p>"));
    QPointer<UpdateOfferWindow> guard(window);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QSignalSpy install(window, &UpdateOfferWindow::installClicked);
    QSignalSpy later(window, &UpdateOfferWindow::laterClicked);
    // Install Update is the default button, which is what Return presses when the focus is not on
    // a button.
    ASSERT_TRUE(window->installButton()->isDefault());

    // The notes view has the focus and is not a button, so Return goes to the default button.
    window->notes()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(install.size(), 1);
    window->laterButton()->setFocus();
    // With the Later button focused, Enter presses it and not the default.
    QTest::keyClick(window->laterButton(), Qt::Key_Enter);
    EXPECT_EQ(later.size(), 1);
    EXPECT_EQ(install.size(), 1);

    window->close();
    processDeferredDeletes();
    EXPECT_TRUE(guard.isNull());
}

TEST(UpdateWindows, NoWindowWhileAnAlertIsOnScreen) {
    DataDir data;
    QTemporaryDir downloads;
    // Captured by reference so the test can clear it later while the updater keeps asking.
    bool alertShowing = true;
    AppcastUpdater::Environment env = AppcastUpdater::defaultEnvironment();
    env.alertShowing = [&alertShowing] {
        return alertShowing;
    };
    env.downloadRoot = downloads.path();
    AppcastUpdater updater(env);
    // Nothing listens there: the foreground check ends in its error window.
    updater.setFeedUrl(QStringLiteral("http://127.0.0.1:9/app_update/appcast.xml"));
    // The failed check throws but still leaves its error window behind, held back.
    EXPECT_THROW(run(updater.checkForUpdates(false)), std::exception);

    QPointer<QWidget> window = updater.currentWindow();
    auto* message = qobject_cast<UpdateMessageWindow*>(window.data());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->heading(), QStringLiteral("Update Error!"));
    EXPECT_TRUE(message->text().contains(QStringLiteral("could not be reached")));
    EXPECT_TRUE(updater.windowWaiting());
    // The window exists but stays hidden while the alert flag is true.
    EXPECT_FALSE(window->isVisible());

    alertShowing = false;
    // Once the flag is cleared the held window is shown within 5 s, and nothing is waiting any
    // more.
    EXPECT_TRUE(waitUntil([&] { return window && window->isVisible(); }, 5s));
    EXPECT_FALSE(updater.windowWaiting());

    // OK frees the window, and the updater no longer reports a current window.
    message->okButton()->click();
    processDeferredDeletes();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(updater.currentWindow(), nullptr);
}
