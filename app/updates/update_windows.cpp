/*
 * Builds the small update windows. Two helpers make bold headings and plain, selectable text
 * labels. UpdateWindow gives every window delete-on-close and dialog-like Return handling. The
 * progress, message and offer windows each lay out a single column. The offer window changes in
 * place: showDownloading swaps the choices for a busy bar, setDownloadProgress makes that bar
 * measure, and showOutcome leaves only Close. Release notes are shown in InertNotesView, which
 * refuses every resource the HTML asks for.
 */
#include "updates/update_windows.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vestrel {

namespace {

const QString kProduct = QStringLiteral("Desktop Notification");

QLabel* headingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QLabel* textLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Plain text makes error messages and versions that contain markup show literally.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

InertNotesView::InertNotesView(QWidget* parent)
    : QTextBrowser(parent) {
    // With both link options off, a clicked link neither moves the view nor opens anywhere else.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
}

// Every resource the HTML refers to, such as an image or a style sheet, arrives here; it is
// counted and answered with a single zero byte.
QVariant InertNotesView::loadResource(int, const QUrl&) {
    ++m_refused;
    // Not an empty answer: on that, the document would read a local file itself.
    return QByteArray(1, '\0');
}

UpdateWindow::UpdateWindow(const QString& title, QWidget* parent)
    : QWidget(parent, Qt::Dialog) {
    // The window frees itself when closed, so no pointer to it may be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
}

void UpdateWindow::keyPressEvent(QKeyEvent* event) {
    // Return presses the button with the focus, else the default one, as in a
    // dialog: a plain window has no default button of its own.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const auto usable = [](const QPushButton* b) {
            return b && b->isVisible() && b->isEnabled();
        };
        // The focused button is used if it is visible and enabled; otherwise every child button is
        // scanned, and the last usable default one wins.
        QPushButton* target = qobject_cast<QPushButton*>(focusWidget());
        if (!usable(target)) {
            target = nullptr;
            for (QPushButton* button : findChildren<QPushButton*>())
                if (button->isDefault() && usable(button))
                    target = button;
        }
        if (target) {
            target->click();
            return;
        }
    }
    // Other keys, and Return when no button qualifies, get the ordinary QWidget handling.
    QWidget::keyPressEvent(event);
}

UpdateProgressWindow::UpdateProgressWindow()
    : UpdateWindow(QStringLiteral("Software Update")) {
    auto* column = new QVBoxLayout(this);
    column->addWidget(headingLabel(QStringLiteral("Checking for updates…"), this));
    auto* bar = new QProgressBar(this);
    // A range of 0 to 0 makes the bar an endless busy indicator.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    column->addWidget(bar);
    setMinimumWidth(320);
}

UpdateMessageWindow::UpdateMessageWindow(const QString& heading, const QString& text)
    : UpdateWindow(QStringLiteral("Software Update")) {
    auto* column = new QVBoxLayout(this);
    m_heading = headingLabel(heading, this);
    m_text = textLabel(text, this);
    column->addWidget(m_heading);
    column->addWidget(m_text);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    // OK closes the window, which also frees it because of delete-on-close.
    connect(m_ok, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    column->addLayout(buttons);
    setMinimumWidth(360);
}

QString UpdateMessageWindow::heading() const {
    return m_heading->text();
}

QString UpdateMessageWindow::text() const {
    return m_text->text();
}

UpdateOfferWindow::UpdateOfferWindow(const QString& offeredVersion, const QString& currentVersion,
                                     const QString& releaseNotesHtml)
    : UpdateWindow(QStringLiteral("Software Update")) {
    auto* column = new QVBoxLayout(this);
    m_heading =
        headingLabel(QStringLiteral("A new version of %1 is available!").arg(kProduct), this);
    m_text = textLabel(QStringLiteral("%1 %2 is now available—you have %3. Would you like to "
                                      "download it now?")
                           .arg(kProduct, offeredVersion, currentVersion),
                       this);
    column->addWidget(m_heading);
    column->addWidget(m_text);

    column->addWidget(textLabel(QStringLiteral("Release Notes:"), this));
    m_notes = new InertNotesView(this);
    // Any resource the notes refer to goes through InertNotesView::loadResource and is refused
    // there.
    m_notes->setHtml(releaseNotesHtml);
    // Stretch 1 gives the notes all the spare height.
    column->addWidget(m_notes, 1);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->hide();
    column->addWidget(m_progress);

    m_install = new QPushButton(QStringLiteral("Install Update"), this);
    m_install->setDefault(true);
    m_skip = new QPushButton(QStringLiteral("Skip This Version"), this);
    m_later = new QPushButton(QStringLiteral("Remind Me Later"), this);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    // Close stays hidden until showOutcome.
    m_close->hide();
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(m_skip);
    buttons->addStretch(1);
    buttons->addWidget(m_later);
    buttons->addWidget(m_install);
    buttons->addWidget(m_close);
    column->addLayout(buttons);

    connect(m_install, &QPushButton::clicked, this, &UpdateOfferWindow::installClicked);
    connect(m_skip, &QPushButton::clicked, this, &UpdateOfferWindow::skipClicked);
    connect(m_later, &QPushButton::clicked, this, &UpdateOfferWindow::laterClicked);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    resize(520, 400);
}

QString UpdateOfferWindow::heading() const {
    return m_heading->text();
}

QString UpdateOfferWindow::text() const {
    return m_text->text();
}

void UpdateOfferWindow::showDownloading() {
    m_heading->setText(QStringLiteral("Downloading update…"));
    m_install->hide();
    m_skip->hide();
    m_later->hide();
    // The bar goes back to busy until a progress report with a known total arrives.
    m_progress->setRange(0, 0);
    m_progress->show();
}

void UpdateOfferWindow::setDownloadProgress(qint64 received, qint64 total) {
    if (total <= 0) {
        m_progress->setRange(0, 0);
        return;
    }
    // The bar counts in KiB so that packages above 2 GiB fit an int.
    m_progress->setRange(0, static_cast<int>(std::min<qint64>(total / 1024 + 1, INT_MAX)));
    m_progress->setValue(static_cast<int>(std::min<qint64>(received / 1024, INT_MAX)));
}

void UpdateOfferWindow::showOutcome(const QString& text, bool failed) {
    m_heading->setText(failed ? QStringLiteral("The update could not be installed")
                              : QStringLiteral("Update downloaded"));
    m_text->setText(text);
    m_progress->hide();
    m_install->hide();
    m_skip->hide();
    m_later->hide();
    m_close->show();
    // Install is now hidden, so Return reaches Close as the only usable default button.
    m_close->setDefault(true);
}

} // namespace vestrel
