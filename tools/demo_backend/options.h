// What the demo backend serves, as given on its command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace demo {

struct Options {
    std::string bind = "127.0.0.1";
    int port = 0;
    // Every zone served, each with its own channels; the first is the main one.
    std::vector<std::string> zones{"demo"};
    // Any of these is accepted as the Access-Token, in every zone.
    std::vector<std::string> tokens{"demo-token"};
    int channels = 2;
    std::string tlsCert;
    std::string tlsKey;
    bool closeEachConnection = false;
    // PEM file of the Ed25519 key update packages are signed with; empty: unsigned.
    std::string updateKeyFile;
    // The version the update feed offers from the start; none: an empty feed.
    std::optional<std::string> updateVersion;
};

} // namespace demo
