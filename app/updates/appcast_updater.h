#pragma once

#include "updates/appcast.h"
#include "updates/update_framework.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace vestrel {

class UpdateOfferWindow;

// The update framework of the client: reads the update feed (an appcast),
// offers a newer version in its own windows, downloads the package and opens
// it with the desktop's handler only once its length and Ed25519 signature
// have been checked. A package that fails a check is deleted and reported.
class AppcastUpdater : public UpdateFramework {
    Q_OBJECT
public:
    struct Environment {
        QString currentVersion;
        // The PEM text of the public key packages are signed for.
        std::function<QByteArray()> publicKeyPem;
        // Opens a checked package; false when nothing could open it.
        std::function<bool(const QString& path)> open;
        // Whether an alert is on screen: no window of ours is shown meanwhile.
        std::function<bool()> alertShowing;
        // Each download gets a folder of its own, only the user can enter, in here.
        QString downloadRoot;
        // Where the version the user chose to skip is kept.
        QString skippedVersionFile;
    };
    // The running version, the built-in (or configured) key, the desktop's
    // handler, the temporary folder and a file beside server.txt.
    static Environment defaultEnvironment();

    explicit AppcastUpdater(Environment environment = defaultEnvironment(),
                            QObject* parent = nullptr);
    ~AppcastUpdater() override;

    void setFeedUrl(const QString& url) override;
    QCoro::Task<> checkForUpdates(bool inBackground) override;
    void setScheduledCheckInterval(int seconds) override;

    int scheduledCheckInterval() const;
    // The window on screen or waiting for an alert to end; null when none.
    QWidget* currentWindow() const { return m_window; }
    bool windowWaiting() const { return m_waiting; }
    QString skippedVersion() const;

    // Downloads, checks and opens the package of `item`. Gives the problem in
    // plain words, or nothing when the package was opened. Reports progress
    // and the outcome to `window` while it exists.
    QCoro::Task<std::optional<QString>> install(AppcastItem item,
                                                QPointer<UpdateOfferWindow> window = {});

signals:
    // An install ended: opened, or refused with its reason.
    void installFinished(bool opened, const QString& problem);

private:
    QCoro::Task<std::optional<AppcastItem>> fetchOffer(bool honourSkip);
    QCoro::Task<QString> download(const AppcastItem& item, const QString& path,
                                  QPointer<UpdateOfferWindow> window);
    void offer(const AppcastItem& item);
    void skip(const QString& version);
    // Shows `window` in place of the current one, once no alert is on screen.
    void present(QWidget* window);
    void showWaitingWindow();

    Environment m_env;
    QString m_feedUrl;
    QTimer m_schedule;
    QTimer m_alertPoll;
    QPointer<QWidget> m_window;
    bool m_waiting = false;
    bool m_checking = false;
};

} // namespace vestrel
