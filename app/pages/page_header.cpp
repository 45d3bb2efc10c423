/*
 * Builds the pieces the tray pages share: a bold page title, the light page palette, and a
 * frameless scroll area that scrolls only vertically.
 */
#include "pages/page_header.h"

#include <QPalette>
#include <QScrollArea>
#include <QWidget>

namespace vestrel {

QLabel* pageHeader(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setObjectName(QStringLiteral("pageHeader"));
    // Plain text keeps a title that contains markup characters from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(25);
    label->setFont(font);
    label->setContentsMargins(0, 8, 0, 12);
    return label;
}

void usePageBackground(QWidget* page) {
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor(0xfa, 0xfa, 0xfa));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    page->setPalette(palette);
}

QScrollArea* verticalScrollArea(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content is stretched to the viewport's width, so with the horizontal bar off nothing
    // scrolls sideways unless the content's minimum width is larger.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(content);
    return scroll;
}

} // namespace vestrel
