#pragma once

#include <QStringList>

namespace flicklet {

// Browser sharing as the engine and the panels start it. Every call returns
// at once; failures are shown to the user by the implementation.
class BrowserShareService {
 public:
  BrowserShareService() = default;
  virtual ~BrowserShareService() = default;
  BrowserShareService(const BrowserShareService&) = delete;
  BrowserShareService& operator=(const BrowserShareService&) = delete;

  // Local link and QR code; nothing for an empty list.
  virtual void presentWithFileURLs(const QStringList& paths) = 0;
  // End-to-end encrypted link through the relay; nothing for an empty list.
  virtual void presentGlobalWithFileURLs(const QStringList& paths) = 0;
};

// The relay tunnel client's launch hook.
class TunnelClientService {
 public:
  TunnelClientService() = default;
  virtual ~TunnelClientService() = default;
  TunnelClientService(const TunnelClientService&) = delete;
  TunnelClientService& operator=(const TunnelClientService&) = delete;

  // Starts reconnecting in the background when a saved tunnel drop is still
  // live; otherwise does nothing.
  virtual void restoreOnLaunch() = 0;
};

}  // namespace flicklet
