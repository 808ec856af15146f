/*
 * Stores, finds and removes passwords through libsecret's blocking calls, each item addressed by a
 * service and account pair under one schema. Failures are reduced to the keychain status codes by
 * statusFromError, logged, and either returned or, for the removals, dropped. Storing begins with
 * a lookup, so an unchanged password is not written again.
 */
#include "securecopy/secretservicekeychain.h"

// GLib uses "signals" as a name; keep Qt's macro away from its headers.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <cstring>

#include "platform/logging.h"

namespace flicklet {
namespace {

// Built once and kept for the life of the process, so each call passes the same schema. The
// attribute names must match those in the variadic calls below, and the null name ends the list.
// SECRET_SCHEMA_NONE leaves matching by schema name on, which keeps searches to items stored under
// this schema.
const SecretSchema* passwordSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = SecretServiceKeychain::kSchemaName;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Maps a libsecret failure to the keychain status it stands for.
int statusFromError(const GError* error) {
  // No error is not the same as success for a lookup, which also ends this way when nothing
  // matches; keychainCopyPassword tells the two apart.
  if (error == nullptr) {
    return kKeychainOK;
  }
  // Bus and I/O errors not picked out in this block fall through to the unknown status at the end.
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
    if (error->domain == G_DBUS_ERROR &&
        (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NO_SERVER ||
         error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
         error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED)) {
      return kKeychainNoDefaultKeychain;
    }
    // A cancelled request counts as a refused authorization, not as an unknown failure.
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
      return kKeychainAuthFailed;
    }
  }
  if (error->domain == SECRET_ERROR) {
    if (error->code == SECRET_ERROR_IS_LOCKED) {
      return kKeychainAuthFailed;
    }
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
      return kKeychainNoDefaultKeychain;
    }
  }
  return kKeychainUnknownError;
}

}  // namespace

tl::expected<QByteArray, int> SecretServiceKeychain::keychainCopyPassword(const QString& service,
                                                                          const QString& account) {
  const QByteArray serviceBytes = service.toUtf8();
  const QByteArray accountBytes = account.toUtf8();
  GError* error = nullptr;
  // The attribute list is variadic, so it must end in a null of pointer type. The byte arrays are
  // named locals because their data has to outlive the call.
  gchar* password = secret_password_lookup_sync(
      passwordSchema(), nullptr, &error, "service", serviceBytes.constData(), "account",
      accountBytes.constData(), static_cast<void*>(nullptr));
  // The status is worked out first, as the error is freed just below.
  const int status = statusFromError(error);
  if (error != nullptr) {
    qCWarning(lcSecureCopy, "keychain lookup failed: %s", error->message);
    g_error_free(error);
  }
  if (password != nullptr) {
    // The bytes are copied before libsecret's buffer is released; secret_password_free also wipes
    // it, which a plain g_free would not do.
    QByteArray copy(password, static_cast<qsizetype>(std::strlen(password)));
    secret_password_free(password);
    return copy;
  }
  switch (status) {
    // Reached with no password and no error, which means that no item matched, so OK becomes "not
    // found" for the caller.
    case kKeychainOK:
      qCInfo(lcSecureCopy) << "keychain item not found";
      return tl::make_unexpected(static_cast<int>(kKeychainItemNotFound));
    case kKeychainNoDefaultKeychain:
      qCInfo(lcSecureCopy) << "No default keychain!";
      break;
    case kKeychainAuthFailed:
      qCWarning(lcSecureCopy) << "authorization failed.";
      break;
    default:
      qCWarning(lcSecureCopy) << "unknown error";
      break;
  }
  return tl::make_unexpected(status);
}

int SecretServiceKeychain::keychainStorePassword(const QString& service, const QString& account,
                                                 const QByteArray& password) {
  const auto existing = keychainCopyPassword(service, account);
  if (existing && *existing == password) {
    qCInfo(lcSecureCopy) << "keychain item already exists.";
    return kKeychainOK;
  }
  // Only a missing keychain stops the store here. After "not found", a refused authorization or an
  // unknown error the store is still tried, and its own result is what counts.
  if (!existing && existing.error() == kKeychainNoDefaultKeychain) {
    qCWarning(lcSecureCopy)
        << "SecKeychainCopyDefault failed. Make sure you have a keychain available.";
    return kKeychainNoDefaultKeychain;
  }
  const QByteArray serviceBytes = service.toUtf8();
  const QByteArray accountBytes = account.toUtf8();
  // The label is for display in keychain tools; lookups go by the attributes. Account "ann" on
  // service "host1" gives "Flicklet: ann@host1".
  const QByteArray label = "Flicklet: " + accountBytes + '@' + serviceBytes;
  // QByteArray data is always NUL-terminated, as libsecret wants it.
  GError* error = nullptr;
  // libsecret overwrites an item with the same attributes, so a changed password needs no removal
  // first.
  const gboolean stored = secret_password_store_sync(
      passwordSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), password.constData(), nullptr,
      &error, "service", serviceBytes.constData(), "account", accountBytes.constData(),
      static_cast<void*>(nullptr));
  const int status = stored ? kKeychainOK : statusFromError(error);
  if (error != nullptr) {
    qCWarning(lcSecureCopy, "keychain store failed: %s", error->message);
    g_error_free(error);
  }
  if (status == kKeychainOK) {
    // An equal password has returned early, so an existing item here held a different one.
    if (existing) {
      qCInfo(lcSecureCopy) << "keychain item replaced.";
    }
    return kKeychainOK;
  }
  if (status == kKeychainAuthFailed) {
    qCWarning(lcSecureCopy) << "authorization failed.";
  } else if (status == kKeychainNoDefaultKeychain) {
    qCWarning(lcSecureCopy)
        << "SecKeychainCopyDefault failed. Make sure you have a keychain available.";
  } else {
    qCWarning(lcSecureCopy) << "unknown error adding password to keychain";
  }
  return status;
}

void SecretServiceKeychain::removePassword(const QString& service, const QString& account) {
  const QByteArray serviceBytes = service.toUtf8();
  const QByteArray accountBytes = account.toUtf8();
  GError* error = nullptr;
  secret_password_clear_sync(passwordSchema(), nullptr, &error, "service", serviceBytes.constData(),
                             "account", accountBytes.constData(), static_cast<void*>(nullptr));
  // Having nothing to remove sets no error and so passes silently. The caller is not told of a
  // failure; it appears only in the log.
  if (error != nullptr) {
    qCWarning(lcSecureCopy, "keychain item could not be removed: %s", error->message);
    g_error_free(error);
  }
}

void SecretServiceKeychain::removeAllPasswords() {
  GError* error = nullptr;
  // No attributes: every item of this schema.
  secret_password_clear_sync(passwordSchema(), nullptr, &error, static_cast<void*>(nullptr));
  // As in removePassword, a failure is only logged.
  if (error != nullptr) {
    qCWarning(lcSecureCopy, "keychain items could not be removed: %s", error->message);
    g_error_free(error);
  }
}

}  // namespace flicklet
