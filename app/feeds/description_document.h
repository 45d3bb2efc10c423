#pragma once

#include <QString>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

namespace vestrel {

// A rich-text document that loads nothing from outside the program: only
// packaged (qrc) resources are ever read, so an alert's HTML cannot make the
// client contact another host or read a local file. Any other image is
// replaced by a transparent pixel.
class PackagedResourcesDocument : public QTextDocument {
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;

    static bool isAllowedResource(const QUrl& url);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// An alert description as plain text, as a screen reader reads it: the safe
// subset of its HTML without markup or embedded objects.
QString descriptionPlainText(const QString& description);

} // namespace vestrel
