// An alert's description: bytes -> the safe subset of HTML -> the rich-text
// document the pop-up lays out (the pop-up's own, which loads no resource but
// the program's packaged ones; this program packages none, so nothing is
// fetched or read).

#include "feeds/description_document.h"
#include "feeds/html_subset.h"

#include <QGuiApplication>

#include <cstdlib>

using namespace vestrel;

// The font database Qt keeps for the process holds fontconfig patterns for
// every family a description named until the end; the leak check at exit
// reports them, though nothing of ours is lost.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString subset = safeHtmlSubset(QByteArrayView(data, qsizetype(size)));

    PackagedResourcesDocument document;
    document.setHtml(subset);
    // Laid out at a pop-up's width, as the view sizes itself to the text.
    document.setTextWidth(400);
    (void)document.size();
    return 0;
}
