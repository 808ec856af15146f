#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include <tl/expected.hpp>
#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"

namespace flicklet {

// What the remote-destination window holds when it is validated or added.
struct RemoteDestinationForm {
  QString host;
  QString user;
  QString password;  // goes to the keychain only
  QString path;
  QString nickname;
};

// Removes keychain items of remote destinations (the store is the
// secure-copy controller's keychainStorePassword).
class DestinationKeychain {
 public:
  DestinationKeychain() = default;
  virtual ~DestinationKeychain() = default;
  DestinationKeychain(const DestinationKeychain&) = delete;
  DestinationKeychain& operator=(const DestinationKeychain&) = delete;

  virtual void removePassword(const QString& service, const QString& account) = 0;
  // Every item of the program's own schema (a settings reset).
  virtual void removeAllPasswords() = 0;
};

// The destination list as the user shapes it: handing discoveredServices to
// the tables, panels and the three clipboard and message menus, the manual
// and remote destinations added by hand and their persistence in
// additionalDestinations.
class DestinationList final {
  Q_DISABLE_COPY_MOVE(DestinationList)

 public:
  enum class ButtonState { Off, On, Mixed };

  static constexpr char kNoClipboards[] = "no clipboards available";
  static constexpr char kNoDestinations[] = "no destinations available";
  static constexpr char kIOSMark[] = " (iOS)";

  // The state the list keeps in order.
  struct Context {
    const ControllerServices& services;
    PeersAndDestinations& peers;
    InterfaceState& ui;
    HandedInFiles& handedIn;
  };
  explicit DestinationList(Context context);
  ~DestinationList();

  void sortDestinations();
  void sortClipboardMenu();

  // Stored manual and remote destinations into discoveredServices (start-up,
  // a network change). An entry of an earlier version with its password in
  // place moves the password to the keychain.
  void loadStoredManualDestinations();
  // The cloud folder's row, once (it lives in discoveredServices only).
  void addICloudDestination();
  // The debug menu item: the list and the destinations window as they are.
  void printDebugInfo();

  // The manual window's add button. A host that would not make a valid
  // entry is refused with a text for the window; nothing is stored then.
  tl::expected<QString, QString> addAdditionalDestinationAction(const QString& host,
                                                                const QString& nickname,
                                                                bool iOSChecked);
  // The remote window's validate toggle; the form is kept for the add that
  // follows a successful validation.
  tl::expected<void, QString> validateAdditionalRemoteDestinationAction(
      ButtonState state, const RemoteDestinationForm& form);
  void validateRemoteDestination();
  // The remote window's add button (with the form as it stands).
  tl::expected<QString, QString> addAdditionalRemoteDestinationAction(
      const RemoteDestinationForm& form);
  // After a validation run (from the secure-copy controller): adds the kept form.
  void addAdditionalRemoteDestination();

  // A stored row the user removed: out of additionalDestinations (saved),
  // and, for the last remote entry of a host and user, its keychain item.
  void forgetStoredDestination(const QString& entry);

  void setKeychain(DestinationKeychain* keychain) { m_keychain = keychain; }
  DestinationKeychain* keychain() const { return m_keychain; }

  // Texts a field may not hold; empty when the form is fine.
  static QString manualHostError(const QString& host);
  static QString remoteFormError(const RemoteDestinationForm& form);
  static QString withoutSeparators(const QString& text);
  // The menu title of an entry ("%@: %@").
  static QString menuTitleForEntry(const QString& entry);

 private:
  void storeAndList(const QString& entry);
  void removeValidationFile();

  Context m_c;
  DestinationKeychain* m_keychain = nullptr;
  RemoteDestinationForm m_remoteForm;
  QString m_validationFile;
};

}  // namespace flicklet
