#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace vestrel {

class ConnectivityManager;
class ElidedLabel;

// The text a page edits, shared between the page and the row that shows it.
class TextEditingController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& text() const { return m_text; }
    void setText(const QString& text);

signals:
    void textChanged(const QString& text);

private:
    QString m_text;
};

// A label and its value with edit, confirm and cancel controls. The value is
// shown as selectable text and, while editing, in a text box; an access token
// is masked outside the text box. With the connection parameters read-only the
// row has no controls and cannot be edited.
class EditableRow : public QWidget {
    Q_OBJECT
public:
    // `onConfirm` is started when the user confirms an edit, with the
    // controller already holding the trimmed text.
    EditableRow(const QString& label, TextEditingController& controller,
                std::function<void()> onConfirm, ConnectivityManager& connectivity,
                QWidget* parent = nullptr);

    // Every character becomes "x" except hyphens and the last four characters.
    static QString _maskTextValue(const QString& text);

    bool isEditing = false;
    QString savedValue;
    const bool isMasked;

    // The outcome of a confirmed edit, shown under the row until the next edit
    // (and told to screen readers): the backend is being asked; the value was
    // taken; or it was not, with a short reason (the controller then holds the
    // value in effect again).
    void showChecking();
    void showAccepted();
    void showRefused(const QString& reason);
    bool isChecking() const { return m_checking; }

    void _toggleEditable();
    // The controls' actions.
    void edit();
    void confirm();
    void cancel();

    // The widgets, for inspection.
    ElidedLabel* valueLabel() const { return m_value; }
    // The line under the row that shows the outcome of a change.
    QLabel* noteLabel() const { return m_note; }
    QLineEdit* editor() const { return m_editor; }
    QToolButton* editButton() const { return m_editButton; }
    QToolButton* confirmButton() const { return m_confirmButton; }
    QToolButton* cancelButton() const { return m_cancelButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Brings the widgets in line with the state, the controller and the
    // read-only flag.
    void build();
    void setNote(const QString& text, const QString& color);

    TextEditingController& m_controller;
    std::function<void()> m_onConfirm;
    ConnectivityManager& m_connectivity;
    ElidedLabel* m_value = nullptr;
    QLineEdit* m_editor = nullptr;
    QToolButton* m_editButton = nullptr;
    QToolButton* m_confirmButton = nullptr;
    QToolButton* m_cancelButton = nullptr;
    QLabel* m_note = nullptr;
    bool m_checking = false;
};

} // namespace vestrel
