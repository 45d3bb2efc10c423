#pragma once

#include <QTextBrowser>
#include <QUrl>
#include <QVariant>

class QResizeEvent;

namespace vestrel {

// An alert's HTML description: laid out as tall as its text (the page around
// it scrolls), links shown but inert, no external resource loaded (its
// document is a PackagedResourcesDocument).
class HtmlView : public QTextBrowser {
    Q_OBJECT
public:
    explicit HtmlView(QWidget* parent = nullptr);

    QVariant loadResource(int type, const QUrl& name) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeightToDocument();
};

} // namespace vestrel
