#pragma once

#include <QList>
#include <QString>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "platform/mdnsservice.h"

namespace flicklet::test {

// An mDNS layer in memory: live publications can be inspected, browse
// callbacks fired and pending resolves answered as avahi would.
class FakeMdns final : public MdnsService {
 public:
  struct Published {
    PublishRequest request;
    bool live = true;
  };
  struct Browsing {
    QString type;
    BrowseCallbacks callbacks;
    bool live = true;
  };
  struct Resolving {
    MdnsServiceRef service;
    ResolveCallback done;
    bool live = true;
  };

  bool isAvailable() const override { return running; }
  QString localHostName() const override { return ownHostName; }
  void setHostNameChangedCallback(HostNameCallback changed) override {
    hostNameChanged = std::move(changed);
  }
  // The daemon renames the host (after a clash, or by its owner) and runs
  // again under the new name. Like avahi's layer, the live publications stay
  // up under the names they were made with.
  void renameHost(const QString& name) {
    ownHostName = name;
    if (hostNameChanged) {
      hostNameChanged();
    }
  }

  std::unique_ptr<MdnsPublication> publish(const PublishRequest& request,
                                           PublishedCallback /*published*/) override {
    auto record = std::make_shared<Published>(Published{request});
    publications.push_back(record);
    return std::make_unique<Handle<Published, MdnsPublication>>(record, request.name);
  }
  std::unique_ptr<MdnsBrowse> browse(const QString& type, BrowseCallbacks callbacks) override {
    auto record = std::make_shared<Browsing>(Browsing{type, std::move(callbacks)});
    browses.push_back(record);
    return std::make_unique<Handle<Browsing, MdnsBrowse>>(record);
  }
  std::unique_ptr<MdnsLookup> resolve(const MdnsServiceRef& service,
                                      ResolveCallback done) override {
    auto record = std::make_shared<Resolving>(Resolving{service, std::move(done)});
    resolves.push_back(record);
    return std::make_unique<Handle<Resolving, MdnsLookup>>(record);
  }
  std::unique_ptr<MdnsLookup> resolveHostName(const QString& /*hostName*/,
                                              HostCallback /*done*/) override {
    return std::make_unique<Handle<Resolving, MdnsLookup>>(std::make_shared<Resolving>());
  }

  // The one live publication (null when none).
  const Published* livePublication() const {
    const Published* found = nullptr;
    for (const auto& p : publications) {
      if (p->live) {
        found = p.get();
      }
    }
    return found;
  }
  // The live publication; the test has checked that there is one.
  const Published& publication() const {
    const Published* found = livePublication();
    if (found == nullptr) {
      std::abort();
    }
    return *found;
  }
  Browsing& browsing() const {
    Browsing* found = liveBrowse();
    if (found == nullptr) {
      std::abort();
    }
    return *found;
  }
  int livePublicationCount() const {
    int n = 0;
    for (const auto& p : publications) {
      n += p->live ? 1 : 0;
    }
    return n;
  }
  Browsing* liveBrowse() const {
    for (auto it = browses.rbegin(); it != browses.rend(); ++it) {
      if ((*it)->live) {
        return it->get();
      }
    }
    return nullptr;
  }
  int liveResolveCount() const {
    int n = 0;
    for (const auto& r : resolves) {
      n += r->live ? 1 : 0;
    }
    return n;
  }

  static MdnsServiceRef peer(const QString& name,
                             const QString& type = QStringLiteral("_Flicklet._tcp.")) {
    return MdnsServiceRef{name, type, QStringLiteral("local"), 2, 0};
  }
  // Fires found/removed on the live browser.
  void find(const QString& name, bool more = false) {
    browsing().callbacks.found(peer(name), more);
  }
  void lose(const QString& name, bool more = false) {
    browsing().callbacks.removed(peer(name), more);
  }
  // Answers the live resolve of that name, which stays live as avahi's
  // does (answer again to report a change); false when there is none.
  bool answer(const QString& name, const QString& hostName, const QStringList& addresses,
              quint16 port, const QMap<QString, QByteArray>& txt) {
    for (const auto& r : resolves) {
      if (r->live && r->service.name == name) {
        MdnsResolved resolved;
        resolved.service = r->service;
        resolved.hostName = hostName;
        resolved.addresses = addresses;
        resolved.port = port;
        resolved.hasTxt = !txt.isEmpty();
        resolved.txt = txt;
        const ResolveCallback done = r->done;
        done(resolved);
        return true;
      }
    }
    return false;
  }

  bool running = true;
  QString ownHostName = QStringLiteral("fakehost.local");
  HostNameCallback hostNameChanged;
  std::vector<std::shared_ptr<Published>> publications;
  std::vector<std::shared_ptr<Browsing>> browses;
  std::vector<std::shared_ptr<Resolving>> resolves;

 private:
  template <typename Record, typename Base>
  class Handle final : public Base {
   public:
    explicit Handle(std::shared_ptr<Record> record, QString name = {})
        : m_record(std::move(record)), m_name(std::move(name)) {}
    ~Handle() override { m_record->live = false; }
    QString currentName() const { return m_name; }

   private:
    std::shared_ptr<Record> m_record;
    QString m_name;
  };
};

}  // namespace flicklet::test
