// vestrel-sound-player [--loop] FILE
//
// Plays one sound file with Qt Multimedia until it ends (or, with --loop, until
// it is killed). The client starts one per alert sound, so the multimedia stack
// and its decoders live and fail in this process, never in the client.
//
// Prints one line on standard output: "started" once playback has begun, or
// "failed <reason>" before exiting with code 1. Exits 0 when a sound played
// once has ended.
#include "media_backend.h"

#include <QGuiApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Leaves the event loop once it runs: the player may report before it starts.
void quit(int code) {
    QMetaObject::invokeMethod(
        qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

int fail(const QString& reason) {
    say(QStringLiteral("failed ") + reason);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
#ifdef Q_OS_LINUX
    // Never outlive the client, even when it is killed.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        return 1;
    // No window is ever shown; the platform plugin is only there for Qt Gui.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QGuiApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool loop = args.removeAll(QStringLiteral("--loop")) > 0;
    if (args.size() != 1)
        return fail(QStringLiteral("usage: vestrel-sound-player [--loop] FILE"));

    QString error;
    std::unique_ptr<vestrel::MediaBackend> backend(vestrel::createQtMediaBackend(&error));
    if (!backend)
        return fail(error);

    bool started = false;
    bool wasPlaying = false;
    bool failed = false;
    backend->onChanged = [&] {
        QString reason;
        switch (backend->status(reason)) {
        case vestrel::MediaBackend::Status::Loading:
            return;
        case vestrel::MediaBackend::Status::Failed:
            if (!started && !failed) {
                failed = true;
                say(QStringLiteral("failed ") + reason);
                quit(1);
            }
            return;
        case vestrel::MediaBackend::Status::Started:
            if (failed)
                return;
            if (!started) {
                started = true;
                say(QStringLiteral("started"));
            }
            if (backend->isPlaying())
                wasPlaying = true;
            else if (wasPlaying && !loop)
                quit(0);
            return;
        }
    };
    backend->setLoop(loop);
    backend->play(args.front());
    return app.exec();
}
