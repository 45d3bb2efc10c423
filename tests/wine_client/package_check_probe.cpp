// Checks one update package the way the Windows client does before opening
// it (read back from its file on a worker thread), so the Wine scenarios can
// see the Windows signature check at work:
//   package_check_probe PACKAGE SIGNATURE_BASE64 PUBLIC_KEY_PEM
// Prints "ok" (exit 0) or the reason the client would give (exit 1).
//   package_check_probe --open PACKAGE
// Opens a checked package as the client does (exit 0 when something started).
#include "updates/package_check.h"
#include "updates/package_opener.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--open"))
        return vestrel::openDownloadedPackage(args[2]) ? 0 : 1;
    if (args.size() != 4) {
        std::fputs("usage: package_check_probe PACKAGE SIGNATURE_BASE64 PUBLIC_KEY_PEM\n"
                   "       package_check_probe --open PACKAGE\n",
                   stderr);
        return 2;
    }
    const QString package = args[1];
    const QByteArray signature = QByteArray::fromBase64(readAll(args[2]).trimmed());
    QCoro::Task<std::optional<QString>> checking =
        vestrel::checkPackageInBackground([package] { return std::make_unique<QFile>(package); },
                                          QFileInfo(package).size(), signature, readAll(args[3]));
    const std::optional<QString> problem = QCoro::waitFor(checking);
    std::puts(problem ? problem->toUtf8().constData() : "ok");
    return problem ? 1 : 0;
}
