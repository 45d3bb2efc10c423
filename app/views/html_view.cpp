/*
 * A text browser that shows rich text at exactly the height of its laid-out document, with its own
 * scroll bars off and link following disabled. The height is refitted each time the document's
 * size changes and after each resize. Resources are loaded only when PackagedResourcesDocument
 * accepts their URL; any other request returns an empty QVariant.
 */
#include "views/html_view.h"

#include "feeds/description_document.h"

#include <QAbstractTextDocumentLayout>

#include <cmath>

namespace vestrel {

HtmlView::HtmlView(QWidget* parent)
    : QTextBrowser(parent) {
    setDocument(new PackagedResourcesDocument(this));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::ClickFocus);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeightToDocument(); });
}

QVariant HtmlView::loadResource(int type, const QUrl& name) {
    if (!PackagedResourcesDocument::isAllowedResource(name))
        return {};
    return QTextBrowser::loadResource(type, name);
}

void HtmlView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    fitHeightToDocument();
}

void HtmlView::fitHeightToDocument() {
    // The document's height, rounded up, plus the frame on both sides and the top and bottom
    // margins. For example, a 120.3 pixel document with no frame and zero margins gives 121.
    const int height = static_cast<int>(std::ceil(document()->size().height())) + 2 * frameWidth() +
                       contentsMargins().top() + contentsMargins().bottom();
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
}

} // namespace vestrel
