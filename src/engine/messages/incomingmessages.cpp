/*
 * Takes a chat line from a peer, records it in the recent-messages menu and shows it in an alert
 * or in the message panel, depending on the line's form. The panel's text, host and user are held
 * in members that the button handlers read later, while the receipt address and the phone number
 * pass through the settings. Each button handler ends in, or passes through,
 * incomingInfo_Dismiss(), which closes the panel and sends the receipt. A message is recorded
 * before the check that may hold its window back, so it can still be opened from the menu through
 * displayPreviousMessage().
 */
#include "engine/messages/incomingmessages.h"

#include <QDesktopServices>
#include <QLocale>

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include "engine/dealwiththedata.h"
#include "engine/messages/clipboardsyncmanager.h"
#include "engine/messages/peerwindows.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/transferstatus.h"
#include "engine/protocol/peerprotocol.h"
#include "platform/alerts.h"
#include "platform/clipboard.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/usernotifier.h"

namespace flicklet {
namespace {

QString key(const char* name) {
  return QString::fromLatin1(name);
}

QStringList storedTitles(const QVariantMap& stored) {
  QStringList titles;
  for (const QString& title : stored.keys()) {
    if (!title.isEmpty() && title != QLatin1String(IncomingMessages::kNoRecentMessagesTitle)) {
      titles.append(title);
    }
  }
  return titles;
}

}  // namespace

IncomingMessages::IncomingMessages(dealWithTheData& controller)
    : m_c(controller), m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

IncomingMessages::~IncomingMessages() = default;

// An empty opener restores the desktop handler, so m_openUrl can be called without a check;
// calling an empty std::function would throw.
void IncomingMessages::setUrlOpener(UrlOpener opener) {
  if (opener) {
    m_openUrl = std::move(opener);
  } else {
    m_openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  }
}

bool IncomingMessages::showsURLButton(const QString& text) {
  if (text.size() < 7 || text.contains(QLatin1Char(' '))) {
    return false;
  }
  return text.left(7).contains(QLatin1String("http://")) ||
         text.left(8).contains(QLatin1String("https://")) ||
         text.left(5).contains(QLatin1String("www."));
}

std::optional<QUrl> IncomingMessages::webAddressFor(const QString& text) {
  QString address = text.trimmed();
  if (!address.contains(QLatin1String("http"))) {
    address = QStringLiteral("http://") + address;
  }
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty()) {
    return std::nullopt;
  }
  return url;
}

QStringList IncomingMessages::phoneNumbersIn(const QString& text, const QString& region) {
  using i18n::phonenumbers::PhoneNumberMatch;
  using i18n::phonenumbers::PhoneNumberMatcher;
  using i18n::phonenumbers::PhoneNumberUtil;
  QString regionCode = region;
  if (regionCode.isEmpty()) {
    regionCode = QLocale::territoryToCode(QLocale::system().territory());
  }
  // The matcher needs a two-letter region to read numbers written without a country code. Anything
  // else, such as the three-character world region "001", falls back to US.
  if (regionCode.size() != 2) {
    regionCode = QStringLiteral("US");
  }
  QStringList numbers;
  // VALID leaves out digit runs that are no possible number in their region. The last argument
  // caps how many failed candidates are tried before the search gives up.
  PhoneNumberMatcher matcher(*PhoneNumberUtil::GetInstance(), text.toStdString(),
                             regionCode.toStdString(), PhoneNumberMatcher::VALID, 65535);
  PhoneNumberMatch match;
  while (matcher.HasNext() && matcher.Next(&match)) {
    numbers.append(QString::fromStdString(match.raw_string()));
  }
  return numbers;
}

std::optional<QUrl> IncomingMessages::telephoneAddressFor(const QString& number) {
  QString digits;
  for (const QChar c : number.trimmed()) {
    // isDigit() also accepts digits of other scripts, so the second test keeps ASCII ones only.
    // "+1 (212) 555-0100" becomes "+12125550100"; a plus after the first kept character is
    // dropped.
    if (c.isDigit() && c.unicode() < 128) {
      digits.append(c);
    } else if (c == QLatin1Char('+') && digits.isEmpty()) {
      digits.append(c);
    }
  }
  if (digits.isEmpty() || digits == QLatin1String("+")) {
    return std::nullopt;
  }
  return QUrl(QStringLiteral("tel:") + digits);
}

// The dots are added to short texts as well: "ok" gives "re: ok...".
QString IncomingMessages::replyPrefill(const QString& text) {
  return QStringLiteral("re: %1...").arg(text.left(kReplyQuoteLength));
}

void IncomingMessages::showIncomingMessage(const QString& line, const QString& peerAddress) {
  const ControllerServices& services = m_c.services();
  const DesktopViews& desktop = services.desktop;
  PeerWindows& windows = m_c.peerWindows();
  // A named local, so it lives until the method returns and spans all the windows opened below; an
  // unnamed temporary would end on this line.
  const PeerWindows::Scope cause(windows, peerAddress);
  const auto parsed = PeerProtocol::parseChatLine(line);
  // A first field without a comma marks the older form. "incoming chat message||Ann||hi" is shown
  // as an alert reading "incoming message from Ann: hi" and never reaches the panel. Missing
  // fields come out empty, since value() does not fail on a short list.
  if (line.contains(QLatin1String("incoming chat message||")) &&
      !line.split(QLatin1String("||")).value(1).contains(QLatin1Char(','))) {
    qCInfo(lcEngine, "incoming styled text old old");
    const QStringList fields = line.split(QLatin1String("||"));
    desktop.status->setMessage(QStringLiteral("receiving message"));
    desktop.status->setFiles(QString());
    // Each of these opens a window of its own: kept in the menu too, so one
    // that is held back can still be read.
    if (parsed) {
      recordRecentMessage(parsed->text, line, peerAddress);
    }
    m_c.getRidOfWindowResidue();
    if (windows.wouldShow(peerAddress)) {
      desktop.messageWindows->bringApplicationForward();
    }
    // Both values go into one arg() call, so a "%2" inside the sender's name is left as it is and
    // not replaced by the message.
    services.alerts->showAlert(AlertRequest{AlertStyle::Informational,
                                            QStringLiteral("incoming message from %1: %2")
                                                .arg(fields.value(1), fields.value(2).trimmed()),
                                            QString(),
                                            {QStringLiteral("OK")},
                                            {}},
                               {});
    m_c.getRidOfWindowResidue();
    return;
  }
  if (!parsed || parsed->veryOldForm) {
    return;
  }
  desktop.status->setMessage(QStringLiteral("receiving message"));
  desktop.status->setFiles(QString());

  recordRecentMessage(parsed->text, line, peerAddress);
  // The panel replaces itself, but a peer may not bring it up without end.
  if (!windows.admitReplacingWindow(peerAddress)) {
    windows.holdBack(peerAddress);
    return;
  }
  m_text = parsed->text;
  m_host = parsed->host;
  m_user = parsed->user;

  desktop.messageWindows->bringApplicationForward();
  m_c.getRidOfWindowResidue();
  // incomingInfo_Dismiss() reads this back to know where the receipt goes.
  services.settings->setString(key(kAddressForReturnReceiptKey), peerAddress);

  m_phoneShown = false;
  const QStringList numbers = phoneNumbersIn(m_text);
  for (const QString& number : numbers) {
    qCInfo(lcEngine).noquote() << QStringLiteral("Phone Match: %1").arg(number);
    m_phoneShown = true;
  }
  // When the text holds several numbers, the first one found is stored for the call button.
  if (m_phoneShown) {
    // Only the number found is ever dialled.
    services.settings->setString(key(kPhoneNumberKey), numbers.constFirst());
  }
  showPanel(m_phoneShown);
}

// Builds the panel from m_user, m_host and m_text, so callers must set these three first.
void IncomingMessages::showPanel(bool showPhone) {
  m_c.services().desktop.messageWindows->showIncomingMessagePanel(
      QStringLiteral("Message from %1...").arg(m_user), m_host, m_text, showsURLButton(m_text),
      showPhone);
  m_c.getRidOfWindowResidue();
}

// The text itself is the key in the stored map, in the title list and in the address table, so the
// three have to be changed together. The full line is kept as the value, because
// displayPreviousMessage() parses it again to recover host and user.
void IncomingMessages::recordRecentMessage(const QString& text, const QString& line,
                                           const QString& peerAddress) {
  Settings& settings = *m_c.services().settings;
  QVariantMap stored = settings.dictionaryForKey(key(kLastRecentIncomingMessagesKey));
  // Covers a message that arrives before loadRecentMessages() has run; without it the purge below
  // would wipe the stored messages.
  if (!m_loaded) {
    // The menu start-up rebuilt from the stored messages.
    m_recentTitles = storedTitles(stored);
    m_loaded = true;
  }
  // One entry a text: a repeated text moves to the top with its latest line.
  m_recentTitles.removeAll(text);
  // Makes room before the insert. With five titles held, a sixth text drops the last and leaves
  // four, then becomes the fifth. A repeated text was already removed above, so it pushes nothing
  // out.
  while (m_recentTitles.size() >= kMaxRecentMessages) {
    const QString oldest = m_recentTitles.takeLast();
    stored.remove(oldest);
    m_addressForTitle.remove(oldest);
  }
  m_recentTitles.prepend(text);
  // The store holds what the menu shows, nothing more.
  for (const QString& title : stored.keys()) {
    if (!m_recentTitles.contains(title)) {
      stored.remove(title);
    }
  }
  stored.insert(text, line);
  m_addressForTitle.insert(text, peerAddress);
  settings.setObject(key(kLastRecentIncomingMessagesKey), stored);
  publishRecentMessages();
}

void IncomingMessages::publishRecentMessages() {
  m_c.services().desktop.statusMenu->setRecentIncomingMessages(m_recentTitles);
}

// The address table is not filled here, so a message from an earlier run can be reread but sends
// no receipt.
void IncomingMessages::loadRecentMessages() {
  const QVariantMap stored =
      m_c.services().settings->dictionaryForKey(key(kLastRecentIncomingMessagesKey));
  m_recentTitles = storedTitles(stored);
  m_loaded = true;
  publishRecentMessages();
}

void IncomingMessages::clearRecentIncomingMessagesMenu() {
  m_recentTitles.clear();
  // The empty list now stands for the store, so the next message does not read it again.
  m_loaded = true;
  m_addressForTitle.clear();
  m_c.services().settings->removeObjectForKey(key(kLastRecentIncomingMessagesKey));
  publishRecentMessages();
}

void IncomingMessages::displayPreviousMessage(const QString& title) {
  const QString line = m_c.services()
                           .settings->dictionaryForKey(key(kLastRecentIncomingMessagesKey))
                           .value(title)
                           .toString();
  const auto parsed = PeerProtocol::parseChatLine(line);
  if (parsed) {
    // A line of the very old form names no host.
    m_text = parsed->text;
    m_host = parsed->host;
    m_user = parsed->user;
  } else {
    m_text.clear();
    m_host.clear();
    m_user.clear();
  }
  // The receipt goes back only to an address this run saw the message from.
  m_c.services().settings->setString(key(kAddressForReturnReceiptKey),
                                     m_addressForTitle.value(title));
  showPanel(m_phoneShown);
  m_c.services().desktop.messageWindows->bringApplicationForward();
  m_c.getRidOfWindowResidue();
}

void IncomingMessages::incomingInfo_Dismiss() {
  const ControllerServices& services = m_c.services();
  services.desktop.messageWindows->orderOutIncomingMessagePanel();
  const QString address = services.settings->stringForKey(key(kAddressForReturnReceiptKey));
  if (!address.isEmpty()) {
    m_c.sendReturnReceipt(address);
  }
}

void IncomingMessages::incomingInfo_Reply() {
  const DesktopViews& desktop = m_c.services().desktop;
  desktop.messageWindows->bringApplicationForward();
  // Prefill and host are copied before the panel is dismissed, so the reply stays with the message
  // it was chosen for, whatever the dismissal sets off.
  const QString prefill = replyPrefill(m_text);
  const QString host = m_host;
  incomingInfo_Dismiss();
  m_c.chat.chatRecipient = host;
  desktop.messageWindows->showChatWindow(host, prefill);
}

void IncomingMessages::incomingInfo_CopyText() {
  ClipboardSyncManager::shared()->generalPasteboard().setText(m_text);
  incomingInfo_Dismiss();
  m_c.services().desktop.messageWindows->bringApplicationForward();
  m_c.services().notifier->postUserNotification(QStringLiteral("Text copied to clipboard."), {}, {},
                                                {});
}

void IncomingMessages::incomingInfo_OpenURL() {
  if (const auto url = webAddressFor(m_text)) {
    m_openUrl(*url);
  } else {
    qCInfo(lcEngine, "not opening: the message is no web address");
  }
  incomingInfo_Dismiss();
}

void IncomingMessages::incomingInfo_OpenPhone() {
  Settings& settings = *m_c.services().settings;
  const QString number = settings.stringForKey(key(kPhoneNumberKey)).trimmed();
  if (const auto url = telephoneAddressFor(number)) {
    qCInfo(lcEngine).noquote() << QStringLiteral("opening phone: %1").arg(url->toString());
    m_openUrl(*url);
  }
  // Removed after one use, whether or not it could be dialled, so the number does not linger for a
  // later message.
  settings.removeObjectForKey(key(kPhoneNumberKey));
  incomingInfo_Dismiss();
}

}  // namespace flicklet
