/*
 * Provides the row that shows and edits one text value, the controller that holds that value, and
 * the drawn icons of the row's buttons. The controller is the single source of the text. The row
 * writes each keystroke into it and rebuilds whenever it or the ConnectivityManager signals a
 * change. build() derives every widget's visibility from isEditing, m_checking and the read-only
 * flag, so edit, confirm, cancel and the show* calls only change state and then call build(). A
 * confirmed edit goes to onConfirm, and the outcome comes back through showChecking, showAccepted
 * or showRefused.
 */
#include "components/editable_row.h"

#include "components/elided_label.h"
#include "managers/connectivity_manager.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace vestrel {

namespace {

constexpr int kLabelWidth = 120;
constexpr int kIconSize = 16;

enum class Glyph { Pencil, Check, Cross };

// The controls' icons, drawn rather than taken from a font or theme so that
// they look the same on every desktop.
QIcon glyphIcon(Glyph glyph, const QColor& color) {
    QIcon icon;
    // Each glyph is drawn at 1x and 2x, so a 2x screen gets a 32×32 pixel bitmap of the same
    // 16-point drawing.
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(kIconSize, kIconSize) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        switch (glyph) {
        // The pencil is a closed five-point path, filled and outlined with a 1-pixel pen. Check
        // and cross are strokes of the 2-pixel pen.
        case Glyph::Pencil: {
            QPainterPath body;
            body.moveTo(3, 13);
            body.lineTo(4, 10);
            body.lineTo(11, 3);
            body.lineTo(13, 5);
            body.lineTo(6, 12);
            body.closeSubpath();
            p.setBrush(color);
            p.setPen(QPen(color, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(body);
            break;
        }
        case Glyph::Check:
            p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4.5)}));
            break;
        case Glyph::Cross:
            p.drawLine(QPointF(4, 4), QPointF(12, 12));
            p.drawLine(QPointF(12, 4), QPointF(4, 12));
            break;
        }
        // The painter must release the pixmap before it is copied into the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// One icon per glyph for the whole program: the style caches the pixmaps it
// draws from an icon under that icon's identity, so icons made afresh for each
// row would add entries to that cache every time a page is opened.
const QIcon& sharedIcon(Glyph glyph) {
    static const QIcon pencil = glyphIcon(Glyph::Pencil, QColor(0xff, 0x98, 0x00));
    static const QIcon check = glyphIcon(Glyph::Check, QColor(0x43, 0xa0, 0x47));
    static const QIcon cross = glyphIcon(Glyph::Cross, QColor(0xe5, 0x39, 0x35));
    switch (glyph) {
    case Glyph::Pencil:
        return pencil;
    case Glyph::Check:
        return check;
    case Glyph::Cross:
        // Cross leaves the switch, so every path still reaches a return.
        break;
    }
    return cross;
}

QToolButton* controlButton(Glyph glyph, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(sharedIcon(glyph));
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

void TextEditingController::setText(const QString& text) {
    // An unchanged text emits nothing, so setting the same value does not rebuild the row again.
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged(m_text);
}

// Masking is fixed at construction: any label containing "Access Token" is masked.
EditableRow::EditableRow(const QString& label, TextEditingController& controller,
                         std::function<void()> onConfirm, ConnectivityManager& connectivity,
                         QWidget* parent)
    : QWidget(parent)
    , isMasked(label.contains(QStringLiteral("Access Token")))
    , m_controller(controller)
    , m_onConfirm(std::move(onConfirm))
    , m_connectivity(connectivity) {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(2);
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rows->addLayout(layout);

    auto* name = new QLabel(label + QLatin1Char(':'), this);
    name->setTextFormat(Qt::PlainText);
    name->setFixedWidth(kLabelWidth);
    layout->addWidget(name);

    m_value = new ElidedLabel(this);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_value, 1);

    m_editor = new QLineEdit(this);
    m_editor->setAccessibleName(label);
    m_editor->installEventFilter(this);
    layout->addWidget(m_editor, 1);
    // Ties the label to the text box, which is the widget a label mnemonic focuses.
    name->setBuddy(m_editor);

    layout->addSpacing(12);
    m_editButton = controlButton(Glyph::Pencil, QStringLiteral("Edit ") + label, this);
    m_confirmButton = controlButton(Glyph::Check, QStringLiteral("Confirm ") + label, this);
    m_cancelButton = controlButton(Glyph::Cross, QStringLiteral("Cancel ") + label, this);
    layout->addWidget(m_editButton);
    layout->addWidget(m_confirmButton);
    layout->addSpacing(4);
    layout->addWidget(m_cancelButton);

    // The outcome of a change, under the value.
    m_note = new QLabel(this);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    // A left margin equal to the label's width lines the note up under the value.
    m_note->setContentsMargins(kLabelWidth, 0, 0, 0);
    m_note->setAccessibleName(label);
    m_note->hide();
    rows->addWidget(m_note);

    connect(m_editButton, &QToolButton::clicked, this, &EditableRow::edit);
    connect(m_confirmButton, &QToolButton::clicked, this, &EditableRow::confirm);
    connect(m_cancelButton, &QToolButton::clicked, this, &EditableRow::cancel);
    // textEdited fires only for user input. The controller's change then rebuilds the row, but
    // build() sees the box already holds that text and leaves it, so the cursor does not move.
    connect(m_editor, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_controller.setText(text); });
    // Enter only tidies the text; confirming is the confirm button's job.
    connect(m_editor, &QLineEdit::returnPressed, this,
            [this] { m_controller.setText(m_controller.text().trimmed()); });
    connect(&m_controller, &TextEditingController::textChanged, this, [this] { build(); });
    connect(&m_connectivity, &ChangeNotifier::changed, this, [this] { build(); });
    // The first build starts the row closed: value shown, text box and confirm and cancel hidden.
    build();
}

QString EditableRow::_maskTextValue(const QString& text) {
    QString masked;
    masked.reserve(text.size());
    // For texts shorter than four characters clearFrom is negative and nothing is masked. For
    // "abcd-efgh12" (11 characters) clearFrom is 7, giving "xxxx-xxgh12".
    const qsizetype clearFrom = text.size() - 4;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('-') || i >= clearFrom)
            masked.append(c);
        else
            masked.append(QLatin1Char('x'));
    }
    return masked;
}

void EditableRow::setNote(const QString& text, const QString& color) {
    m_note->setText(text);
    // An empty colour clears the style sheet and does not leave the last colour in place.
    m_note->setStyleSheet(color.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(color));
    m_note->setVisible(!text.isEmpty());
    // Screen readers hear the outcome as the row's description changes.
    m_value->setAccessibleDescription(text);
    m_note->setAccessibleDescription(text);
    // Announced only when there is something to say and an accessibility client is listening. The
    // Alert makes a screen reader speak the note at once.
    if (!text.isEmpty() && QAccessible::isActive()) {
        QAccessibleEvent changed(m_note, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
        QAccessibleEvent alert(m_note, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

// m_checking makes edit() refuse, and build() disables the edit button until showAccepted or
// showRefused.
void EditableRow::showChecking() {
    m_checking = true;
    setNote(QStringLiteral("Checking with the server…"), QStringLiteral("#616161"));
    build();
}

void EditableRow::showAccepted() {
    m_checking = false;
    // An empty note hides the line under the row.
    setNote(QString(), QString());
    build();
}

void EditableRow::showRefused(const QString& reason) {
    m_checking = false;
    setNote(reason, QStringLiteral("#c62828"));
    build();
}

void EditableRow::_toggleEditable() {
    isEditing = !isEditing;
    build();
}

void EditableRow::edit() {
    // Nothing opens while read-only or while the backend is still asked about the last change.
    if (m_connectivity.readonly() || m_checking)
        return;
    // A new edit puts the last outcome away.
    setNote(QString(), QString());
    // The toggle's build loads the controller text into the text box. savedValue is then taken
    // from that same text, and cancel() restores it.
    _toggleEditable();
    savedValue = m_controller.text();
    if (isEditing)
        m_editor->setFocus(Qt::OtherFocusReason);
}

void EditableRow::confirm() {
    if (!isEditing)
        return;
    // The text is trimmed before the callback, so onConfirm always sees the stored, trimmed value.
    m_controller.setText(m_controller.text().trimmed());
    if (m_onConfirm)
        m_onConfirm();
    // Editing ends only after the callback, so a callback calling showChecking runs while the row
    // is still open. The build below then closes it.
    isEditing = false;
    build();
    // Confirm and cancel are about to be hidden, so focus moves to the edit button and stays in
    // the row.
    m_editButton->setFocus(Qt::OtherFocusReason);
}

void EditableRow::cancel() {
    if (!isEditing)
        return;
    // Cleared before the restore, so the rebuild from the controller's change closes the box and
    // does not reload it.
    isEditing = false;
    m_controller.setText(savedValue);
    build();
    m_editButton->setFocus(Qt::OtherFocusReason);
}

bool EditableRow::eventFilter(QObject* watched, QEvent* event) {
    // Escape in the text box cancels. Returning true keeps the key from reaching the line edit or
    // its parents.
    if (watched == m_editor && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        cancel();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void EditableRow::build() {
    const bool readonly = m_connectivity.readonly();
    // A read-only row cannot be edited, even when the flag arrives mid-edit.
    if (readonly && isEditing)
        isEditing = false;
    const QString text = m_controller.text();
    if (isEditing) {
        // Setting the same text again would move the cursor while the user types.
        if (m_editor->text() != text)
            m_editor->setText(text);
    } else {
        // The text box keeps nothing while it is hidden, so a token is never
        // held in clear outside an open edit.
        m_editor->clear();
        // The value is trimmed first and masked second, so the last four characters of the trimmed
        // text stay clear.
        const QString shown = text.trimmed();
        m_value->setFullText(isMasked ? _maskTextValue(shown) : shown);
    }
    m_value->setVisible(!isEditing);
    m_editor->setVisible(isEditing);
    // Read-only rows show no controls at all, whatever the edit state.
    m_editButton->setVisible(!readonly && !isEditing);
    // No second change of this row while the backend is asked about one.
    m_editButton->setEnabled(!m_checking);
    m_confirmButton->setVisible(!readonly && isEditing);
    m_cancelButton->setVisible(!readonly && isEditing);
}

} // namespace vestrel
