/*
 * Publishes, browses and resolves mDNS services through the avahi client library. Each request
 * becomes a handle that the caller owns and that the service knows by plain pointer in m_handles.
 * One avahi client drives them all: when it reports RUNNING, handleClientState() calls establish()
 * on the registered handles, and when it fails, tearDown() drops their avahi objects before the
 * client is replaced. A handle made while the daemon is away simply waits for the next RUNNING.
 * Avahi can call back from inside the call that creates an object, and a caller's callback may
 * destroy handles, which shapes much of the order below.
 */
#include "platform/avahimdnsservice.h"

#include <QHash>
#include <QSet>
#include <QTimer>

#include <memory>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include "platform/avahipoll.h"
#include "platform/logging.h"

namespace flicklet {
namespace {

// Used just when avahi_client_new() itself fails; a client that was created waits for the daemon
// on its own.
constexpr int kClientRetryMs = 5000;

// avahi wants types without the trailing dot; reports give it back.
QByteArray avahiType(const QString& type) {
  QString t = type;
  while (t.endsWith(QLatin1Char('.'))) {
    t.chop(1);
  }
  return t.toUtf8();
}

QString dottedType(const char* type) {
  QString t = QString::fromUtf8(type);
  if (!t.endsWith(QLatin1Char('.'))) {
    t += QLatin1Char('.');
  }
  return t;
}

// Null makes avahi use its default domain. The pointer borrows from the argument, so the
// QByteArray must outlive the avahi call it is passed to.
const char* domainOrNull(const QByteArray& domain) {
  return domain.isEmpty() ? nullptr : domain.constData();
}

// A null client reads as "disconnected", so a caller can pass on whatever client pointer it has at
// the time of a failure.
QString errorText(AvahiClient* client) {
  return QString::fromUtf8(
      avahi_strerror(client != nullptr ? avahi_client_errno(client) : AVAHI_ERR_DISCONNECTED));
}

// --- handles ---

// A handle known to its owner from construction to destruction, so the owner
// can establish it again and tear it down as the daemon comes and goes.
class RegisteredHandle : public AvahiMdnsService::Handle {
 public:
  // Registers while the derived part is not built yet, which is fine because add() just stores the
  // pointer. establish() is virtual and has to wait until the constructor is done; publish(),
  // browse() and the resolve functions call it then.
  explicit RegisteredHandle(AvahiMdnsService* owner) : Handle(owner) { m_owner->add(this); }
  ~RegisteredHandle() override {
    // The service may be destroyed before its handles. Its destructor calls detach() on those
    // still registered, and then there is no set left to leave.
    if (m_owner != nullptr) {
      m_owner->remove(this);
    }
  }
};

// --- publication ---

class Publication final : public MdnsPublication, public RegisteredHandle {
 public:
  Publication(AvahiMdnsService* owner, MdnsService::PublishRequest request,
              MdnsService::PublishedCallback published)
      : RegisteredHandle(owner), m_request(std::move(request)), m_published(std::move(published)) {
    m_name = m_request.name.toUtf8();
  }
  // Each derived class frees its avahi object in its own destructor: by the time the base
  // destructor runs, the override can no longer be reached. Unregistering follows after that, in
  // the base.
  ~Publication() override { tearDown(); }
  QString currentName() const override { return QString::fromUtf8(m_name); }

  // Can be called repeatedly: once from publish() and again on each RUNNING. A group that still
  // holds its service is left alone; one that is new or was emptied by reset() is filled again,
  // under the current m_name, so a name found by an earlier rename() is kept.
  void establish() override {
    if (m_owner == nullptr || !m_owner->running()) {
      return;
    }
    if (m_group == nullptr) {
      m_group = avahi_entry_group_new(m_owner->client(), &Publication::groupCallback, this);
      if (m_group == nullptr) {
        qCWarning(lcPlatform).noquote() << QStringLiteral("mDNS: cannot make an entry group: %1")
                                               .arg(errorText(m_owner->client()));
        return;
      }
    }
    if (!avahi_entry_group_is_empty(m_group)) {
      return;
    }
    addAndCommit();
  }

  void tearDown() override {
    if (m_group != nullptr) {
      avahi_entry_group_free(m_group);
      m_group = nullptr;
    }
  }

  // The daemon re-registers its host name: withdraw until it runs again.
  void reset() {
    // Keeps the group but empties it, which is what lets the next establish() get past its "is
    // empty" test.
    if (m_group != nullptr) {
      avahi_entry_group_reset(m_group);
    }
  }

 private:
  void addAndCommit() {
    AvahiStringList* txt = nullptr;
    // avahi_string_list_add_pair prepends: add in reverse to keep the order.
    for (auto it = m_request.txt.crbegin(); it != m_request.txt.crend(); ++it) {
      txt = avahi_string_list_add_pair(txt, it->first.toUtf8().constData(),
                                       it->second.toUtf8().constData());
    }
    const QByteArray type = avahiType(m_request.type);
    const QByteArray domain = m_request.domain.toUtf8();
    // A name already taken within the local daemon is reported by the add call itself and handled
    // by this loop, with a new name each round and 20 rounds at most. A clash with another host
    // shows up only after the commit and arrives in groupCallback(). Errors other than a collision
    // end the loop, since another name would not help.
    for (int attempt = 0; attempt < 20; ++attempt) {
      // The null host name stands for this machine's own name as the daemon knows it. Interface
      // and protocol are left open, so the service is announced wherever the daemon is active.
      const int ret = avahi_entry_group_add_service_strlst(
          m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_name.constData(),
          type.constData(), domainOrNull(domain), nullptr, m_request.port, txt);
      if (ret == AVAHI_ERR_COLLISION) {
        rename();
        continue;
      }
      if (ret < 0) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("mDNS: cannot publish \"%1\": %2")
                   .arg(QString::fromUtf8(m_name), QString::fromUtf8(avahi_strerror(ret)));
        break;
      }
      const int committed = avahi_entry_group_commit(m_group);
      if (committed < 0) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("mDNS: cannot publish \"%1\": %2")
                   .arg(QString::fromUtf8(m_name), QString::fromUtf8(avahi_strerror(committed)));
      }
      break;
    }
    // The list stays ours after the add call, and every way out of the loop passes here.
    avahi_string_list_free(txt);
  }

  // Avahi counts up: "Desk" becomes "Desk #2", then "Desk #3". The result replaces m_name, so
  // currentName(), later attempts and later registrations go on from it, while m_request keeps the
  // name first asked for. The string is allocated by avahi and has to go back through
  // avahi_free().
  void rename() {
    char* alternative = avahi_alternative_service_name(m_name.constData());
    qCInfo(lcPlatform).noquote() << QStringLiteral(
                                        "mDNS: service name \"%1\" is taken, publishing as \"%2\"")
                                        .arg(QString::fromUtf8(m_name),
                                             QString::fromUtf8(alternative));
    m_name = QByteArray(alternative);
    avahi_free(alternative);
  }

  static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<Publication*>(userdata);
    if (self->m_group == nullptr) {
      self->m_group = group;  // the first call comes from inside avahi_entry_group_new
    }
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        qCInfo(lcPlatform).noquote()
            << QStringLiteral("mDNS: published \"%1\"").arg(QString::fromUtf8(self->m_name));
        // Runs each time the group gets established, so again after a rename or a daemon restart,
        // and passes the name really in use, which may differ from the requested one.
        if (self->m_published) {
          self->m_published(QString::fromUtf8(self->m_name));
        }
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        // The group still holds the service under the lost name, so it is emptied before the
        // service is added again under the new one.
        self->rename();
        avahi_entry_group_reset(group);
        self->addAndCommit();
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("mDNS: publishing \"%1\" failed: %2")
                   .arg(QString::fromUtf8(self->m_name),
                        QString::fromUtf8(avahi_strerror(
                            avahi_client_errno(avahi_entry_group_get_client(group)))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  MdnsService::PublishRequest m_request;
  MdnsService::PublishedCallback m_published;
  QByteArray m_name;
  AvahiEntryGroup* m_group = nullptr;
};

// --- browse ---

class Browse final : public MdnsBrowse, public RegisteredHandle {
 public:
  Browse(AvahiMdnsService* owner, QString type, MdnsService::BrowseCallbacks callbacks)
      : RegisteredHandle(owner), m_type(std::move(type)), m_callbacks(std::move(callbacks)) {}
  // Frees the browser without going through tearDown(), which would report every seen service as
  // removed to a caller that is just dropping the browse.
  ~Browse() override { freeBrowser(); }

  void establish() override {
    // m_failed is not cleared again: after avahi reports a browser failure, this object stays
    // stopped even when the daemon comes back. A null return below does not set it, so that case
    // is tried again on the next RUNNING.
    if (m_owner == nullptr || !m_owner->running() || m_browser != nullptr || m_failed) {
      return;
    }
    m_browser = avahi_service_browser_new(m_owner->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                          avahiType(m_type).constData(), nullptr,
                                          AvahiLookupFlags(0), &Browse::callback, this);
    if (m_browser == nullptr) {
      qCWarning(lcPlatform).noquote()
          << QStringLiteral("mDNS: cannot browse %1: %2").arg(m_type, errorText(m_owner->client()));
    }
  }

  // The daemon went away: what was seen is gone until it answers again.
  void tearDown() override {
    freeBrowser();
    // m_seen is emptied before the callbacks run, while m_refs is kept until the loop ends because
    // it supplies the reference each callback gets.
    const auto seen = m_seen;
    m_seen.clear();
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
      if (m_callbacks.removed) {
        m_callbacks.removed(m_refs.value(it.key()), false);
      }
    }
    m_refs.clear();
  }

 private:
  void freeBrowser() {
    if (m_browser != nullptr) {
      avahi_service_browser_free(m_browser);
      m_browser = nullptr;
    }
  }

  static void callback(AvahiServiceBrowser* /*browser*/, AvahiIfIndex interface,
                       AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                       const char* type, const char* domain, AvahiLookupResultFlags /*flags*/,
                       void* userdata) {
    auto* self = static_cast<Browse*>(userdata);
    switch (event) {
      case AVAHI_BROWSER_NEW:
      case AVAHI_BROWSER_REMOVE: {
        MdnsServiceRef ref{QString::fromUtf8(name), dottedType(type), QString::fromUtf8(domain),
                           int(interface), int(protocol)};
        // Identifies a service regardless of where it was seen. Type and domain are lowered
        // because DNS names compare without regard to case; the instance name is kept as reported.
        const QString key = ref.name + QLatin1Char('\n') + ref.type.toLower() + QLatin1Char('\n') +
                            ref.domain.toLower();
        // Packs interface and protocol into one number, for example interface 3 with protocol 0
        // gives 48. A service seen on interfaces 2 and 3 has the places {32, 48}: the first NEW
        // calls found, the second is silent. A REMOVE on 2 leaves {48} and is silent too; the one
        // on 3 empties the set and calls removed.
        const int where = int(interface) * 16 + int(protocol);
        if (event == AVAHI_BROWSER_NEW) {
          QSet<int>& places = self->m_seen[key];
          const bool first = places.isEmpty();
          places.insert(where);
          if (first) {
            // The reference of the first sighting is the one kept, with its interface and
            // protocol, and removed later hands back this same one even if the last sighting was
            // on another interface.
            self->m_refs.insert(key, ref);
            if (self->m_callbacks.found) {
              self->m_callbacks.found(ref, false);
            }
          }
        } else {
          auto it = self->m_seen.find(key);
          // A removal for a service that was not reported as found has nothing to undo.
          if (it == self->m_seen.end()) {
            return;
          }
          it->remove(where);
          if (it->isEmpty()) {
            self->m_seen.erase(it);
            const MdnsServiceRef known = self->m_refs.take(key);
            if (self->m_callbacks.removed) {
              self->m_callbacks.removed(known, false);
            }
          }
        }
        break;
      }
      case AVAHI_BROWSER_FAILURE: {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("mDNS: browsing %1 failed: %2")
                   .arg(self->m_type,
                        errorText(self->m_owner != nullptr ? self->m_owner->client() : nullptr));
        self->m_failed = true;
        // Freed later: this call comes from inside the browser.
        AvahiServiceBrowser* dead = self->m_browser;
        // From here on neither establish() nor freeBrowser() touches the old browser, so it is not
        // freed twice. The caller is told last, when the state is settled.
        self->m_browser = nullptr;
        QTimer::singleShot(0, [dead] { avahi_service_browser_free(dead); });
        if (self->m_callbacks.stopped) {
          self->m_callbacks.stopped();
        }
        break;
      }
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
  }

  QString m_type;
  MdnsService::BrowseCallbacks m_callbacks;
  AvahiServiceBrowser* m_browser = nullptr;
  bool m_failed = false;
  QHash<QString, QSet<int>> m_seen;
  QHash<QString, MdnsServiceRef> m_refs;
};

// --- service resolve ---

// The resolver stays open after its first answer: avahi then reports each
// change of the service's SRV, TXT or address records to it.
class ServiceLookup final : public MdnsLookup, public RegisteredHandle {
 public:
  ServiceLookup(AvahiMdnsService* owner, MdnsServiceRef service, MdnsService::ResolveCallback done)
      : RegisteredHandle(owner), m_service(std::move(service)), m_done(std::move(done)) {}
  ~ServiceLookup() override { tearDown(); }

  void establish() override {
    // An open resolver is kept. After tearDown() the next RUNNING opens a new one, so a lookup
    // survives a daemon restart and may then answer again.
    if (m_owner == nullptr || !m_owner->running() || m_resolver != nullptr) {
      return;
    }
    const QByteArray name = m_service.name.toUtf8();
    const QByteArray domain = m_service.domain.toUtf8();
    // A negative interface or protocol in the reference means "any". A reference from a browse
    // carries the interface of its first sighting, and the lookup is then limited to that one. The
    // address is asked for as IPv4.
    m_resolver = avahi_service_resolver_new(
        m_owner->client(),
        m_service.interfaceIndex < 0 ? AVAHI_IF_UNSPEC : m_service.interfaceIndex,
        m_service.protocol < 0 ? AVAHI_PROTO_UNSPEC : m_service.protocol, name.constData(),
        avahiType(m_service.type).constData(), domainOrNull(domain), AVAHI_PROTO_INET,
        AvahiLookupFlags(0), &ServiceLookup::callback, this);
  }

  void tearDown() override {
    if (m_resolver != nullptr) {
      avahi_service_resolver_free(m_resolver);
      m_resolver = nullptr;
    }
  }

 private:
  static void callback(AvahiServiceResolver* /*resolver*/, AvahiIfIndex /*interface*/,
                       AvahiProtocol /*protocol*/, AvahiResolverEvent event, const char* /*name*/,
                       const char* /*type*/, const char* /*domain*/, const char* hostName,
                       const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                       AvahiLookupResultFlags /*flags*/, void* userdata) {
    auto* self = static_cast<ServiceLookup*>(userdata);
    if (event != AVAHI_RESOLVER_FOUND) {
      qCDebug(lcPlatform).noquote()
          << QStringLiteral("mDNS: resolving \"%1\" failed").arg(self->m_service.name);
      return;  // avahi keeps trying; the caller's time-out ends it
    }
    MdnsResolved resolved;
    // The caller's own reference is returned, not the names avahi reports, so the answer can be
    // matched with the request.
    resolved.service = self->m_service;
    resolved.hostName = QString::fromUtf8(hostName);
    // "desk.local." becomes "desk.local".
    while (resolved.hostName.endsWith(QLatin1Char('.'))) {
      resolved.hostName.chop(1);
    }
    // An answer carries one address at most; the list stays empty if there is none or it is not
    // IPv4.
    if (address != nullptr && address->proto == AVAHI_PROTO_INET) {
      char text[AVAHI_ADDRESS_STR_MAX];
      avahi_address_snprint(text, sizeof text, address);
      resolved.addresses << QString::fromLatin1(text);
    }
    resolved.port = port;
    // Lets the caller tell an answer without any TXT list from one whose entries gave no usable
    // pair.
    resolved.hasTxt = txt != nullptr;
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
      char* key = nullptr;
      char* value = nullptr;
      size_t size = 0;
      if (avahi_string_list_get_pair(item, &key, &value, &size) == 0) {
        const QString k = QString::fromUtf8(key);
        // The first entry wins when a key is repeated, as DNS-SD asks: "id=1" followed by "id=2"
        // gives 1.
        if (!resolved.txt.contains(k)) {
          // A key without "=" comes with a null value and is stored with an empty one. The size is
          // passed along because TXT values are binary and may contain zero bytes.
          resolved.txt.insert(k,
                              value != nullptr ? QByteArray(value, qsizetype(size)) : QByteArray());
        }
        // Both strings are copies made by avahi_string_list_get_pair() and belong to the caller;
        // the value may be null here.
        avahi_free(key);
        avahi_free(value);
      }
    }
    // The callback may destroy this object (and with it the resolver, which
    // avahi allows from inside its callback): nothing of it is used after.
    MdnsService::ResolveCallback done = self->m_done;
    if (done) {
      done(resolved);
    }
  }

  MdnsServiceRef m_service;
  MdnsService::ResolveCallback m_done;
  AvahiServiceResolver* m_resolver = nullptr;
};

// --- host-name resolve ---

class HostLookup final : public MdnsLookup, public RegisteredHandle {
 public:
  // Unlike ServiceLookup this gives a single answer: m_finished is set as soon as the result is
  // known, and later RUNNING states do not ask again. If the daemon goes away before that,
  // tearDown() drops the resolver without an answer and the next RUNNING starts over.
  HostLookup(AvahiMdnsService* owner, QString hostName, MdnsService::HostCallback done)
      : RegisteredHandle(owner), m_hostName(std::move(hostName)), m_done(std::move(done)) {}
  ~HostLookup() override {
    *m_alive = false;
    tearDown();
  }

  void establish() override {
    if (m_owner == nullptr || !m_owner->running() || m_resolver != nullptr || m_finished) {
      return;
    }
    m_resolver = avahi_host_name_resolver_new(m_owner->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                              m_hostName.toUtf8().constData(), AVAHI_PROTO_INET,
                                              AvahiLookupFlags(0), &HostLookup::callback, this);
    if (m_resolver == nullptr) {
      // Refused at once (a name the daemon cannot take, a client error):
      // answered "no address" on a later turn instead of never.
      qCWarning(lcPlatform).noquote()
          << QStringLiteral("mDNS: cannot resolve %1: %2")
                 .arg(m_hostName,
                      QString::fromUtf8(avahi_strerror(avahi_client_errno(m_owner->client()))));
      m_finished = true;
      // Queued so that resolveHostName() has returned the handle before the callback runs. The
      // lambda holds just a weak pointer to m_alive: if the lookup is destroyed in the meantime,
      // lock() gives null and "this" is not touched. With m_owner as the context, the call is
      // dropped when the service goes first.
      QMetaObject::invokeMethod(
          m_owner,
          [this, alive = std::weak_ptr<bool>(m_alive)] {
            if (const auto live = alive.lock(); live && *live && m_done) {
              m_done(QString());
            }
          },
          Qt::QueuedConnection);
    }
  }

  void tearDown() override {
    if (m_resolver != nullptr) {
      avahi_host_name_resolver_free(m_resolver);
      m_resolver = nullptr;
    }
  }

 private:
  static void callback(AvahiHostNameResolver* resolver, AvahiIfIndex /*interface*/,
                       AvahiProtocol /*protocol*/, AvahiResolverEvent event, const char* /*name*/,
                       const AvahiAddress* address, AvahiLookupResultFlags /*flags*/,
                       void* userdata) {
    auto* self = static_cast<HostLookup*>(userdata);
    QString result;
    // Any other event, such as a failure or time-out, leaves the result empty and is still
    // reported: here an empty string is the final "no address".
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
      char text[AVAHI_ADDRESS_STR_MAX];
      avahi_address_snprint(text, sizeof text, address);
      result = QString::fromLatin1(text);
    }
    // The resolver is freed and the members are settled before the caller is told, because the
    // callback may destroy this lookup. It is copied to a local for the same reason, and
    // tearDown() then finds nothing left to free.
    avahi_host_name_resolver_free(resolver);
    self->m_resolver = nullptr;
    self->m_finished = true;
    MdnsService::HostCallback done = self->m_done;
    if (done) {
      done(result);
    }
  }

  QString m_hostName;
  MdnsService::HostCallback m_done;
  AvahiHostNameResolver* m_resolver = nullptr;
  bool m_finished = false;
  // Outlives the object only as far as a queued call is holding it at that moment; see
  // establish().
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace

struct AvahiMdnsService::Impl {
  AvahiPoll poll;
  QTimer retry;
  // Limits the "not running" warning to one for each absence; RUNNING clears it.
  bool reportedMissing = false;
  // The established host name; empty while the daemon is away.
  QString hostName;
  MdnsService::HostNameCallback hostNameChanged;
};

AvahiMdnsService::AvahiMdnsService(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {
  d->retry.setSingleShot(true);
  connect(&d->retry, &QTimer::timeout, this, [this] { createClient(); });
  // The client can reach RUNNING inside this call, before anyone was able to set a host-name
  // callback. The name is then to be had from localHostName() alone.
  createClient();
}

AvahiMdnsService::~AvahiMdnsService() {
  // Freeing the client also frees the groups, browsers and resolvers made from it, so the handles
  // let go of theirs first. They belong to callers and may live on, hence the detach(). The client
  // in turn goes before d, whose poll object it still uses while it is freed.
  for (Handle* handle : m_handles) {
    handle->tearDown();
    handle->detach();
  }
  m_handles.clear();
  if (m_client != nullptr) {
    avahi_client_free(m_client);
  }
}

void AvahiMdnsService::createClient() {
  int error = 0;
  // Has to be null before the call: that is how handleClientState() knows to take over the new
  // client when avahi calls it before avahi_client_new() has returned.
  m_client = nullptr;
  // With AVAHI_CLIENT_NO_FAIL a missing daemon is no error: the client is made, reports CONNECTING
  // and waits for the daemon by itself. The timer below covers the failures that remain.
  AvahiClient* made = avahi_client_new(
      d->poll.api(), AVAHI_CLIENT_NO_FAIL,
      [](AvahiClient* client, AvahiClientState state, void* userdata) {
        static_cast<AvahiMdnsService*>(userdata)->handleClientState(client, int(state));
      },
      this, &error);
  if (made == nullptr) {
    qCWarning(lcPlatform).noquote()
        << QStringLiteral("mDNS: cannot reach avahi-daemon (%1); trying again in %2 s")
               .arg(QString::fromUtf8(avahi_strerror(error)))
               .arg(kClientRetryMs / 1000);
    d->retry.start(kClientRetryMs);
    return;
  }
  m_client = made;
}

void AvahiMdnsService::handleClientState(AvahiClient* client, int state) {
  if (m_client == nullptr) {
    m_client = client;  // the first call comes from inside avahi_client_new
  }
  switch (AvahiClientState(state)) {
    case AVAHI_CLIENT_S_RUNNING: {
      // Set before the handles are visited, as their establish() does nothing while running() is
      // false.
      m_running = true;
      d->reportedMissing = false;
      // Read anew each time: the client forgets it while the daemon renames.
      const char* fqdn = avahi_client_get_host_name_fqdn(client);
      // The name is cleared whenever the daemon goes away, so its return counts as a change even
      // under the old name: "" to "desk.local" calls back. A second RUNNING with the same name and
      // no loss between does not.
      const QString before = d->hostName;
      d->hostName = fqdn != nullptr ? QString::fromUtf8(fqdn) : QString();
      qCInfo(lcPlatform).noquote()
          << QStringLiteral("mDNS: avahi-daemon is running (host %1)").arg(d->hostName);
      // Told before the publications are set up again, so the owner can
      // replace them under the new name rather than repeat the old one.
      if (d->hostName != before && d->hostNameChanged) {
        // Called through a copy, so the callee may set another callback while this one is running.
        const MdnsService::HostNameCallback changed = d->hostNameChanged;
        changed();
      }
      // Works on a copy because callbacks may create or destroy handles meanwhile. The count()
      // test skips pointers that have left the set, which may be dangling by then; a handle added
      // during the loop is established by the function that made it.
      const std::set<Handle*> handles = m_handles;
      for (Handle* handle : handles) {
        if (m_handles.count(handle) != 0) {
          handle->establish();
        }
      }
      break;
    }
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The daemon renames its host; our services are registered anew on RUNNING.
      for (Handle* handle : m_handles) {
        // Publications alone are withdrawn, since they point to the host name that is changing.
        // Browses and lookups keep running.
        if (auto* publication = dynamic_cast<Publication*>(handle)) {
          publication->reset();
        }
      }
      break;
    case AVAHI_CLIENT_CONNECTING:
      // No retry timer is needed: this same client moves on to RUNNING once the daemon appears.
      m_running = false;
      d->hostName.clear();
      if (!d->reportedMissing) {
        d->reportedMissing = true;
        qCWarning(lcPlatform,
                  "mDNS: avahi-daemon is not running; peers are neither published nor found "
                  "until it starts (manual destinations work)");
      }
      break;
    case AVAHI_CLIENT_FAILURE: {
      const int error = avahi_client_errno(client);
      qCWarning(lcPlatform).noquote() << QStringLiteral("mDNS: lost avahi-daemon (%1)")
                                             .arg(QString::fromUtf8(avahi_strerror(error)));
      m_running = false;
      d->hostName.clear();
      // Copied and checked as on RUNNING: tearing down a browse calls removed for each service it
      // had seen, and the caller may drop handles in response.
      const std::set<Handle*> handles = m_handles;
      for (Handle* handle : handles) {
        if (m_handles.count(handle) != 0) {
          handle->tearDown();
        }
      }
      // The client is made anew outside its own callback.
      AvahiClient* dead = client;
      // Null again so that the next client is taken over. Until that one runs, m_running is false,
      // so new handles are registered but do not touch the missing client.
      m_client = nullptr;
      QTimer::singleShot(0, this, [this, dead] {
        avahi_client_free(dead);
        createClient();
      });
      break;
    }
  }
}

bool AvahiMdnsService::isAvailable() const {
  return m_running;
}

QString AvahiMdnsService::localHostName() const {
  return d->hostName;
}

// Does not report the current name; the callback runs at the next change.
void AvahiMdnsService::setHostNameChangedCallback(HostNameCallback changed) {
  d->hostNameChanged = std::move(changed);
}

void AvahiMdnsService::add(Handle* handle) {
  m_handles.insert(handle);
}

void AvahiMdnsService::remove(Handle* handle) {
  m_handles.erase(handle);
}

// The handle is returned even when the daemon is away: establish() then does nothing, and the next
// RUNNING publishes it. Destroying it withdraws the service.
std::unique_ptr<MdnsPublication> AvahiMdnsService::publish(const PublishRequest& request,
                                                           PublishedCallback published) {
  auto publication = std::make_unique<Publication>(this, request, std::move(published));
  publication->establish();
  return publication;
}

std::unique_ptr<MdnsBrowse> AvahiMdnsService::browse(const QString& type,
                                                     BrowseCallbacks callbacks) {
  auto browse = std::make_unique<Browse>(this, type, std::move(callbacks));
  browse->establish();
  return browse;
}

// The callback may run many times, once for each update avahi reports, until the caller destroys
// the lookup. A failure is not passed on, so the caller needs a time-out of its own.
std::unique_ptr<MdnsLookup> AvahiMdnsService::resolve(const MdnsServiceRef& service,
                                                      ResolveCallback done) {
  auto lookup = std::make_unique<ServiceLookup>(this, service, std::move(done));
  lookup->establish();
  return lookup;
}

// Answers once at most, with an empty string for "no address". While the daemon is away there is
// no answer at all, so waiting has to be limited by the caller.
std::unique_ptr<MdnsLookup> AvahiMdnsService::resolveHostName(const QString& hostName,
                                                              HostCallback done) {
  auto lookup = std::make_unique<HostLookup>(this, hostName, std::move(done));
  lookup->establish();
  return lookup;
}

}  // namespace flicklet
