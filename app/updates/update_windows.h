#pragma once

#include <QString>
#include <QTextBrowser>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vestrel {

// Release notes shown as inert HTML: nothing they refer to is loaded (images,
// style sheets) and a click on a link goes nowhere.
class InertNotesView : public QTextBrowser {
    Q_OBJECT
public:
    explicit InertNotesView(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
    // How many resources the notes asked for (all refused).
    int refusedResources() const { return m_refused; }

private:
    int m_refused = 0;
};

// The small top-level windows of an update check. Each is freed when closed.
class UpdateWindow : public QWidget {
    Q_OBJECT
public:
    explicit UpdateWindow(const QString& title, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// "Checking for updates…" with a busy bar, while the update feed is read.
class UpdateProgressWindow : public UpdateWindow {
    Q_OBJECT
public:
    UpdateProgressWindow();
};

// One message and OK: "up to date", or what went wrong in plain words.
class UpdateMessageWindow : public UpdateWindow {
    Q_OBJECT
public:
    UpdateMessageWindow(const QString& heading, const QString& text);
    QString heading() const;
    QString text() const;
    QPushButton* okButton() const { return m_ok; }

private:
    QLabel* m_heading = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_ok = nullptr;
};

// The offer of a newer version: its version, its release notes and the
// choices Install, Skip This Version and Remind Me Later. Install turns it
// into the download's progress and then its outcome.
class UpdateOfferWindow : public UpdateWindow {
    Q_OBJECT
public:
    UpdateOfferWindow(const QString& offeredVersion, const QString& currentVersion,
                      const QString& releaseNotesHtml);

    QString heading() const;
    QString text() const;
    InertNotesView* notes() const { return m_notes; }
    QPushButton* installButton() const { return m_install; }
    QPushButton* skipButton() const { return m_skip; }
    QPushButton* laterButton() const { return m_later; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* closeButton() const { return m_close; }

    // The download has started: the choices give way to a progress bar.
    void showDownloading();
    // `received` of `total` bytes (total <= 0: not known yet).
    void setDownloadProgress(qint64 received, qint64 total);
    // The download's outcome; the window can then only be closed.
    void showOutcome(const QString& text, bool failed);

signals:
    void installClicked();
    void skipClicked();
    void laterClicked();

private:
    QLabel* m_heading = nullptr;
    QLabel* m_text = nullptr;
    InertNotesView* m_notes = nullptr;
    QPushButton* m_install = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_later = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_close = nullptr;
};

} // namespace vestrel
