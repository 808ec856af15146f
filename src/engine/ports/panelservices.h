#pragma once

#include <QPointF>
#include <QRectF>
#include <QStringList>

#include <functional>

namespace flicklet {

// Destination ids are indices into discoveredServices; these two name the
// browser pseudo-destinations.
inline constexpr int kLocalBrowserDestinationId = -424242;
inline constexpr int kGlobalBrowserDestinationId = -424243;

// What a panel may be pinned beside.
enum class PanelAnchor { DropZone };

// The desktop overlay of the destination panels, as the engine drives it.
class DesktopDestinationsOverlay {
 public:
  using IdCallback = std::function<void(int destinationId)>;
  using DropCallback = std::function<void(int destinationId, const QStringList& paths)>;
  using PlainCallback = std::function<void()>;

  DesktopDestinationsOverlay() = default;
  virtual ~DesktopDestinationsOverlay() = default;
  DesktopDestinationsOverlay(const DesktopDestinationsOverlay&) = delete;
  DesktopDestinationsOverlay& operator=(const DesktopDestinationsOverlay&) = delete;

  virtual bool isVisible() const = 0;
  virtual void updateServices(const QStringList& destinationEntries) = 0;
  // The entries the rows were last built from (a row's id indexes them).
  virtual QStringList serviceStrings() const = 0;

  // An empty std::function clears the callback.
  virtual void setOnSelectDestination(IdCallback callback) = 0;
  virtual void setOnDropDestination(DropCallback callback) = 0;
  virtual void setOnGetClipboard(IdCallback callback) = 0;
  virtual void setOnSendClipboard(IdCallback callback) = 0;
  virtual void setOnSendMessage(IdCallback callback) = 0;
  virtual void setOnRemoveDestination(IdCallback callback) = 0;
  virtual void setOnSelectBrowserDestination(IdCallback callback) = 0;
  virtual void setOnSearchingTapped(PlainCallback callback) = 0;

  // Pinned mode beside the anchor; pinPref 0 to 5.
  virtual void showOverlayOnView(PanelAnchor anchor, int pinPref) = 0;
  // Pointer mode; the point is in screen coordinates with the origin at the
  // bottom left and y up.
  virtual void showOverlayAtScreenPoint(QPointF point) = 0;
  virtual void dismiss() = 0;
  virtual void scheduleDismiss() = 0;
  virtual void cancelScheduledDismiss() = 0;
};

// The screen-edge drop catchers.
class DropShelfService {
 public:
  DropShelfService() = default;
  virtual ~DropShelfService() = default;
  DropShelfService(const DropShelfService&) = delete;
  DropShelfService& operator=(const DropShelfService&) = delete;

  virtual void install() = 0;
  // The rectangle is in screen coordinates (bottom-left origin); one that is
  // not positive in width or height is ignored.
  virtual void positionBelowStatusItemRect(QRectF rect) = 0;
};

}  // namespace flicklet
