#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <functional>

namespace flicklet {

// Whether the desktop is dark: the freedesktop portal's
// "org.freedesktop.appearance" "color-scheme" (1 = prefer dark) when a portal
// answers, else the lightness of the application palette's window colour.
class Appearance final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(Appearance)

 public:
  explicit Appearance(QObject* parent = nullptr);
  ~Appearance() override;

  bool isDark() const { return m_dark; }

  // The palette rule alone (pure; for tests).
  static bool paletteIsDark();
  // Whether it is dark now, and onChange on every change while context
  // lives; with no appearance, the palette's answer and no changes.
  static bool follow(Appearance* appearance, QObject* context,
                     const std::function<void(bool)>& onChange);

 signals:
  void darkChanged(bool dark);

 private slots:
  void handleSettingChanged(const QString& nameSpace, const QString& key,
                            const QDBusVariant& value);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void readPortal();
  void applyPortalValue(int scheme);
  void setDark(bool dark);

  bool m_dark = false;
  bool m_portalAnswered = false;
};

}  // namespace flicklet
