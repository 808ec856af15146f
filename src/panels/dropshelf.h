#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

#include "engine/ports/panelservices.h"
#include "platform/widgets/panelwindow.h"

namespace flicklet {

class Settings;
class XdndDragWatcher;

// Where the catchers hand their drags: the status item's own drop logic.
class StatusDropTarget {
 public:
  StatusDropTarget() = default;
  virtual ~StatusDropTarget() = default;
  StatusDropTarget(const StatusDropTarget&) = delete;
  StatusDropTarget& operator=(const StatusDropTarget&) = delete;

  virtual void draggingEntered(Qt::DropActions sourceActions) = 0;
  virtual void draggingExited() = 0;
  virtual bool performDragOperation(const QStringList& paths) = 0;
};

class DragView;

// The status item's drop view as the catchers' target.
class DragViewDropTarget final : public StatusDropTarget {
 public:
  explicit DragViewDropTarget(DragView& view) : m_view(view) {}
  void draggingEntered(Qt::DropActions sourceActions) override;
  void draggingExited() override;
  bool performDragOperation(const QStringList& paths) override;

 private:
  DragView& m_view;
};

// One catcher: an invisible panel that takes file drags for the status item
// (tinted when the setting "dropCatcherDebug" is on). Every drop is taken as
// a copy, whatever the status item makes of it.
class DropCatcher final : public PanelWindow {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DropCatcher)

 public:
  static constexpr int kInitialSide = 44;

  DropCatcher(StatusDropTarget& target, Settings& settings);
  ~DropCatcher() override;

  // A drag is over it.
  bool isActive() const { return m_active; }

 signals:
  void activeChanged(bool active);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setActive(bool active);
  void debugLine(const char* what) const;

  StatusDropTarget& m_target;
  Settings& m_settings;
  bool m_active = false;
};

// The drop catchers: one per screen, hanging below the status item on its
// screen (above it on a bottom panel) and at the same distance from the
// right edge below the top panel of every other screen that has one. They
// are placed only once the status item's place is known, and shown only
// while a drag between programs is under way, so ordinary clicks reach
// whatever lies below them.
class DropShelf final : public QObject, public DropShelfService {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DropShelf)

 public:
  // How long catchers stay after the buttons come up (the drop message
  // arrives after the release).
  static constexpr std::chrono::milliseconds kLinger{1000};

  // A screen in bottom-left-origin coordinates; the name is its key.
  struct Screen {
    QString name;
    QRectF frame;
    QRectF visibleFrame;
  };
  // A catcher's frame, or nullopt where its screen gets none.
  struct Placement {
    QString screen;
    std::optional<QRectF> frame;
    bool operator==(const Placement&) const = default;
  };

  DropShelf(StatusDropTarget& target, Settings& settings, QObject* parent = nullptr);
  ~DropShelf() override;

  // The frames for an anchor (the status item, bottom-left origin) on these
  // screens, the first one being the main screen.
  static QList<Placement> layout(const QRectF& anchor, const QList<Screen>& screens);

  void install() override;
  void positionBelowStatusItemRect(QRectF rect) override;
  void setHidden(bool hidden);

  // Whether catchers are to be mapped: a drag between programs is under way
  // (always, where none can be seen). Set by the shelf's own watcher.
  void setDragInProgress(bool dragging);
  bool dragInProgress() const { return m_dragging; }

  // The screens (QGuiApplication's unless replaced, for tests); call
  // screensChanged() after a replacement changes its answer.
  void setScreenSource(std::function<QList<Screen>()> source);
  void screensChanged();

  std::optional<QRectF> lastAnchorRect() const { return m_lastAnchor; }
  QMap<QString, DropCatcher*> catchers() const;
  // Frames set on catchers so far (the timer's no-op path sets none).
  int geometryChanges() const { return m_geometryChanges; }

 private:
  static QList<Screen> desktopScreens();
  void observeScreens();
  void rebuildCatchers();
  void layoutCatchers(const QRectF& anchor);
  void updateMapping();
  void keepPopoversAbove() const;

  StatusDropTarget& m_target;
  Settings& m_settings;
  std::function<QList<Screen>()> m_screens;
  QMap<QString, QPointer<DropCatcher>> m_catchers;
  // Catchers that have a place (placed, and on a screen that has one).
  QMap<QString, bool> m_placed;
  std::optional<QRectF> m_lastAnchor;
  bool m_hidden = false;
  bool m_observing = false;
  bool m_dragging = true;
  QTimer m_linger;
  int m_geometryChanges = 0;
  XdndDragWatcher* m_watcher = nullptr;  // a child
};

}  // namespace flicklet
