#pragma once

#include <QString>

#include "engine/ports/transferstatus.h"

namespace flicklet {

// The secure-copy controller as the engine uses it. All calls are made on
// the main thread and return at once; the copy runs on its own worker.
class SecureCopyService {
 public:
  SecureCopyService() = default;
  virtual ~SecureCopyService() = default;
  SecureCopyService(const SecureCopyService&) = delete;
  SecureCopyService& operator=(const SecureCopyService&) = delete;

  virtual void beginSCPUpload(const QString& path, const QString& remoteUser,
                              const QString& remoteHost, const QString& remotePath) = 0;
  virtual void beginSCPUploadValidation(const QString& path, const QString& remoteUser,
                                        const QString& remoteHost, const QString& remotePath) = 0;
  virtual void isValidation(bool validation) = 0;
  virtual void cancelSCPaction() = 0;
  virtual void cancelSCP() = 0;
  virtual void stopAuthProgressBarAnimation() = 0;
  // Stores (or replaces) the password of the item for this service and
  // account; false when the keychain could not take it.
  virtual bool keychainStorePassword(const QString& service, const QString& account,
                                     const QString& password) = 0;
};

// What the secure-copy controller calls back on the central controller.
class SecureCopyHost {
 public:
  SecureCopyHost() = default;
  virtual ~SecureCopyHost() = default;
  SecureCopyHost(const SecureCopyHost&) = delete;
  SecureCopyHost& operator=(const SecureCopyHost&) = delete;

  virtual void getGoing(bool going) = 0;
  virtual void setTransferInProgress(bool inProgress) = 0;
  virtual void setMenubarState(TransferPhase state) = 0;
  virtual void cancelTransfer() = 0;
  virtual void finishUp() = 0;
  virtual void addAdditionalRemoteDestination() = 0;
};

}  // namespace flicklet
