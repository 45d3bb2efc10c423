// Checks one update package the way the Windows client does before opening
// it, so the Wine scenarios can see the Windows signature check at work:
//   package_check_probe PACKAGE SIGNATURE_BASE64 PUBLIC_KEY_PEM
// Prints "ok" (exit 0) or the reason the client would give (exit 1).
//   package_check_probe --open PACKAGE
// Opens a checked package as the client does (exit 0 when something started).
#include "updates/package_check.h"
#include "updates/package_opener.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>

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
    const QByteArray content = readAll(args[1]);
    const QByteArray signature = QByteArray::fromBase64(readAll(args[2]).trimmed());
    const auto problem =
        vestrel::packageProblem(content, content.size(), signature, readAll(args[3]));
    std::puts(problem ? problem->toUtf8().constData() : "ok");
    return problem ? 1 : 0;
}
