#include "test_env.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace vestrel::test {

DataDir::DataDir()
    : m_previous(qgetenv("VESTREL_DATA_DIR")) {
    qputenv("VESTREL_DATA_DIR", m_dir.path().toUtf8());
}

DataDir::~DataDir() {
    qputenv("VESTREL_DATA_DIR", m_previous);
}

void DataDir::write(const QString& name, const QByteArray& content) const {
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write test file");
    f.write(content);
}

QByteArray DataDir::read(const QString& name) const {
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool DataDir::exists(const QString& name) const {
    return QFile::exists(file(name));
}

void failRunTimeout(std::chrono::milliseconds limit, const std::source_location& where) {
    const std::string message = "the task run at " + std::string(where.file_name()) + ":" +
                                std::to_string(where.line()) + " (" + where.function_name() +
                                ") did not finish within " + std::to_string(limit.count()) + " ms";
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << message;
    throw std::runtime_error(message);
}

unsigned fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

std::vector<LogRecord> records(LogLevel level) {
    std::vector<LogRecord> out;
    for (const LogRecord& r : LoggingFacility::instance().history())
        if (r.level == level)
            out.push_back(r);
    return out;
}

std::vector<LogRecord> recordsContaining(const QString& text) {
    std::vector<LogRecord> out;
    for (const LogRecord& r : LoggingFacility::instance().history())
        if (r.message.contains(text) || r.error.contains(text))
            out.push_back(r);
    return out;
}

DemoBackend::DemoBackend(QStringList extraArgs) {
    QStringList args{QStringLiteral("--port"), QStringLiteral("0")};
    args += extraArgs;
    // With several zones or tokens, the first of each is the one clients use.
    bool zoneSeen = false;
    bool tokenSeen = false;
    for (qsizetype i = 0; i + 1 < extraArgs.size(); ++i) {
        if (extraArgs[i] == QLatin1String("--zone") && !std::exchange(zoneSeen, true))
            m_zone = extraArgs[i + 1];
        if (extraArgs[i] == QLatin1String("--token") && !std::exchange(tokenSeen, true))
            m_token = extraArgs[i + 1];
        if (extraArgs[i] == QLatin1String("--tls-cert"))
            m_tls = true;
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The backend must not outlive a test process that crashed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(QStringLiteral(VESTREL_BIN_DIR "/vestrel-demo-backend"), args);
    if (!m_process.waitForStarted(10000))
        throw std::runtime_error("demo backend did not start");
    QByteArray line;
    while (!line.contains('\n')) {
        if (!m_process.waitForReadyRead(10000))
            throw std::runtime_error("demo backend did not report its port");
        line += m_process.readAllStandardOutput();
    }
    const QByteArray first = line.left(line.indexOf('\n')).trimmed();
    const QByteArray prefix = "listening on ";
    if (!first.startsWith(prefix))
        throw std::runtime_error("unexpected demo backend output: " + first.toStdString());
    m_port = static_cast<quint16>(first.mid(prefix.size()).toUInt());
}

DemoBackend::~DemoBackend() {
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString DemoBackend::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QByteArray DemoBackend::get(const QString& path, std::source_location where) const {
    return send("GET", path, {}, where);
}

QByteArray DemoBackend::send(const QByteArray& method, const QString& path, const QByteArray& body,
                             std::source_location where) const {
    // Admin calls always go over plain loopback HTTP semantics of the same server;
    // a private manager keeps them apart from the client's own requests.
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(baseUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (m_tls) {
        QSslConfiguration conf = request.sslConfiguration();
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(conf);
    }
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&limit, &QTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    limit.start(kAdminLimit);
    loop.exec();
    const QByteArray answer = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString error = reply->errorString();
    reply->deleteLater();
    const std::string asked = method.toStdString() + " " + path.toStdString();
    if (timedOut)
        ADD_FAILURE_AT(where.file_name(), int(where.line()))
            << "the demo backend did not answer " << asked << " within " << kAdminLimit.count()
            << " s";
    else if (status < 200 || status > 299)
        ADD_FAILURE_AT(where.file_name(), int(where.line()))
            << "the demo backend refused " << asked << ": status " << status << " ("
            << error.toStdString() << "), " << answer.toStdString();
    return answer;
}

} // namespace vestrel::test
