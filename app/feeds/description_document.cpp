#include "feeds/description_document.h"

#include "feeds/html_subset.h"

#include <QFile>
#include <QImage>

namespace vestrel {

bool PackagedResourcesDocument::isAllowedResource(const QUrl& url) {
    return url.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0;
}

QVariant PackagedResourcesDocument::loadResource(int type, const QUrl& name) {
    // The base class would also read local files and ask the widget; neither
    // is wanted for text that comes from a feed.
    if (!isAllowedResource(name)) {
        // An image must still get an answer: without one the layout reads the
        // file itself. A transparent pixel takes the image's place.
        if (type == QTextDocument::ImageResource) {
            QImage blank(1, 1, QImage::Format_ARGB32);
            blank.fill(Qt::transparent);
            return blank;
        }
        return {};
    }
    QFile file(QLatin1Char(':') + name.path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString descriptionPlainText(const QString& description) {
    PackagedResourcesDocument document;
    document.setHtml(safeHtmlSubset(description));
    QString text = document.toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);
    return text.trimmed();
}

} // namespace vestrel
