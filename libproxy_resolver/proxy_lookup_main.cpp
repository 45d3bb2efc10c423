// vestrel-proxy-lookup: answers the client's proxy questions with libproxy,
// in a process of its own, so the modules libproxy loads (the proxy script
// engine among them, several MB) live only while questions come.
//
// Reads one address per line on standard input and writes, for each, one
// line of libproxy's answers separated by single spaces (an empty line when
// it has none). Ends at the end of its input, and when the client that
// started it ends.
#include <proxy.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

int main() {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        return 0; // the client is gone already
    pxProxyFactory* factory = px_proxy_factory_new();
    if (!factory)
        return 1;
    std::string address;
    while (std::getline(std::cin, address)) {
        std::string line;
        if (char** answers = px_proxy_factory_get_proxies(factory, address.c_str())) {
            for (char** p = answers; *p; ++p) {
                if (!line.empty())
                    line += ' ';
                line += *p;
            }
            px_proxy_factory_free_proxies(answers);
        }
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
            std::fflush(stdout) != 0)
            break;
    }
    px_proxy_factory_free(factory);
    return 0;
}
