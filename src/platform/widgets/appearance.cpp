/*
 * Keeps one dark flag from two sources, the portal and the application palette. The constructor
 * seeds it from the palette, then asks the portal without blocking; until a portal value arrives,
 * palette changes update the flag, and after that only portal values do. Both routes end in
 * setDark, which emits darkChanged only on a real change.
 */
#include "platform/widgets/appearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPalette>

#include "platform/logging.h"

namespace flicklet {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants depending on its version.
int unwrapScheme(QVariant value) {
  // Each pass removes one layer, at most three; a plain number passes through untouched. A value
  // that isn't a number ends as 0, which applyPortalValue takes as light.
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  return value.toInt();
}

}  // namespace

Appearance::Appearance(QObject* parent) : QObject(parent), m_dark(paletteIsDark()) {
  if (qApp != nullptr) {
    qApp->installEventFilter(this);
  }
  readPortal();
}

Appearance::~Appearance() = default;

bool Appearance::follow(Appearance* appearance, QObject* context,
                        const std::function<void(bool)>& onChange) {
  if (appearance == nullptr) {
    return paletteIsDark();
  }
  // onChange isn't called for the present state; the caller applies the returned value itself.
  connect(appearance, &Appearance::darkChanged, context, onChange);
  return appearance->isDark();
}

bool Appearance::paletteIsDark() {
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  // Lightness runs from 0 to 255: a window colour of #303030 has 48 and counts as dark, white has
  // 255 and doesn't.
  return window.lightness() < 128;
}

void Appearance::readPortal() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return;
  }
  // Subscribed before the read, so a change made while the reply is under way isn't missed.
  bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
              this, SLOT(handleSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                     kSettingsInterface, QStringLiteral("Read"));
  call << kAppearanceNamespace << kColorSchemeKey;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 1000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QVariant> reply = *w;
    // An error or the 1000 ms timeout leaves the palette's answer standing.
    if (!reply.isError()) {
      applyPortalValue(unwrapScheme(reply.value()));
    }
    w->deleteLater();
  });
}

void Appearance::applyPortalValue(int scheme) {
  // Set even when the value changes nothing, since it is what shuts out the palette in
  // eventFilter.
  m_portalAnswered = true;
  setDark(scheme == 1);
}

void Appearance::handleSettingChanged(const QString& nameSpace, const QString& key,
                                      const QDBusVariant& value) {
  if (nameSpace == kAppearanceNamespace && key == kColorSchemeKey) {
    applyPortalValue(unwrapScheme(value.variant()));
  }
}

bool Appearance::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_portalAnswered) {
    setDark(paletteIsDark());
  }
  return QObject::eventFilter(watched, event);
}

void Appearance::setDark(bool dark) {
  if (dark == m_dark) {
    return;
  }
  m_dark = dark;
  emit darkChanged(dark);
}

}  // namespace flicklet
