#include "utils/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace vestrel::file_io {

namespace {

QString describe(const QString& what, const QString& path, const QString& why) {
    return QStringLiteral("%1 %2: %3").arg(what, path, why);
}

[[noreturn]] void fail(const QString& what, const QString& path, const QString& why) {
    throw FileError(describe(what, path, why).toStdString());
}

void restrict(QFileDevice& file, FileAccess access) {
    if (access == FileAccess::OwnerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

bool exists(const QString& path) {
    return QFileInfo(path).isFile();
}

void ensureExists(const QString& path, bool createFolder, FileAccess access) {
    QFileInfo info(path);
    if (info.isFile())
        return;
    if (info.exists())
        fail(QStringLiteral("Not a file:"), path, QStringLiteral("exists as a folder"));
    const QDir folder = info.absoluteDir();
    if (!folder.exists()) {
        if (!createFolder)
            fail(QStringLiteral("Cannot create"), path, QStringLiteral("folder does not exist"));
        if (!QDir().mkpath(folder.absolutePath()))
            fail(QStringLiteral("Cannot create folder for"), path, QStringLiteral("mkpath failed"));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        fail(QStringLiteral("Cannot create"), path, file.errorString());
    restrict(file, access);
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read"), path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot read"), path, file.errorString());
    return bytes;
}

QString readText(const QString& path) {
    const QByteArray bytes = readBytes(path);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        fail(QStringLiteral("Cannot read"), path, QStringLiteral("content is not valid UTF-8"));
    return text;
}

void replaceContent(const QString& path, const QByteArray& content, FileAccess access) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Cannot write"), path, file.errorString());
    restrict(file, access);
    if (file.write(content) != content.size())
        fail(QStringLiteral("Cannot write"), path, file.errorString());
    if (!file.commit())
        fail(QStringLiteral("Cannot write"), path, file.errorString());
}

void remove(const QString& path) {
    QFile file(path);
    if (file.exists() && !file.remove())
        fail(QStringLiteral("Cannot delete"), path, file.errorString());
}

} // namespace vestrel::file_io
