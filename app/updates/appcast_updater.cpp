/*
 * Runs the client's update cycle against an appcast feed. A timer or the user starts
 * checkForUpdates, which fetches the feed through fetchOffer and then offers the newest version or
 * reports the outcome. Every window goes through present, which keeps one window at a time in
 * m_window and holds it back while an alert is on screen. Install makes a private folder, streams
 * the package to it within its declared length, has it checked in the background and only then
 * opens it; a failure deletes the folder. QPointer checks after each await stop the work once the
 * updater is gone.
 */
#include "updates/appcast_updater.h"

#include "network/api_client.h"
#include "network/proxy_manager.h"
#include "network/tls_session_cache.h"
#include "network/tls_trust.h"
#include "updates/package_check.h"
#include "updates/package_opener.h"
#include "updates/update_settings.h"
#include "updates/update_windows.h"
#include "utils/async.h"
#include "utils/client_version.h"
#include "utils/directory_helper.h"
#include "utils/file_io.h"
#include "utils/logging/log.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace vestrel {

namespace {

// How often a held-back window checks again whether the alert has gone.
constexpr std::chrono::milliseconds kAlertPoll{500};
// Given to setTransferTimeout: a transfer that receives no data for 60 seconds is aborted.
constexpr std::chrono::milliseconds kTransferTimeout{60'000};
// What the network thread may read ahead of the file a package is written to.
constexpr qint64 kDownloadBufferBytes = 256 * 1024;
const QString kProduct = QStringLiteral("Desktop Notification");

// Owns the package reply. It disconnects first so that the abort, which still finishes the reply,
// runs none of download's handlers. The event loop deletes the reply later.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
};

// The last segment of the package's address, reduced to harmless characters.
QString packageFileName(const QUrl& url) {
    // Example: "Vestrel Setup 2.3.exe" becomes "Vestrel_Setup_2.3.exe". Leading dots are stripped,
    // so "..x" becomes "x". A name left empty becomes "update-package", and any name is cut to 120
    // characters.
    QString name = url.fileName();
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._+-]"));
    name.replace(unsafe, QStringLiteral("_"));
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("update-package");
    return name.left(120);
}

void removeDownload(const QString& folder) {
    // An empty path is skipped: a QDir made from an empty path refers to the current directory.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

} // namespace

AppcastUpdater::Environment AppcastUpdater::defaultEnvironment() {
    Environment env;
    env.currentVersion = QString::fromLatin1(kClientVersion);
    env.publicKeyPem = [] {
        return update_settings::publicKeyPem();
    };
    env.open = openDownloadedPackage;
    // With no alert source by default, every window is shown at once.
    env.alertShowing = [] {
        return false;
    };
    env.downloadRoot = QDir::tempPath();
    env.skippedVersionFile =
        DirectoryHelper::filePath(QStringLiteral("update_skipped_version.txt"));
    return env;
}

AppcastUpdater::AppcastUpdater(Environment environment, QObject* parent)
    : UpdateFramework(parent)
    , m_env(std::move(environment)) {
    // No caller awaits a scheduled check, so its exceptions are caught and logged inside the
    // spawned task.
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        spawn([](AppcastUpdater* self) -> QCoro::Task<> {
            try {
                co_await self->checkForUpdates(true);
            } catch (const std::exception& e) {
                Log::w(QStringLiteral("Scheduled update check failed"),
                       QString::fromUtf8(e.what()));
            }
        }(this));
    });
    m_alertPoll.setInterval(kAlertPoll);
    connect(&m_alertPoll, &QTimer::timeout, this, &AppcastUpdater::showWaitingWindow);
}

AppcastUpdater::~AppcastUpdater() {
    // The windows are made without a parent, so the updater deletes the last one itself. The
    // QPointer skips a window that has already been destroyed.
    if (m_window)
        delete m_window.data();
}

void AppcastUpdater::setFeedUrl(const QString& url) {
    m_feedUrl = url;
}

void AppcastUpdater::setScheduledCheckInterval(int seconds) {
    // Zero or a negative value turns scheduled checks off, and scheduledCheckInterval then reports
    // 0.
    if (seconds <= 0) {
        m_schedule.stop();
        return;
    }
    m_schedule.start(std::chrono::seconds(seconds));
}

int AppcastUpdater::scheduledCheckInterval() const {
    // QTimer keeps milliseconds: a 3600-second interval is stored as 3600000 and reported back as
    // 3600.
    return m_schedule.isActive() ? m_schedule.interval() / 1000 : 0;
}

QString AppcastUpdater::skippedVersion() const {
    try {
        if (!file_io::exists(m_env.skippedVersionFile))
            return {};
        // Trimming removes the newline that skip writes, and the result is capped at 64
        // characters. Any read error counts as no version skipped.
        return file_io::readText(m_env.skippedVersionFile).trimmed().left(64);
    } catch (const std::exception&) {
        return {};
    }
}

void AppcastUpdater::skip(const QString& version) {
    try {
        // Replaces the whole file, so only the last skipped version is remembered, and only the
        // owner can read it.
        file_io::replaceText(m_env.skippedVersionFile, version + QLatin1Char('\n'),
                             FileAccess::OwnerOnly);
    } catch (const std::exception& e) {
        Log::w(QStringLiteral("The skipped update version was not kept"),
               QString::fromUtf8(e.what()));
    }
}

QCoro::Task<std::optional<AppcastItem>> AppcastUpdater::fetchOffer(bool honourSkip) {
    if (m_feedUrl.isEmpty())
        throw std::runtime_error("No update server is set for this build");
    const QPointer<AppcastUpdater> self(this);
    // Copied before the await: m_feedUrl can change meanwhile, and relative package addresses must
    // resolve against the address that was actually fetched.
    const QString url = m_feedUrl;
    const HttpOutcome outcome = co_await ApiClient::instance().getFeed(url);
    // The updater may have been destroyed while the request ran; after that, none of its members
    // is touched.
    if (!self)
        throw std::runtime_error("The update check ended early");
    if (!outcome.response)
        throw std::runtime_error("The update server could not be reached: " +
                                 outcome.transportError.toStdString());
    if (!outcome.response->isSuccess())
        throw std::runtime_error("The update server answered " +
                                 std::to_string(outcome.response->statusCode) + " " +
                                 outcome.response->statusMessage.toStdString());
    // An AppcastError from an oversized or malformed feed propagates to checkForUpdates just like
    // the errors above.
    const std::vector<AppcastItem> items = parseAppcast(outcome.response->raw, QUrl(url));
    // checkForUpdates passes inBackground here, so a check the user starts still offers a skipped
    // version.
    co_return newestOffer(items, m_env.currentVersion, honourSkip ? skippedVersion() : QString());
}

QCoro::Task<> AppcastUpdater::checkForUpdates(bool inBackground) {
    // A scheduled check does not run beside another check.
    if (inBackground && m_checking)
        co_return;
    const QPointer<AppcastUpdater> self(this);
    m_checking = true;
    QPointer<QWidget> progress;
    if (!inBackground) {
        // This progress window is replaced by whatever window present receives next.
        progress = new UpdateProgressWindow();
        present(progress);
    }
    std::optional<AppcastItem> offered;
    try {
        offered = co_await fetchOffer(inBackground);
    } catch (const std::exception& e) {
        // Only a check the user started shows the error. The exception is rethrown either way, so
        // a scheduled caller logs it.
        if (self) {
            m_checking = false;
            if (!inBackground)
                present(new UpdateMessageWindow(
                    QStringLiteral("Update Error!"),
                    QStringLiteral("An error occurred while checking for updates. %1.")
                        .arg(QString::fromUtf8(e.what()))));
        }
        throw;
    }
    if (!self)
        co_return;
    m_checking = false;
    if (offered) {
        // An offer is shown after a background check as well.
        offer(*offered);
    } else if (!inBackground) {
        present(new UpdateMessageWindow(
            QStringLiteral("You're up to date!"),
            QStringLiteral("%1 %2 is currently the newest version available.")
                .arg(kProduct, m_env.currentVersion)));
    }
}

void AppcastUpdater::offer(const AppcastItem& item) {
    auto* window =
        new UpdateOfferWindow(item.displayVersion, m_env.currentVersion, item.releaseNotes);
    // The handlers reach the window through this guard only while the window still exists.
    const QPointer<UpdateOfferWindow> guard(window);
    connect(window, &UpdateOfferWindow::installClicked, this, [this, item, guard] {
        if (guard)
            guard->showDownloading();
        // The completion does nothing because install reports its own outcome through the window
        // or installFinished. item is captured by value, so it outlives the offer.
        spawn(this, install(item, guard), [](std::optional<QString>) {});
    });
    connect(window, &UpdateOfferWindow::skipClicked, this, [this, item, guard] {
        // Later background checks leave this version out; a check the user starts still offers it.
        skip(item.version);
        if (guard)
            guard->close();
    });
    connect(window, &UpdateOfferWindow::laterClicked, window, &QWidget::close);
    present(window);
}

void AppcastUpdater::present(QWidget* window) {
    // A replaced window that was never shown is deleted outright, while one already on screen is
    // closed.
    if (m_window && m_window != window) {
        if (m_waiting)
            delete m_window.data();
        else
            m_window->close();
    }
    m_window = window;
    // Each new window starts out waiting, and showWaitingWindow shows it now unless an alert is
    // up.
    m_waiting = true;
    showWaitingWindow();
}

void AppcastUpdater::showWaitingWindow() {
    // The poll timer can fire after the window is gone; in that case the waiting state is cleared
    // and polling stops.
    if (!m_waiting || !m_window) {
        m_waiting = false;
        m_alertPoll.stop();
        return;
    }
    // An alert on screen keeps the floor; the window follows once it has gone.
    if (m_env.alertShowing && m_env.alertShowing()) {
        if (!m_alertPoll.isActive())
            m_alertPoll.start();
        return;
    }
    m_alertPoll.stop();
    m_waiting = false;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QCoro::Task<QString> AppcastUpdater::download(const AppcastItem& item, const QString& path,
                                              QPointer<UpdateOfferWindow> window) {
    const QUrl url = item.packageUrl;
    const QString scheme = url.scheme().toLower();
    // The feed can name any scheme, for example file: or ftp:, and only web transfers are allowed.
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        co_return QStringLiteral("The update's download address is not a web address.");
    // The check refuses a package of no stated length, so none is fetched.
    if (item.packageLength < 0)
        co_return QStringLiteral("The update does not say how large its download is.");
    if (item.packageLength > kMaxPackageBytes)
        co_return QStringLiteral("The update is larger than this program accepts.");

    // The same proxy step and TLS set-up as every other request of the client.
    co_await ProxyManager::instance().getProxyList();
    QNetworkAccessManager& manager = ApiClient::instance().manager();
    manager.setProxy(ProxyManager::networkProxyForRule(ProxyManager::instance().proxyRule()));
    boundTlsSessionCaches();
    installPendingTrustAnchor();

    auto file = std::make_shared<QFile>(path);
    // NewOnly fails if the file already exists, so nothing in the folder is overwritten.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        co_return QStringLiteral("The download could not be saved: %1.").arg(file->errorString());
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QNetworkRequest request(url);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(kTransferTimeout.count()));
    // The stated length and the signature are of the package's own bytes: a
    // compressed transfer would be unpacked in memory beyond what is counted.
    request.setRawHeader("Accept-Encoding", "identity");
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(manager.get(request));
    QNetworkReply* raw = reply.get();
    // The network thread reads no further ahead than this: the package goes
    // to the file as it comes, and a server sending faster than the disk
    // takes it waits instead of filling memory.
    raw->setReadBufferSize(kDownloadBufferBytes);

    // More than the update declared is never written: the transfer ends as
    // soon as the server announces or sends more.
    const qint64 limit = item.packageLength;
    // These values are shared by the handlers and this coroutine, and they stay alive as long as
    // any handler holds them.
    auto written = std::make_shared<qint64>(0);
    auto tooLong = std::make_shared<bool>(false);
    auto writeFailed = std::make_shared<bool>(false);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, limit, tooLong] {
        const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
        // A Content-Length above the declared length aborts the transfer before any body is read.
        // Without that header, the check in readyRead enforces the limit.
        if (declared.isValid() && declared.toLongLong() > limit) {
            *tooLong = true;
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw,
                     [raw, file, limit, written, tooLong, writeFailed] {
                         while (!*tooLong && !*writeFailed && raw->bytesAvailable() > 0) {
                             const QByteArray chunk = raw->read(kDownloadBufferBytes);
                             // Example: with a limit of 1000 and 900 bytes written, a 200-byte
                             // chunk is refused whole and none of it is written, so the file never
                             // exceeds the limit.
                             if (*written + chunk.size() > limit) {
                                 *tooLong = true;
                                 raw->abort();
                             } else if (file->write(chunk) != chunk.size()) {
                                 *writeFailed = true;
                                 raw->abort();
                             } else {
                                 *written += chunk.size();
                             }
                         }
                     });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [window, declared = item.packageLength](qint64 received, qint64 total) {
                         // Without a Content-Length, total is -1, so the feed's stated length sets
                         // the progress range.
                         if (window)
                             window->setDownloadProgress(received, total > 0 ? total : declared);
                     });
    // Resumes when the reply finishes, including after an abort from the handlers.
    co_await raw;
    file->close();
    // These flags are checked first because an abort also sets a reply error, whose text would
    // hide the real reason.
    if (*tooLong)
        co_return QStringLiteral("The download is longer than the %1 bytes the update said.")
            .arg(item.packageLength);
    if (*writeFailed)
        co_return QStringLiteral("The download could not be saved: %1.").arg(file->errorString());
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (raw->error() != QNetworkReply::NoError || status < 200 || status > 299)
        co_return QStringLiteral("The download failed: %1.").arg(raw->errorString());
    // An empty string means the package was written in full.
    co_return QString();
}

QCoro::Task<std::optional<QString>> AppcastUpdater::install(AppcastItem item,
                                                            QPointer<UpdateOfferWindow> window) {
    const QPointer<AppcastUpdater> self(this);
    QTemporaryDir folder(m_env.downloadRoot + QStringLiteral("/vestrel_update-XXXXXX"));
    // The folder must outlast this function so the opened package stays on disk. Every failure
    // path deletes it through removeDownload.
    folder.setAutoRemove(false);
    std::optional<QString> problem;
    QString path;
    if (!folder.isValid()) {
        problem = QStringLiteral("No folder for the download could be made: %1.")
                      .arg(folder.errorString());
    } else {
        path = folder.filePath(packageFileName(item.packageUrl));
        QString failed = co_await download(item, path, window);
        if (!failed.isEmpty())
            problem = failed;
    }
    // If the updater is gone, its download is removed and none of its members is used.
    if (!self) {
        removeDownload(folder.path());
        co_return QStringLiteral("The update was stopped.");
    }
    if (!problem) {
        // The whole package is checked before anything may open it: read back
        // from its file, in pieces, on a worker thread.
        QCoro::Task<std::optional<QString>> checking =
            checkPackageInBackground([path] { return std::make_unique<QFile>(path); },
                                     item.packageLength, item.signature, m_env.publicKeyPem());
        problem = co_await std::move(checking);
        if (!self) {
            removeDownload(folder.path());
            co_return QStringLiteral("The update was stopped.");
        }
    }
    // The package is opened only after the check has passed.
    if (!problem && !m_env.open(path))
        problem = QStringLiteral("The update was downloaded and checked, but nothing on this "
                                 "computer could open %1.")
                      .arg(QFileInfo(path).fileName());
    if (problem) {
        if (folder.isValid())
            removeDownload(folder.path());
        Log::w(QStringLiteral("Update %1 refused").arg(item.displayVersion), *problem);
        // The offer window gets the message while it still exists; otherwise a new error window
        // goes through present.
        if (window)
            window->showOutcome(*problem + QStringLiteral(" The download was deleted."), true);
        else
            present(
                new UpdateMessageWindow(QStringLiteral("Update Error!"),
                                        *problem + QStringLiteral(" The download was deleted.")));
        emit installFinished(false, *problem);
        co_return problem;
    }
    // On success the folder is kept, and the message gives the package's path.
    if (window)
        window->showOutcome(QStringLiteral("%1 %2 was downloaded, checked and opened: %3")
                                .arg(kProduct, item.displayVersion, path),
                            false);
    emit installFinished(true, QString());
    co_return std::nullopt;
}

} // namespace vestrel
