/*
 * Serves a software-update feed: an RSS appcast with at most one offered version, and the package
 * file it points to. The offer sits behind m_mutex; appcast and package copy it under the lock and
 * then build their text without holding it. Package content depends only on the version and size,
 * so the length and the Ed25519 signature in the appcast match the bytes that package() serves
 * unless the test flags (wrong_signature, wrong_length, extra_bytes, no_length) deliberately break
 * that. configure changes the offer from an admin JSON body, and state reports it.
 */
#include "updates.h"

#include "feed.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace demo {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Throws unless the PEM holds a private key of the Ed25519 type; a BIO that cannot be created is
// treated the same as an unreadable key.
Key loadKey(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
            &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        throw std::runtime_error("the update key is not an Ed25519 private key");
    }
    return key;
}

std::string base64(const std::string& bytes) {
    // Four output characters for every started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. A 64-byte signature needs 22 groups, so an 89-byte buffer holding 88
    // characters.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// Only letters, digits, '.' and '-', 1 to 32 of them. The version goes into the package file name,
// which is placed in the enclosure URL without escaping, so quotes and markup cannot reach it.
bool versionUsable(const std::string& version) {
    if (version.empty() || version.size() > 32) {
        return false;
    }
    for (const char c : version) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// An absent or null field keeps the fallback, which is the current setting, so a body may change
// only some flags.
bool optionalFlag(const nlohmann::json& body, const char* name, bool fallback) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) {
        return fallback;
    }
    if (!it->is_boolean()) {
        throw std::invalid_argument(std::string(name) + " must be a boolean");
    }
    return it->get<bool>();
}

// Reads an optional byte count of at most 1 GiB.
std::size_t optionalSize(const nlohmann::json& body, const char* name, std::size_t fallback) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) {
        return fallback;
    }
    // is_number_unsigned rejects negative numbers and fractions; the cap is 2^30 bytes (1 GiB).
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > (std::uint64_t{1} << 30)) {
        throw std::invalid_argument(std::string(name) + " must be a byte count up to 2^30");
    }
    return static_cast<std::size_t>(it->get<std::uint64_t>());
}

} // namespace

UpdateFeed::UpdateFeed(std::string privateKeyPem, std::optional<std::string> initialVersion)
    : m_keyPem(std::move(privateKeyPem)) {
    // The key is loaded once here only to fail at start-up on a bad file; sign() loads it again
    // for each signature.
    if (!m_keyPem.empty()) {
        loadKey(m_keyPem);
    }
    if (initialVersion) {
        if (!versionUsable(*initialVersion)) {
            throw std::invalid_argument("the offered version may hold only letters, digits, "
                                        "'.' and '-'");
        }
        // Built from the version alone, so the other offer fields start from their defaults.
        m_offer = Offer{*initialVersion};
    }
}

std::string UpdateFeed::packageFileName(const std::string& version) {
    return "vestrel-desktop-notification-" + version + ".txt";
}

std::string UpdateFeed::packageContent(const std::string& version, std::size_t size) {
    // A stand-in for an installer: text, so that a desktop opening it is harmless.
    std::string content = "Vestrel Desktop Notification " + version +
                          "\nThis demo package stands in for the installer of that version.\n";
    const std::string pad = "This line pads the package so that its download shows progress.\n";
    // At least 64 KiB, filled with whole pad lines, so the result can exceed the target by up to
    // one line less a byte; the reserve covers that.
    const std::size_t target = std::max<std::size_t>(size, 64 * 1024);
    content.reserve(target + pad.size());
    while (content.size() < target) {
        content += pad;
    }
    return content;
}

std::string UpdateFeed::sign(const std::string& message) const {
    // No key configured: an empty signature, which appcast takes as "unsigned" and leaves out of
    // the enclosure.
    if (m_keyPem.empty()) {
        return {};
    }
    const Key key = loadKey(m_keyPem);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // An Ed25519 signature is 64 bytes; EVP_DigestSign sets length to the size it actually wrote.
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        throw std::runtime_error("signing the update package failed");
    }
    signature.resize(length);
    return signature;
}

std::string UpdateFeed::appcast(const std::string& base) const {
    std::optional<Offer> offer;
    {
        std::lock_guard lock(m_mutex);
        offer = m_offer;
    }
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="urn:vestrel:appcast">
  <channel>
    <title>Vestrel Desktop Notification</title>
)";
    if (offer) {
        const std::string content = packageContent(offer->version, offer->size);
        // With wrongSignature, the signature covers the content plus extra text, so it will not
        // verify against the bytes served.
        const std::string signature = sign(offer->wrongSignature ? content + "tampered" : content);
        // The declared length ignores extraBytes, which only package() appends, so extra_bytes
        // makes the served body longer than this value.
        const std::size_t length = content.size() + (offer->wrongLength ? 1 : 0);
        // Notes go into CDATA without escaping; configure rejects "]]>", which would close the
        // section early.
        xml += "    <item>\n      <title>Version " + xmlEscape(offer->version) +
               "</title>\n      <description><![CDATA[" + offer->notes +
               "]]></description>\n      <enclosure url=\"" + xmlEscape(base) +
               "/app_update/packages/" + packageFileName(offer->version) + "\"" +
               (offer->noLength ? std::string() : " length=\"" + std::to_string(length) + "\"") +
               " type=\"text/plain\" sparkle:version=\"" + xmlEscape(offer->version) +
               "\" sparkle:shortVersionString=\"" + xmlEscape(offer->version) + "\"" +
               (signature.empty() ? "" : " sparkle:edSignature=\"" + base64(signature) + "\"") +
               " />\n    </item>\n";
    }
    xml += "  </channel>\n</rss>\n";
    return xml;
}

std::optional<UpdateFeed::Package> UpdateFeed::package(const std::string& fileName) const {
    std::optional<Offer> offer;
    {
        std::lock_guard lock(m_mutex);
        offer = m_offer;
    }
    // Only the current offer's file name is served; any other name, or no offer at all, gives
    // nothing.
    if (!offer || fileName != packageFileName(offer->version)) {
        return std::nullopt;
    }
    Package served{packageContent(offer->version, offer->size), offer->chunked};
    // Filler '+' bytes after the signed content, so the extra bytes count toward neither the
    // declared length nor the signature.
    served.content.append(offer->extraBytes, '+');
    return served;
}

nlohmann::json UpdateFeed::configure(const nlohmann::json& body) {
    if (!body.is_object()) {
        throw std::invalid_argument("the body must be a JSON object");
    }
    // Locked for the whole update, so state reported by stateLocked matches the changes just made.
    std::lock_guard lock(m_mutex);
    const auto version = body.find("version");
    if (version != body.end()) {
        if (version->is_null()) {
            m_offer.reset();
        } else if (!version->is_string() || !versionUsable(version->get<std::string>())) {
            throw std::invalid_argument(
                "version must be null or text of letters, digits, '.' and '-'");
        } else {
            // A new Offer replaces the old one, so settings not repeated in the same body are not
            // carried over from the previous offer.
            m_offer = Offer{version->get<std::string>()};
        }
    }
    // With no offer, whether none was set or version was null, every other field in the body is
    // ignored.
    if (m_offer) {
        if (const auto notes = body.find("notes"); notes != body.end()) {
            if (!notes->is_string() || notes->get<std::string>().find("]]>") != std::string::npos) {
                throw std::invalid_argument("notes must be text without ]]>");
            }
            m_offer->notes = notes->get<std::string>();
        }
        m_offer->wrongSignature = optionalFlag(body, "wrong_signature", m_offer->wrongSignature);
        m_offer->wrongLength = optionalFlag(body, "wrong_length", m_offer->wrongLength);
        m_offer->chunked = optionalFlag(body, "chunked", m_offer->chunked);
        m_offer->noLength = optionalFlag(body, "no_length", m_offer->noLength);
        m_offer->size = optionalSize(body, "size", m_offer->size);
        m_offer->extraBytes = optionalSize(body, "extra_bytes", m_offer->extraBytes);
    }
    return stateLocked();
}

nlohmann::json UpdateFeed::state() const {
    std::lock_guard lock(m_mutex);
    return stateLocked();
}

nlohmann::json UpdateFeed::stateLocked() const {
    // The caller must hold m_mutex; configure calls this while already holding the lock, which
    // std::mutex does not allow taking twice.
    nlohmann::json out = {{"version", nullptr}, {"signed", !m_keyPem.empty()}};
    if (m_offer) {
        out = {{"version", m_offer->version},
               {"notes", m_offer->notes},
               {"wrong_signature", m_offer->wrongSignature},
               {"wrong_length", m_offer->wrongLength},
               {"size", m_offer->size},
               {"extra_bytes", m_offer->extraBytes},
               {"chunked", m_offer->chunked},
               {"no_length", m_offer->noLength},
               {"signed", !m_keyPem.empty()}};
    }
    return out;
}

} // namespace demo
