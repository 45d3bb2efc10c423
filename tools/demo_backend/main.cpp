// vestrel-demo-backend: a local stand-in for the alert backend, used by the
// integration and end-to-end tests and for demonstrations.

#include "backend.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sys/socket.h>

namespace {

// Printed to stdout for --help, and to stderr after each usage error; the admin section documents
// the request bodies the admin routes accept.
constexpr const char* kUsage =
    R"(usage: vestrel-demo-backend [options]
  --port N          port to listen on; 0 picks a free one (default 0)
  --bind ADDR       address to bind (default 127.0.0.1)
  --zone Z          a zone served, with channels of its own; repeat for more zones
                    (default demo). Channels of the Nth zone are numbered from
                    (N-1)*1000+1
  --token T         an Access-Token accepted in every zone; repeat for more
                    (default demo-token)
  --channels N      channels in the default configuration (default 2; up to
                    10000 with one zone, 1000 with several)
  --tls-cert FILE   serve HTTPS with this PEM certificate (needs --tls-key)
  --tls-key FILE    PEM private key of the certificate
  --close-each      close every connection after one request (default: keep it
                    open for up to 1000 requests, as production servers do)
  --update-key FILE PEM Ed25519 private key the update packages are signed with
                    (default: packages go out unsigned)
  --update-version V  the version the update feed offers (default: none)
  --help            show this text

The first line on stdout is "listening on PORT".

Admin endpoints (for tests and demos):
  POST /_admin/publish   {"channel", "title", "description", "guid"?, "pub_date"?, "link"?}
  GET  /_admin/history   history uploads received: [{"query", "body"}]; a record whose
                         desktop_uuid, rss_guid and action repeat one kept is answered 200
                         and not kept again
  GET  /_admin/requests  client requests seen (last 1000): [{"method", "path", "query", "headers",
                         "status"}], status null until answered or for a dropped connection
  GET  /_admin/config    the configuration currently served (?zone=Z: in zone Z,
                         else in the first zone)
  PUT  /_admin/config    serve this JSON body verbatim from now on
  POST /_admin/fault     {"path_prefix", "status"?, "delay_ms"?, "body"?, "close"?,
                          "short_by"?, "location"?, "drip_bytes"?, "drip_ms"?,
                          "with_header"?, "headers"?, "count"?}
                         the next count (default 1, negative: until reset) client requests
                         under path_prefix (and, with with_header, carrying that header)
                         wait delay_ms, then get status and body, have their
                         connection closed without an answer (close), or, with neither,
                         the normal answer; a location is sent as the Location header;
                         with short_by the answer declares that many bytes more than its
                         body and the connection closes after the body; with drip_bytes
                         the answer (status, else 200) sends its body, then that many
                         blanks every drip_ms, without end, until the client hangs up;
                         headers ({"name": "value"}) replace those of the answer, normal
                         or not
  DELETE /_admin/fault   removes every fault
  GET  /_admin/update    the update offered: {"version", "notes", "wrong_signature",
                         "wrong_length", "size", "extra_bytes", "chunked", "no_length",
                         "signed"}
  POST /_admin/update    {"version": V or null, "notes"?, "wrong_signature"?, "wrong_length"?,
                          "size"?, "extra_bytes"?, "chunked"?, "no_length"?}
                         offer version V at /app_update/appcast.xml (null: none), with
                         release notes (HTML), a signature of other bytes, or a declared
                         length one byte too long; a package of at least size bytes, served
                         with extra_bytes more than the appcast declares, or chunked
                         (without Content-Length), or with no length stated; the offer
                         is kept by a reset
  POST /_admin/reset     back to the start: default configuration, no items, history,
                         requests or faults
)";

// from_chars rejects empty text, a leading '+' or blank, and out-of-range digits; the end check
// rejects trailing text, so "80x" fails, and the range check rejects "70000" for a port.
std::optional<int> parseInt(std::string_view text, int min, int max) {
    int value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Exit status 2 marks a command-line error, apart from 1 for failures while starting.
int usageError(const std::string& message) {
    std::cerr << "vestrel-demo-backend: " << message << "\n" << kUsage;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    demo::Options options;
    bool zoneGiven = false;
    bool tokenGiven = false;
    // Each option except --help and --close-each consumes the following argument as its value.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Handled before the value check because this flag takes no value.
        if (arg == "--close-each") {
            options.closeEachConnection = true;
            continue;
        }
        // A final argument with no value after it: a "--" name is reported as needing a value,
        // even an unknown one, and anything else as unknown.
        if (i + 1 >= argc) {
            return usageError(arg.starts_with("--") ? std::string(arg) + " needs a value"
                                                    : "unknown option " + std::string(arg));
        }
        const std::string value = argv[++i];
        if (arg == "--port") {
            const auto port = parseInt(value, 0, 65535);
            if (!port) {
                return usageError("--port needs a number from 0 to 65535");
            }
            options.port = *port;
        } else if (arg == "--bind") {
            options.bind = value;
        } else if (arg == "--zone") {
            if (value.empty() || value.find('/') != std::string::npos) {
                return usageError("--zone needs a non-empty value without '/'");
            }
            // std::exchange returns the old flag, so only the first --zone clears the default zone
            // list; later ones append to it.
            if (!std::exchange(zoneGiven, true)) {
                options.zones.clear();
            }
            options.zones.push_back(value);
        } else if (arg == "--token") {
            // Same pattern as --zone: the first --token replaces the default token, later ones add
            // to it.
            if (!std::exchange(tokenGiven, true)) {
                options.tokens.clear();
            }
            options.tokens.push_back(value);
        } else if (arg == "--channels") {
            const auto channels = parseInt(value, 0, 10000);
            if (!channels) {
                return usageError("--channels needs a number from 0 to 10000");
            }
            options.channels = *channels;
        } else if (arg == "--tls-cert") {
            options.tlsCert = value;
        } else if (arg == "--tls-key") {
            options.tlsKey = value;
        } else if (arg == "--update-key") {
            options.updateKeyFile = value;
        } else if (arg == "--update-version") {
            options.updateVersion = value;
        } else {
            return usageError("unknown option " + std::string(arg));
        }
    }
    // Checked after the loop because the zone count is known only then; the Nth zone's channels
    // start at (N-1)*1000+1, so more than 1000 would run into the next zone's numbers.
    if (options.zones.size() > 1 && options.channels > 1000) {
        return usageError("with several zones --channels is at most 1000");
    }
    // A certificate without a key, or a key without a certificate, is refused before any server is
    // built.
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        return usageError("--tls-cert and --tls-key go together");
    }

    // Signals are taken by a dedicated thread; every thread started from here
    // on inherits the mask. A peer that hangs up mid-write must not kill us.
    // A parent may have left these ignored, which would discard them before
    // sigwait could see them.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any thread is created, so the worker pool and the stopper inherit the mask
    // and the signals stay pending until sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a closed socket fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<httplib::Server> server;
    // An SSLServer is built only when a certificate was given; it loads the files in its
    // constructor, and is_valid reports whether that worked.
    if (options.tlsCert.empty()) {
        server = std::make_unique<httplib::Server>();
    } else {
        server =
            std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
    }
    if (!server->is_valid()) {
        std::cerr << "vestrel-demo-backend: cannot use the TLS certificate or key\n";
        return 1;
    }
    // Answers go out as soon as they are written, not after the peer's delayed ACK.
    server->set_tcp_nodelay(true);
    // The library closes a connection after 5 requests unless told otherwise.
    server->set_keep_alive_max_count(options.closeEachConnection ? 1 : 1000);
    // The library's default also sets SO_REUSEPORT, which would let a second
    // instance share a fixed port silently instead of failing to bind it.
    server->set_socket_options([](socket_t sock) {
        // Only SO_REUSEADDR: a restart can bind a port still in TIME_WAIT, but a port held by a
        // live process fails to bind.
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Fault delays hold a worker each; keep enough for the rest to be served.
    server->new_task_queue = [] {
        // Each call hands the server a new pool of 32 worker threads.
        return new httplib::ThreadPool(32);
    };
    // Logs go to stderr because stdout carries only the "listening on" line that callers read.
    server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.target.c_str(), res.status);
    });

    // Held in an optional so the Backend can be built inside the try while living until main
    // returns; a constructor failure, such as a bad update key or version, is reported as a usage
    // error.
    std::optional<demo::Backend> backendHolder;
    try {
        backendHolder.emplace(options);
    } catch (const std::exception& e) {
        return usageError(e.what());
    }
    demo::Backend& backend = *backendHolder;
    backend.install(*server);

    int port = options.port;
    if (port == 0) {
        // With port 0 the system picks a free port, which bind_to_any_port returns, or a negative
        // value on failure.
        port = server->bind_to_any_port(options.bind);
    } else if (!server->bind_to_port(options.bind, port)) {
        // -1 sends a fixed-port failure down the same error path as a failed bind_to_any_port.
        port = -1;
    }
    if (port < 0) {
        std::cerr << "vestrel-demo-backend: cannot listen on " << options.bind << ":"
                  << options.port << "\n";
        return 1;
    }
    // The real port is known only after binding, for example the one the system chose for port 0.
    backend.setPort(port);

    // Shared with the stopper thread: true while listen_after_bind runs, so the stopper knows when
    // its stop() calls have taken effect.
    std::atomic<bool> listening{true};
    std::thread stopper([&] {
        int signal = 0;
        // Returns once SIGINT or SIGTERM is pending; both are blocked in every thread, so this is
        // the only place they are taken.
        sigwait(&stopSignals, &signal);
        // The backend is shut down before the server stops accepting connections.
        backend.shutdown();
        // stop() has no effect until the accept loop runs, so repeat it until
        // listening has ended. Workers serving idle keep-alive connections would
        // hold the exit for their whole timeout: nothing is left to save, so
        // leave without them after a short grace period.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        // stop() is repeated every 20 ms until listen_after_bind returns. After 300 ms the process
        // leaves via _Exit, which runs no destructors and flushes nothing, so stdout is flushed
        // first.
        while (listening) {
            server->stop();
            if (std::chrono::steady_clock::now() > deadline) {
                std::fflush(stdout);
                std::_Exit(0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // Printed only after a successful bind; the socket is already bound, so a caller that reads
    // this line and connects at once is queued until the accept loop starts.
    std::printf("listening on %d\n", port);
    std::fflush(stdout);

    // Blocks until stop() ends the accept loop or the loop fails.
    const bool ok = server->listen_after_bind();
    // Lets the stopper's loop end once it is running.
    listening = false;
    // Wake the stopper if no signal came (the accept loop failed).
    pthread_kill(stopper.native_handle(), SIGTERM);
    // Joined before main returns, because the stopper uses server, backend and stopSignals by
    // reference.
    stopper.join();
    return ok ? 0 : 1;
}
