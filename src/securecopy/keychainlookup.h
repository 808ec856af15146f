#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace flicklet {

class Keychain;

// The password stored for user at host, or nothing (with the reason logged)
// when the keychain has none or cannot be read.
std::optional<QByteArray> copyStoredPassword(Keychain& keychain, const QString& host,
                                             const QString& user);

}  // namespace flicklet
