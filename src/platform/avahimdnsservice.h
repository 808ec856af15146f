#pragma once

#include <QObject>

#include <memory>
#include <set>

#include "platform/mdnsservice.h"

struct AvahiClient;

namespace flicklet {

// MdnsService on avahi-client. The client is made with "no fail", so the
// program starts and works with manual destinations when no avahi-daemon
// runs, and picks the daemon up when it appears. When the daemon goes away
// the client is made anew: publications, browses and resolves that are still
// wanted are set up again once it answers, and the services a browse had
// reported are reported removed meanwhile. The host name is the daemon's
// own, read each time the client reaches the running state, so a rename after
// a clash (or by the daemon's owner) is seen once it is established.
class AvahiMdnsService final : public QObject, public MdnsService {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AvahiMdnsService)

 public:
  explicit AvahiMdnsService(QObject* parent = nullptr);
  ~AvahiMdnsService() override;

  bool isAvailable() const override;
  QString localHostName() const override;
  void setHostNameChangedCallback(HostNameCallback changed) override;
  std::unique_ptr<MdnsPublication> publish(const PublishRequest& request,
                                           PublishedCallback published) override;
  std::unique_ptr<MdnsBrowse> browse(const QString& type, BrowseCallbacks callbacks) override;
  std::unique_ptr<MdnsLookup> resolve(const MdnsServiceRef& service, ResolveCallback done) override;
  std::unique_ptr<MdnsLookup> resolveHostName(const QString& hostName, HostCallback done) override;

  // The handles' common base: set up on the daemon when it answers, torn
  // down when it goes away. Public for the handle classes of the .cpp only.
  class Handle {
   public:
    explicit Handle(AvahiMdnsService* owner) : m_owner(owner) {}
    virtual ~Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    virtual void establish() = 0;
    virtual void tearDown() = 0;
    void detach() { m_owner = nullptr; }

   protected:
    AvahiMdnsService* m_owner;
  };
  void add(Handle* handle);
  void remove(Handle* handle);
  ::AvahiClient* client() const { return m_client; }
  bool running() const { return m_running; }

 private:
  struct Impl;
  void createClient();
  void handleClientState(::AvahiClient* client, int state);

  std::unique_ptr<Impl> d;
  ::AvahiClient* m_client = nullptr;
  bool m_running = false;
  std::set<Handle*> m_handles;
};

}  // namespace flicklet
