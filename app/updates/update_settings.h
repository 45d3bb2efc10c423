#pragma once

#include <QByteArray>
#include <QString>

namespace vestrel {

// Where updates come from and how they are checked. Both are settings of the
// build; the environment can point a test or demo run elsewhere.
namespace update_settings {

// VESTREL_UPDATE_BASE_URL, else the build's update server; without a trailing
// "/". Empty when neither is set.
QString baseUrl();

// The update feed: the base URL + "/app_update/appcast.xml"; empty without a base URL.
QString feedUrl();

// The PEM text of the Ed25519 public key updates are signed for: the file
// named by VESTREL_UPDATE_KEY_FILE, else the key built into the program.
// Empty when there is none (or the file cannot be read): nothing can then be
// installed.
QByteArray publicKeyPem();

} // namespace update_settings
} // namespace vestrel
