#include "libproxy_resolver/libproxy_resolver.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vestrel {

namespace {

using Answer = std::vector<Proxy>;

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

const char* environment(const char* lower, const char* upper) {
    const char* value = std::getenv(lower);
    if (!value || !*value)
        value = std::getenv(upper);
    return value && *value ? value : nullptr;
}

// Closes a socket when it goes out of scope.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Fetches the status line of an http:// address, bounded by `timeoutMs` per
// step. Throws with the reason when the address does not answer 2xx.
void checkScriptAvailable(const std::string& address, int timeoutMs) {
    const std::string failed =
        "The proxy auto-configuration script " + address + " cannot be had: ";
    if (lowerAscii(address.substr(0, 7)) != "http://")
        return; // only plain HTTP addresses can be checked here
    const std::string rest = address.substr(7);
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host = authority;
    std::string port = "80";
    if (const std::size_t colon = authority.rfind(':');
        colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0)
        throw std::runtime_error(failed + ::gai_strerror(error));
    std::string lastError = "no address";
    Socket socket;
    for (addrinfo* a = found; a; a = a->ai_next) {
        Socket attempt{::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK, a->ai_protocol)};
        if (attempt.fd < 0)
            continue;
        if (::connect(attempt.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            lastError = std::strerror(errno);
            continue;
        }
        if (!waitFor(attempt.fd, POLLOUT, timeoutMs)) {
            lastError = "no connection within the time allowed";
            continue;
        }
        int soError = 0;
        socklen_t length = sizeof soError;
        ::getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        if (soError != 0) {
            lastError = std::strerror(soError);
            continue;
        }
        std::swap(socket.fd, attempt.fd);
        break;
    }
    ::freeaddrinfo(found);
    if (socket.fd < 0)
        throw std::runtime_error(failed + lastError);

    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n";
    if (::send(socket.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        throw std::runtime_error(failed + "the request could not be sent");
    std::string head;
    char buffer[256];
    while (head.find('\n') == std::string::npos && head.size() < 1024) {
        if (!waitFor(socket.fd, POLLIN, timeoutMs))
            throw std::runtime_error(failed + "no answer within the time allowed");
        const ssize_t got = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string statusLine = head.substr(0, head.find_first_of("\r\n"));
    // "HTTP/1.x 200 OK"
    const std::size_t blank = statusLine.find(' ');
    if (blank == std::string::npos || statusLine.compare(blank + 1, 1, "2") != 0)
        throw std::runtime_error(failed +
                                 (statusLine.empty() ? std::string("no answer") : statusLine));
}

// The proxy variables of this process's environment, which the lookup
// process was given when it started.
std::string proxyEnvironment() {
    std::string snapshot;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                             "FTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        snapshot += name;
        snapshot += '=';
        snapshot += value ? value : "";
        snapshot += '\n';
    }
    return snapshot;
}

// vestrel-proxy-lookup beside this program's executable.
std::string lookupProgram() {
    std::array<char, 4096> path{};
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    std::string self = length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : "";
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
           "/vestrel-proxy-lookup";
}

// One vestrel-proxy-lookup process and the socket it answers on. Used by the
// worker thread only.
class LookupProcess {
public:
    LookupProcess() = default;
    LookupProcess(const LookupProcess&) = delete;
    LookupProcess& operator=(const LookupProcess&) = delete;
    ~LookupProcess() { stop(); }

    bool running() const { return m_pid > 0; }

    // libproxy's answers for `url`; throws when the process cannot be
    // started or ends without answering.
    std::vector<std::string> ask(const std::string& url) {
        if (url.find('\n') != std::string::npos)
            throw std::runtime_error("The address holds a line break");
        // Proxy variables changed since the process started: it would not
        // see them.
        if (running() && m_environment != proxyEnvironment())
            stop();
        if (!running())
            start();
        const std::string line = url + '\n';
        std::size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t n =
                ::send(m_socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                stop();
                throw std::runtime_error("libproxy's lookup process took no question");
            }
            sent += static_cast<std::size_t>(n);
        }
        std::size_t end;
        while ((end = m_buffer.find('\n')) == std::string::npos) {
            char chunk[1024];
            const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                stop();
                throw std::runtime_error("libproxy's lookup process ended without an answer");
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
        const std::string answer = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        std::vector<std::string> answers;
        for (std::size_t from = 0; from < answer.size();) {
            const std::size_t space = std::min(answer.find(' ', from), answer.size());
            if (space > from)
                answers.push_back(answer.substr(from, space - from));
            from = space + 1;
        }
        return answers;
    }

    // Ends the process: the end of its input lets it finish; one that does
    // not (busy with a download) is killed.
    void stop() {
        if (m_socket >= 0) {
            ::close(m_socket);
            m_socket = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            pid_t done = 0;
            for (int i = 0; i < 50 && done == 0; ++i) {
                done = ::waitpid(m_pid, &status, WNOHANG);
                if (done == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (done == 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
            m_pid = -1;
        }
        m_buffer.clear();
    }

private:
    void start() {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
            throw std::runtime_error(std::string("libproxy's lookup process: ") +
                                     std::strerror(errno));
        const std::string program = lookupProgram();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, sockets[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(sockets[1]);
        if (error != 0) {
            ::close(sockets[0]);
            throw std::runtime_error("libproxy's lookup process " + program +
                                     " could not be started: " + std::strerror(error));
        }
        m_pid = pid;
        m_socket = sockets[0];
        m_environment = proxyEnvironment();
    }

    pid_t m_pid = -1;
    int m_socket = -1;
    std::string m_buffer;
    std::string m_environment;
};

} // namespace

// Asks libproxy's lookup process on a thread of its own, and lets the
// process go once no question has come for a while. Questions for the same URL
// that have not been started yet share one answer, so a worker stuck on one
// question holds at most one waiting question per URL.
class LibproxyResolver::Worker {
public:
    Worker(std::chrono::milliseconds stuckAfter, std::chrono::milliseconds idleRelease)
        : m_stuckAfter(stuckAfter)
        , m_idleRelease(idleRelease)
        , m_thread([this] { run(); }) {}

    QFuture<Answer> ask(const std::string& url, const std::string& scheme) {
        std::lock_guard lock(m_mutex);
        // A question that has taken this long may never end (a script server
        // that accepts and never answers): fail at once until it does.
        if (m_busy &&
            (m_abandoned || std::chrono::steady_clock::now() - m_busySince >= m_stuckAfter)) {
            QPromise<Answer> failed;
            failed.start();
            failed.setException(std::make_exception_ptr(std::runtime_error(
                "The system proxy resolver is still busy with a question asked " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now() - m_busySince)
                                   .count()) +
                " s ago")));
            failed.finish();
            return failed.future();
        }
        for (const Job& job : m_pending) {
            if (job.url == url)
                return job.promise->future();
        }
        Job job{url, scheme, std::make_shared<QPromise<Answer>>()};
        job.promise->start();
        QFuture<Answer> future = job.promise->future();
        m_pending.push_back(std::move(job));
        m_wake.notify_one();
        return future;
    }

    // A caller stopped waiting for the question in hand.
    void abandonCurrent() {
        std::lock_guard lock(m_mutex);
        m_abandoned = m_busy;
    }

    // Joins an idle thread; one busy inside libproxy is left to finish alone.
    void stop(const std::shared_ptr<Worker>& self) {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_self = self;
        m_wake.notify_one();
        const bool busy = m_busy;
        lock.unlock();
        if (busy)
            m_thread.detach();
        else
            m_thread.join();
    }

private:
    struct Job {
        std::string url;
        std::string scheme;
        std::shared_ptr<QPromise<Answer>> promise;
    };

    void run() {
        LookupProcess lookup;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                const auto woken = [this] {
                    return m_stopping || !m_pending.empty();
                };
                if (lookup.running() && !m_wake.wait_for(lock, m_idleRelease, woken)) {
                    lock.unlock();
                    lookup.stop();
                    lock.lock();
                }
                m_wake.wait(lock, woken);
                if (m_stopping)
                    break;
                job = std::move(m_pending.front());
                m_pending.pop_front();
                m_busy = true;
                m_busySince = std::chrono::steady_clock::now();
            }
            try {
                job.promise->addResult(resolve(lookup, job));
            } catch (...) {
                job.promise->setException(std::current_exception());
            }
            job.promise->finish();
            std::lock_guard lock(m_mutex);
            m_busy = false;
            m_abandoned = false;
            if (m_stopping)
                break;
        }
        lookup.stop();
        std::shared_ptr<Worker> keep; // released last: may end this object
        {
            std::lock_guard lock(m_mutex);
            for (Job& job : m_pending) {
                job.promise->setException(
                    std::make_exception_ptr(std::runtime_error("The proxy resolver was stopped")));
                job.promise->finish();
            }
            m_pending.clear();
            keep = std::move(m_self);
        }
    }

    static Answer resolve(LookupProcess& lookup, const Job& job) {
        Answer proxies = proxiesFromAnswers(lookup.ask(job.url));
        // libproxy answers "direct" when a script cannot be fetched; say so
        // rather than go direct in silence.
        const bool directOnly = std::all_of(proxies.begin(), proxies.end(), [](const Proxy& p) {
            return p.type == ProxyType::Direct;
        });
        if (directOnly) {
            const std::string script = pacUrlFromEnvironment(job.scheme);
            if (!script.empty())
                checkScriptAvailable(script, 5'000);
        }
        return proxies;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_pending;
    bool m_stopping = false;
    bool m_busy = false;
    bool m_abandoned = false; // a caller gave up on the question in hand
    std::chrono::steady_clock::time_point m_busySince;
    const std::chrono::milliseconds m_stuckAfter;
    const std::chrono::milliseconds m_idleRelease;
    std::shared_ptr<Worker> m_self; // keeps a detached worker alive until it ends
    std::thread m_thread;           // last: starts once the rest is in place
};

LibproxyResolver::LibproxyResolver(std::chrono::milliseconds answerWait,
                                   std::chrono::milliseconds idleRelease)
    : SystemProxyResolverPlatform(implementationToken())
    , m_worker(std::make_shared<Worker>(answerWait, idleRelease))
    , m_answerWait(answerWait) {}

LibproxyResolver::~LibproxyResolver() {
    m_worker->stop(m_worker);
}

void LibproxyResolver::registerWith() {
    SystemProxyResolverPlatform::setInstance(std::make_unique<LibproxyResolver>());
}

QCoro::Task<std::vector<Proxy>> LibproxyResolver::getProxyForUrl(QUrl url) {
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    const std::string scheme = url.scheme().toLower().toStdString();
    QFuture<Answer> future = m_worker->ask(text, scheme);
    if (!future.isFinished()) {
        QFutureWatcher<Answer> watcher;
        watcher.setFuture(future);
        if (!future.isFinished()) {
            const auto finished =
                co_await qCoro(&watcher, &QFutureWatcherBase::finished, m_answerWait);
            if (!finished && !future.isFinished()) {
                m_worker->abandonCurrent();
                throw std::runtime_error("The system proxy resolver did not answer within " +
                                         std::to_string(m_answerWait.count()) + " ms");
            }
        }
    }
    co_return future.result();
}

std::vector<Proxy> LibproxyResolver::proxiesFromAnswers(const std::vector<std::string>& answers) {
    std::vector<Proxy> proxies;
    for (const std::string& answer : answers) {
        const std::size_t separator = answer.find("://");
        if (separator == std::string::npos)
            continue;
        const std::string scheme = lowerAscii(answer.substr(0, separator));
        if (scheme == "direct") {
            proxies.push_back(Proxy::direct());
            continue;
        }
        ProxyType type;
        int port = 0;
        if (scheme == "http") {
            type = ProxyType::Http;
            port = 80;
        } else if (scheme == "https") {
            type = ProxyType::Https;
            port = 443;
        } else if (scheme == "ftp") {
            type = ProxyType::Ftp;
            port = 21;
        } else if (scheme == "socks" || scheme == "socks4" || scheme == "socks5") {
            type = ProxyType::Socks;
            port = 1080;
        } else {
            continue;
        }
        std::string authority = answer.substr(separator + 3);
        authority = authority.substr(0, authority.find('/'));
        if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
            authority.erase(0, at + 1);
        std::string host = authority;
        const std::size_t close = authority.rfind(']');
        const std::size_t colon = authority.rfind(':');
        if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
            host = authority.substr(0, colon);
            const std::string portText = authority.substr(colon + 1);
            int value = 0;
            const auto [end, error] =
                std::from_chars(portText.data(), portText.data() + portText.size(), value);
            if (error != std::errc() || end != portText.data() + portText.size() || value <= 0 ||
                value > 65535)
                continue; // an answer that cannot be reached is no answer
            port = value;
        }
        if (host.size() > 1 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty())
            continue;
        proxies.push_back(Proxy{type, host, port});
    }
    return proxies;
}

std::string LibproxyResolver::pacUrlFromEnvironment(const std::string& scheme) {
    // libproxy's order: the scheme's own variable, then http_proxy.
    const char* setting = nullptr;
    if (scheme == "ftp")
        setting = environment("ftp_proxy", "FTP_PROXY");
    else if (scheme == "https")
        setting = environment("https_proxy", "HTTPS_PROXY");
    if (!setting)
        setting = environment("http_proxy", "HTTP_PROXY");
    if (!setting || std::strncmp(setting, "pac+", 4) != 0)
        return {};
    return setting + 4;
}

void registerSystemProxyResolver() {
    LibproxyResolver::registerWith();
}

} // namespace vestrel
