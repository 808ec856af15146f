#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

namespace flicklet {

// The status item's popover of destinations as its owner drives it. Ids are
// indices into the entries last given to updateServices, or the two browser
// pseudo-ids. Every callback may be left empty (its gesture then does
// nothing more than close or keep the popover).
class DestinationsPopover {
 public:
  using IdCallback = std::function<void(qint64 destinationId)>;
  using DropCallback = std::function<void(qint64 destinationId, const QStringList& paths)>;
  // Where the status item is now, in global coordinates; empty when unknown
  // (the popover then stays where it is).
  using AnchorRect = std::function<QRect()>;

  struct Callbacks {
    IdCallback onSelectDestination;
    DropCallback onDropDestination;
    IdCallback onGetClipboard;
    IdCallback onSendClipboard;
    IdCallback onSendMessage;
    IdCallback onRemoveDestination;
    IdCallback onSelectBrowserDestination;
  };

  DestinationsPopover() = default;
  virtual ~DestinationsPopover() = default;
  DestinationsPopover(const DestinationsPopover&) = delete;
  DestinationsPopover& operator=(const DestinationsPopover&) = delete;

  virtual Callbacks& callbacks() = 0;
  // Shown while a panel exists, also while it fades out.
  virtual bool isVisible() const = 0;
  virtual void showBelow(AnchorRect anchor) = 0;
  // dismiss when visible, else showBelow.
  virtual void toggle(AnchorRect anchor) = 0;
  virtual void dismiss() = 0;
  virtual void updateServices(const QStringList& destinationEntries) = 0;
  // One transfer into the short history: status "sent", "received" or
  // anything else for a failure.
  virtual void logTransfer(const QString& fileName, const QString& fileSize,
                           const QString& destination, const QString& status) = 0;
};

}  // namespace flicklet
