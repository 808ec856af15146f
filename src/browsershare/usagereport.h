#pragma once

#include <QNetworkRequest>
#include <QString>

#include <optional>

class QNetworkAccessManager;

namespace flicklet {

class Settings;

// After each global share, one fire-and-forget POST to the relay's
// statistics endpoint with the shared size, unless the user opted out.
class UsageReport final {
 public:
  // A bool the program only reads; absent reads as false.
  static constexpr int kTransferTimeoutMs = 60000;

  UsageReport(const Settings& settings, QNetworkAccessManager& network);
  UsageReport(const UsageReport&) = delete;
  UsageReport& operator=(const UsageReport&) = delete;

  // Returns before the request completes; its answer is never looked at.
  // Main thread (the network manager's).
  void reportUsage(const QString& relayStatURL, qint64 bytes);

  // The endpoint with its query replaced by kind=global&size=N (a negative
  // count as 0); nothing when the endpoint does not parse.
  static std::optional<QNetworkRequest> request(const QString& relayStatURL, qint64 bytes);

 private:
  const Settings& m_settings;
  QNetworkAccessManager& m_network;
};

}  // namespace flicklet
