#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

#include "desktop/classichost.h"
#include "engine/ports/controllerservices.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/transferstatus.h"
#include "platform/clock.h"

class QMessageBox;

namespace flicklet {

class ChatWindow;
class IncomingMessagePanel;

class AlertPresenter;
class Appearance;
class ClassicRowActions;
class ClassicWindows;
class CustomView;
class DataWindow;
class DesktopActions;
class DestinationsWindow;
class DropShelfService;
class DragView;
class PanelWindow;
class Settings;
class StatusItem;

// The classic desktop interface: the status item with its icon view, the
// drop zone, the classic destination list and the data window. It is the
// engine's desktop views and hands each call to the view it concerns; the
// status item and the data window follow the engine's transfer status.
//
// Built in the composition root before the controller (the controller takes
// it as its desktop service); start() shows everything once the controller
// exists.
class ClassicInterface final : public QObject,
                               public StatusItemPort,
                               public DropZonePort,
                               public DataWindowPort,
                               public ClassicWindowsPort,
                               public DestinationListPort,
                               public StatusMenuPort,
                               public MessageWindowsPort,
                               public AddingWindowsPort,
                               public ClassicHost {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ClassicInterface)

 public:
  // The drop zone's frame is saved under "NSWindow Frame <name>".
  static const QString kFrameKeyPrefix;
  static const QString kCrosshairFrameName;  // "crosshair"
  static QString frameKey(const QString& name) { return kFrameKeyPrefix + name; }
  static const QString kDarkMenubarKey;
  static constexpr std::chrono::milliseconds kArchiveAnimationInterval{1000};

  ClassicInterface(DesktopActions& actions, TransferStatusModel& status, Settings& settings,
                   Clock& clock, AlertPresenter& alerts, QObject* parent = nullptr);
  ~ClassicInterface() override;

  // Start-up: the drop zone at its saved or reset place and its resting
  // alpha, the list and data window hidden beside it, the tray icon shown.
  void start();

  DragView& dragView() { return *m_dragView; }
  CustomView& customView() { return *m_customView; }
  PanelWindow& dropZoneWindow() { return *m_dropZone; }
  DestinationsWindow& destinationsWindow() { return *m_list; }
  DataWindow& dataWindow() { return *m_data; }
  StatusItem& statusItem() { return *m_statusItem; }
  ClassicWindows& windows() { return *m_windows; }
  ClassicRowActions& rowActions() { return *m_rowActions; }

  // The views this interface provides, with the status it follows; the
  // parts not built here are left null.
  DesktopViews views();

  // The engine's views.
  bool destinationsWindowContentHidden() const override;
  double destinationsWindowOpacity() const override;
  void reloadDestinationTables() override;
  void closeClassicWindows() override;
  void bringApplicationForward() override;
  void showDataWindow() override;
  void stopDataWindowAnimation() override;
  void fadeOutSlowly() override;
  void resetDataWindowFadeout() override;
  void unhideStuff() override;
  void showToolTip(const QString& text) override;
  void resetStatusItem() override;
  void displayMenuItemAlert(const QString& text) override;
  void stopMenuItemAnimationTimer() override;
  void setCancelMenuItemEnabled(bool enabled) override;
  void signalRetry() override;
  void setAlertVisible(bool visible) override;
  void flashSuccessIndicator() override;
  void animateVortex() override;
  void animateMouseInVortex() override;
  void flashIcon() override;
  void stopVortexAnimationTimer() override;
  void fadeOutDropZoneNowWithTimeout() override;
  void fadeDropZone() override;
  void showNoLocalDestinationsNotice() override;
  void startCloseTimer() override;
  void changeWindowLevel() override;
  void startArchiveAnimationTimer() override;
  void stopArchiveAnimationTimer() override;
  void setDropZoneWindowAlpha(double alpha) override;
  void flashCancelIndicator() override;
  void setCancelImageVisible(bool visible) override;
  void setPercentDoneHidden(bool hidden) override;
  void animateMouseOutVortex() override;
  void cancelCloseTimer() override;
  void hideInfoWindowWithDelay() override;
  void redrawTransferWindows() override;
  void fadeOut() override;
  void fadeOutFast() override;
  void fadeOutNow() override;
  void fadeOutReallySlowly() override;
  void fadeInDestinationsWindowNow() override;
  void setDestinationWindowToAlphaZero() override;
  void resizeDestinationsWindow() override;
  void startFadeInAnimationTimer() override;
  void showAvailableDestinationsAction(bool fromController) override;
  void hideStuff() override;
  void showTooltipMessage(const QString& text) override;
  void animateMouseInVortexNow() override;
  void resetAll() override;
  void resetWindowLocation() override;
  void peerDiscoveredPulse() override;
  void setDarkModeOn(bool on) override;
  void setDestinationTableEnabled(bool enabled) override;
  void setDestinationWindowAlpha(double alpha) override;
  double dropZoneWindowAlpha() const override;
  void setDataWindowAlpha(double alpha) override;
  void makeDestinationsTableFirstResponder() override;
  void changeMenubarAppearanceManually() override;
  void attachStatusItem(bool collapsed) override;
  // At quit, with the name "crosshair".
  void saveDropZoneFrame(const QString& name) override;
  // The drop catchers below the status item (needs setDropShelf).
  void repositionDropCatcher() override;
  void setDropShelf(DropShelfService* shelf) { m_dropShelf = shelf; }
  // The status menu's peer submenus and recent messages.
  void setDestinationMenus(const QList<DestinationMenuItem>& clipboards,
                           const QList<DestinationMenuItem>& sendClipboards,
                           const QList<DestinationMenuItem>& sendMessages) override;
  void setRecentIncomingMessages(const QStringList& titles) override;
  // The adding windows.
  void setManualDestinationIOSCheckboxOn(bool on) override;
  void closeAdditionalDestinationsWindow() override;
  void closeAdditionalRemoteDestinationsWindow() override;
  void setRemoteValidationRunning(bool running) override;

  // ClassicHost (the rest of it).
  void resetMessages() override;
  void stopQCRender() override {}
  void updateTransferDoneStatus() override;
  void changeStatusItem() override;
  void deselectAllRows() override;
  void showDragOverDestinationFAQ(QWidget* view) override;
  void showNoDestinationsAlert() override;
  void reaffirmChildWindows() override;
  void startDropZoneCloseTimer() override;

  // The incoming message panel; its buttons are wired by the composition.
  IncomingMessagePanel& incomingMessagePanel();
  void showIncomingMessagePanel(const QString& fromSender, const QString& senderAddress,
                                const QString& text, bool showOpenURL, bool showOpenPhone) override;
  void orderOutIncomingMessagePanel() override;
  void showHeldBackMessagesNotice(int count) override;
  // The notice while it is open (for tests).
  QMessageBox* heldBackMessagesNotice() const;
  void showChatWindow(const QString& recipient, const QString& text) override;
  void closeChatWindow() override;

 private:
  void handleArchiveAnimationTimer();
  void followStatus(const TransferStatus& status, TransferStatusModel::Part part);
  void followLines(const DataWindowLines& lines, TransferStatusModel::Part part);
  void applyAppearance();

  DesktopActions& m_actions;
  TransferStatusModel& m_status;
  Settings& m_settings;
  Clock& m_clock;
  AlertPresenter& m_alerts;

  std::unique_ptr<IncomingMessagePanel> m_incomingMessagePanel;
  QPointer<QMessageBox> m_heldBackNotice;  // deletes itself when closed
  // Made on first use.
  std::unique_ptr<ChatWindow> m_chatWindow;
  std::unique_ptr<DragView> m_dragView;
  std::unique_ptr<StatusItem> m_statusItem;
  std::unique_ptr<PanelWindow> m_dropZone;
  CustomView* m_customView = nullptr;  // owned by m_dropZone
  std::unique_ptr<ClassicRowActions> m_rowActions;
  std::unique_ptr<DestinationsWindow> m_list;
  std::unique_ptr<DataWindow> m_data;
  std::unique_ptr<ClassicWindows> m_windows;
  std::unique_ptr<Appearance> m_appearance;
  std::unique_ptr<ClockTimer> m_archiveAnimationTimer;
  int m_archiveAnimationPosition = 0;
  DropShelfService* m_dropShelf = nullptr;
};

}  // namespace flicklet
