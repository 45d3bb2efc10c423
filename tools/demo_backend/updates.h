// The update side of the demo backend: an appcast at
// /app_update/appcast.xml offering one version, and that version's package,
// signed with an Ed25519 key given on the command line. The admin side sets
// the version offered and can spoil the package's signature or length.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace demo {

class UpdateFeed {
public:
    struct Offer {
        std::string version;
        std::string notes = "<h2>What's new</h2><p>Faster alerts and smaller windows.</p>";
        bool wrongSignature = false; // the signature is of other bytes
        bool wrongLength = false;    // the appcast declares one byte more than is served
        std::size_t size = 0;        // the package is padded to at least this many bytes
        std::size_t extraBytes = 0;  // served this many bytes beyond what the appcast declares
        bool chunked = false;        // served without Content-Length
        bool noLength = false;       // the appcast states no length
    };
    struct Package {
        std::string content;
        bool chunked = false;
    };

    // `privateKeyPem`: PEM text of the Ed25519 signing key; empty: packages go
    // out unsigned. Throws std::runtime_error for a key that is not Ed25519.
    UpdateFeed(std::string privateKeyPem, std::optional<std::string> initialVersion);

    // The appcast, its package URLs under `base` (scheme and host of the request).
    std::string appcast(const std::string& base) const;
    // The package of `fileName` as served; nullopt when no such package is offered.
    std::optional<Package> package(const std::string& fileName) const;

    // Applies {"version": V or null, "notes"?, "wrong_signature"?, "wrong_length"?,
    // "size"?, "extra_bytes"?, "chunked"?, "no_length"?} and answers with the state. Throws
    // std::invalid_argument for a bad body.
    nlohmann::json configure(const nlohmann::json& body);
    nlohmann::json state() const;

    static std::string packageFileName(const std::string& version);
    // The package of `version`, padded to at least `size` bytes (and 64 KiB).
    static std::string packageContent(const std::string& version, std::size_t size = 0);

private:
    std::string sign(const std::string& message) const;
    nlohmann::json stateLocked() const;

    const std::string m_keyPem;
    mutable std::mutex m_mutex;
    std::optional<Offer> m_offer;
};

} // namespace demo
