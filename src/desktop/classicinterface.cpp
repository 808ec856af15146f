/*
 * Builds the classic windows, the tray item and the drop zone, and stands between them and the
 * engine. The engine reaches it through the pointers from views(), the drop zone's view and the
 * list's row actions through the host methods, and nearly every such call is passed on to the one
 * object that does the work. Transfer state arrives separately, as change signals of the status
 * model that name the part that changed. User actions go the other way, into DesktopActions. The
 * constructor wires everything up, but start() must run before the drop zone and the tray item are
 * shown.
 */
#include "desktop/classicinterface.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include "desktop/chatwindow.h"
#include "desktop/classicrowactions.h"
#include "desktop/classicwindows.h"
#include "desktop/customview.h"
#include "desktop/datawindow.h"
#include "desktop/desktopactions.h"
#include "desktop/destinationswindow.h"
#include "desktop/destinationtable.h"
#include "desktop/dragview.h"
#include "desktop/incomingmessagepanel.h"
#include "desktop/statusitem.h"
#include "desktop/statusmenu.h"
#include "engine/ports/panelservices.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/widgets/appearance.h"
#include "platform/widgets/panelwindow.h"
#include "platform/widgets/screencoordinates.h"

namespace flicklet {
namespace {

// The drop zone's reset place: x 17, 156 below the top of the main screen.
QPointF resetOrigin() {
  const QRectF screen = ScreenCoordinates::mainScreenFrame();
  // The y axis runs upwards here, so the distance is taken from the top edge: a main screen at y 0
  // with a height of 1080 gives (17, 924).
  return {17.0, screen.y() + screen.height() - 156.0};
}

}  // namespace

// Goes through frameKey() to form the settings key that start() reads; saving under another name
// does not affect the next start.
const QString ClassicInterface::kCrosshairFrameName = QStringLiteral("crosshair");

// Builds the parts in order of need: the status item takes a reference to the drag view, and the
// list one to the row actions. Nothing is placed or shown here; that is left to start().
ClassicInterface::ClassicInterface(DesktopActions& actions, TransferStatusModel& status,
                                   Settings& settings, Clock& clock, AlertPresenter& alerts,
                                   QObject* parent)
    : QObject(parent),
      m_actions(actions),
      m_status(status),
      m_settings(settings),
      m_clock(clock),
      m_alerts(alerts),
      m_dragView(std::make_unique<DragView>(actions, clock, alerts)),
      m_statusItem(std::make_unique<StatusItem>(*m_dragView, actions, clock)),
      m_dropZone(std::make_unique<PanelWindow>(PanelRole::DropZone)),
      m_rowActions(std::make_unique<ClassicRowActions>(actions, settings, alerts, *this)),
      m_list(std::make_unique<DestinationsWindow>(*m_rowActions, settings)),
      m_data(std::make_unique<DataWindow>()),
      m_appearance(std::make_unique<Appearance>()) {
  m_dropZone->setWindowTitle(QStringLiteral("Flicklet drop zone"));
  m_customView = new CustomView(actions, *this, settings, clock, m_dropZone.get());
  m_dropZone->resize(CustomView::kViewSize);
  // Holds references to the drop zone, the list, the data window and the drag view, so it is
  // created after them and the destructor drops it before them.
  m_windows = std::make_unique<ClassicWindows>(actions, settings, clock, *m_dropZone, *m_list,
                                               *m_data, *m_dragView);
  m_list->setWindowTitle(QStringLiteral("Flicklet destinations"));
  m_data->setWindowTitle(QStringLiteral("Flicklet transfer"));
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (PanelWindow* w : {m_dropZone.get(), static_cast<PanelWindow*>(m_list.get()),
                         static_cast<PanelWindow*>(m_data.get())}) {
    w->setSticky(true);
  }

  DestinationTable& table = m_list->table();
  connect(&table, &DestinationTable::escapePressed, this, [this] { m_windows->fadeOut(); });
  connect(&table, &DestinationTable::mousePressed, this,
          [this] { m_customView->startCloseTimer(); });
  // The new size is handed to the actions before the resize, so that anything asking them for it
  // during the resize gets the current value.
  connect(&table, &DestinationTable::longestUsernameChanged, this, [this](QSizeF size) {
    m_actions.setLongestUsernameSize(size);
    m_windows->resizeDestinationsWindow();
  });
  connect(m_data.get(), &DataWindow::cancelClicked, this, [this] { m_actions.cancelTransfer(); });
  connect(m_dragView.get(), &DragView::tooltipMessageRequested, this,
          [this](const QString& text) { m_windows->showTooltipMessage(text); });
  // The request comes from the tray icon's view and not from the controller, hence false.
  connect(m_dragView.get(), &DragView::availableDestinationsRequested, this,
          [this] { m_windows->showAvailableDestinationsAction(false); });
  connect(m_appearance.get(), &Appearance::darkChanged, this, [this] { applyAppearance(); });
  // Only two settings matter here while running: one recolours the views, the other changes how
  // destinations are named and so needs the rows built anew.
  connect(&m_settings, &Settings::changed, this, [this](const QString& key) {
    if (key == settingkeys::darkMenubar) {
      applyAppearance();
    } else if (key == settingkeys::useMachineNameNotUserName) {
      reloadDestinationTables();
    }
  });

  // The model's two signals carry different data: changed brings the status, linesChanged the text
  // lines of the data window.
  connect(&m_status, &TransferStatusModel::changed, this, &ClassicInterface::followStatus);
  connect(&m_status, &TransferStatusModel::linesChanged, this, &ClassicInterface::followLines);

  // Comes after m_windows is set, because the view was given this object as its host and most host
  // methods go straight to m_windows.
  m_customView->awakeFromNib();
  // darkChanged and Settings::changed report later changes only, so the first state has to be
  // applied by hand.
  applyAppearance();
}

ClassicInterface::~ClassicInterface() {
  // The windows reference the views; take them down first.
  m_windows.reset();
}

void ClassicInterface::applyAppearance() {
  // A stored choice wins over the desktop's look. contains() is needed to tell a stored false,
  // which forces light, from no choice at all, which follows the desktop.
  const bool dark = m_settings.contains(settingkeys::darkMenubar)
                        ? m_settings.value(settingkeys::darkMenubar)
                        : m_appearance->isDark();
  m_dragView->setDarkModeOn(dark);
  // The data window stands on the desktop, not in the tray: the desktop's own
  // appearance.
  m_data->setDark(m_appearance->isDark());
}

// Brings the interface up: places and shows the drop zone, fills the list while it is still
// invisible, sets the window order and adds the tray item last.
void ClassicInterface::start() {
  // The saved frame, else the reset place.
  const QStringList saved =
      m_settings.stringForKey(frameKey(kCrosshairFrameName)).split(QLatin1Char(' '));
  bool restored = false;
  // saveDropZoneFrame() writes "x y width height"; only the first two are used, as the size is
  // fixed by kViewSize. With nothing saved, the split yields one empty piece and the reset place
  // is taken.
  if (saved.size() >= 2) {
    bool okX = false;
    bool okY = false;
    const double x = saved.at(0).toDouble(&okX);
    const double y = saved.at(1).toDouble(&okY);
    // Both numbers must parse: "17 abc" is dropped as a whole, so the zone never gets half a
    // position.
    if (okX && okY) {
      m_dropZone->setOriginBottomLeft(QPointF(x, y));
      restored = true;
    }
  }
  if (!restored) {
    m_dropZone->setOriginBottomLeft(resetOrigin());
  }
  const bool noAlpha = m_customView->noAlpha();
  // Hiding wins over the rest with 0.0; otherwise the zone starts at 0.8 when the view wants no
  // transparency and at 0.2 when it does not say so. A hidden zone is still shown as a window,
  // only fully transparent.
  m_dropZone->setAlpha(m_settings.value(settingkeys::hideDropZone) ? 0.0 : noAlpha ? 0.8 : 0.2);
  m_dropZone->show();
  m_list->table().setEntries(m_actions.destinationRows());
  // The list starts both transparent and with its content hidden; the two are separate states, and
  // the engine can query each.
  m_list->setAlpha(0.0);
  m_list->setContentHidden(true);
  m_windows->relocateDataWindow();
  m_windows->resizeDestinationsWindowDelayed();
  reaffirmChildWindows();
  m_windows->hideStuff();
  m_windows->changeWindowLevel();
  attachStatusItem(false);
}

// Stores the frame in the same bottom-left coordinates that start() gives back to
// setOriginBottomLeft(), so x and y need no conversion.
void ClassicInterface::saveDropZoneFrame(const QString& name) {
  const QRectF frame = m_dropZone->frameBottomLeft();
  m_settings.setString(frameKey(name), QStringLiteral("%1 %2 %3 %4")
                                           .arg(frame.x())
                                           .arg(frame.y())
                                           .arg(frame.width())
                                           .arg(frame.height()));
}

// Apart from the status model, each view is this same object seen through another interface. The
// pointers carry no ownership and hold only while this object and the model live.
DesktopViews ClassicInterface::views() {
  DesktopViews views;
  views.status = &m_status;
  views.statusItem = this;
  views.dropZone = this;
  views.dataWindow = this;
  views.classicWindows = this;
  views.destinationList = this;
  views.statusMenu = this;
  views.messageWindows = this;
  views.addingWindows = this;
  return views;
}

// --- the transfer status ---

void ClassicInterface::followStatus(const TransferStatus& status, TransferStatusModel::Part part) {
  switch (part) {
    case TransferStatusModel::Part::Phase:
      // The phase's number itself is passed as the menubar state, so renumbering the Phase values
      // changes which state the tray view receives.
      m_dragView->setMenubarState(static_cast<int>(status.phase));
      break;
    case TransferStatusModel::Part::Label:
      m_dragView->displayCountdown(status.label);
      break;
    case TransferStatusModel::Part::Progress:
      // The progress shows through the percentage text.
      changeStatusItem();
      break;
    // Other parts have no display of their own here and are ignored.
    default:
      break;
  }
}

// Each change touches one line only. The message goes through m_windows, whereas files and
// percentage are set on the data window directly.
void ClassicInterface::followLines(const DataWindowLines& lines, TransferStatusModel::Part part) {
  switch (part) {
    case TransferStatusModel::Part::Message:
      m_windows->setMessageboxField(lines.message);
      break;
    case TransferStatusModel::Part::Files:
      m_data->setFiles(lines.files);
      break;
    case TransferStatusModel::Part::PercentDone:
      m_data->setPercentDone(lines.percentDone);
      break;
    default:
      break;
  }
}

// --- the engine's views ---

bool ClassicInterface::destinationsWindowContentHidden() const {
  return m_list->contentHidden();
}

double ClassicInterface::destinationsWindowOpacity() const {
  return m_list->alpha();
}

// Reads all rows afresh from the actions instead of patching single ones, then fits the window,
// since the number of rows may differ.
void ClassicInterface::reloadDestinationTables() {
  m_list->table().setEntries(m_actions.destinationRows());
  m_windows->resizeDestinationsWindow();
}

void ClassicInterface::closeClassicWindows() {
  m_windows->fadeOutNow();
  // Made transparent rather than closed, so it can come back with a change of alpha.
  m_data->setAlpha(0.0);
}

void ClassicInterface::bringApplicationForward() {
  // Does nothing while the list is not shown, so this call alone never brings it up.
  if (m_list->isVisible()) {
    m_list->activateWindow();
  }
}

void ClassicInterface::showDataWindow() {
  m_windows->showDataWindow();
}

void ClassicInterface::stopDataWindowAnimation() {
  m_windows->stopDataWindowAnimationTimer();
}

void ClassicInterface::fadeOutSlowly() {
  m_windows->fadeOutSlowly();
}

void ClassicInterface::resetDataWindowFadeout() {
  m_windows->resetDataWindowFadeout();
}

void ClassicInterface::unhideStuff() {
  m_windows->unhideStuff();
}

void ClassicInterface::showToolTip(const QString& text) {
  m_windows->showToolTip(text);
}

void ClassicInterface::resetStatusItem() {
  m_windows->resetStatusItem();
}

// The text is not used: the alert behind this call takes none.
void ClassicInterface::displayMenuItemAlert(const QString& /*text*/) {
  m_windows->displayMenuItemAlert();
}

void ClassicInterface::stopMenuItemAnimationTimer() {
  m_windows->stopMenuItemAnimationTimer();
}

void ClassicInterface::setCancelMenuItemEnabled(bool enabled) {
  m_statusItem->setCancelMenuItemEnabled(enabled);
}

void ClassicInterface::signalRetry() {
  m_dragView->signalRetry();
}

void ClassicInterface::setAlertVisible(bool visible) {
  m_dragView->setAlertVisible(visible);
}

void ClassicInterface::flashSuccessIndicator() {
  m_dragView->flashSuccessIndicator();
}

void ClassicInterface::animateVortex() {
  m_customView->animateVortex();
}

void ClassicInterface::animateMouseInVortex() {
  m_customView->animateMouseInVortex();
}

void ClassicInterface::flashIcon() {
  m_customView->flashIcon();
}

void ClassicInterface::stopVortexAnimationTimer() {
  m_customView->stopVortexAnimationTimer();
}

void ClassicInterface::fadeOutDropZoneNowWithTimeout() {
  m_customView->fadeOutDropZoneNowWithTimeout();
}

void ClassicInterface::fadeDropZone() {
  // The send paths fade the classic list out fast as the transfer window
  // comes up; the drop zone's mouse-out animation would end by emptying the
  // data window's lines the send has just filled.
  m_windows->fadeOutFast();
}

void ClassicInterface::showNoLocalDestinationsNotice() {
  // Widgets may be touched only in their own thread, so a call from another one is queued to it
  // and returns before the notice is up. With this object as the context, the queued call is
  // dropped if the object is gone by then.
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(
        this, [this] { m_windows->showNoLocalDestinationsNotice(); }, Qt::QueuedConnection);
    return;
  }
  m_windows->showNoLocalDestinationsNotice();
}

// Starts the timers of both the drop zone and the tray view; startDropZoneCloseTimer() starts the
// first alone. cancelCloseTimer() stops both.
void ClassicInterface::startCloseTimer() {
  m_customView->startCloseTimer();
  m_dragView->startCloseTimer();
}

void ClassicInterface::changeWindowLevel() {
  m_windows->changeWindowLevel();
}

void ClassicInterface::startArchiveAnimationTimer() {
  // The handle keeps the timer alive: assigning a new one replaces a timer still running, and
  // reset() in stopArchiveAnimationTimer() ends it.
  m_archiveAnimationTimer = m_clock.startTimer(kArchiveAnimationInterval, true,
                                               [this] { handleArchiveAnimationTimer(); });
  m_dragView->startArchiveBreath();
}

// Leaves the last text and the position as they are, so a later run goes on with the next text in
// the cycle.
void ClassicInterface::stopArchiveAnimationTimer() {
  m_dragView->stopArchiveBreath();
  m_archiveAnimationTimer.reset();
}

// Steps through the three texts in a ring: position 0 shows one dot and moves to 1, then 2, then
// back to 0. The text goes straight to the message field without passing through the status model.
void ClassicInterface::handleArchiveAnimationTimer() {
  static const char* const kTexts[] = {"archiving.", "archiving..", "archiving..."};
  // Keeps the array index within bounds whatever the stored position is.
  const int position = std::clamp(m_archiveAnimationPosition, 0, 2);
  m_windows->setMessageboxField(QLatin1String(kTexts[position]));
  m_archiveAnimationPosition = (position + 1) % 3;
}

void ClassicInterface::setDropZoneWindowAlpha(double alpha) {
  m_dropZone->setAlpha(alpha);
}

void ClassicInterface::flashCancelIndicator() {
  m_dragView->flashCancelIndicator();
}

void ClassicInterface::setCancelImageVisible(bool visible) {
  m_data->setCancelImageVisible(visible);
}

void ClassicInterface::setPercentDoneHidden(bool hidden) {
  m_data->setPercentDoneHidden(hidden);
}

void ClassicInterface::animateMouseOutVortex() {
  m_customView->animateMouseOutVortex();
}

void ClassicInterface::cancelCloseTimer() {
  m_customView->cancelCloseTimer();
  m_dragView->cancelCloseTimer();
}

void ClassicInterface::hideInfoWindowWithDelay() {
  m_windows->hideInfoWindowWithDelay();
}

void ClassicInterface::redrawTransferWindows() {
  // update() only schedules a repaint, so calls in quick succession merge into one.
  m_list->update();
  m_dropZone->update();
  m_data->update();
}

void ClassicInterface::fadeOut() {
  m_windows->fadeOut();
}

void ClassicInterface::fadeOutFast() {
  m_windows->fadeOutFast();
}

void ClassicInterface::fadeOutNow() {
  m_windows->fadeOutNow();
}

void ClassicInterface::fadeOutReallySlowly() {
  m_windows->fadeOutReallySlowly();
}

void ClassicInterface::fadeInDestinationsWindowNow() {
  m_windows->fadeInDestinationsWindowNow();
}

void ClassicInterface::setDestinationWindowToAlphaZero() {
  m_windows->setDestinationWindowToAlphaZero();
}

void ClassicInterface::resizeDestinationsWindow() {
  m_windows->resizeDestinationsWindow();
}

void ClassicInterface::startFadeInAnimationTimer() {
  m_windows->startFadeInAnimationTimer();
}

void ClassicInterface::showAvailableDestinationsAction(bool fromController) {
  m_windows->showAvailableDestinationsAction(fromController);
}

void ClassicInterface::hideStuff() {
  m_windows->hideStuff();
}

void ClassicInterface::showTooltipMessage(const QString& text) {
  m_windows->showTooltipMessage(text);
}

void ClassicInterface::animateMouseInVortexNow() {
  m_customView->animateMouseInVortexNow();
}

void ClassicInterface::resetAll() {
  m_customView->resetAll();
}

// Moves the zone without saving, so the stored frame stays until saveDropZoneFrame() is called.
void ClassicInterface::resetWindowLocation() {
  m_dropZone->setOriginBottomLeft(resetOrigin());
}

void ClassicInterface::peerDiscoveredPulse() {
  m_dragView->peerDiscoveredPulse();
}

// Sets the tray view alone and stores nothing: the next applyAppearance() works the value out
// again and replaces it.
void ClassicInterface::setDarkModeOn(bool on) {
  m_dragView->setDarkModeOn(on);
}

void ClassicInterface::setDestinationTableEnabled(bool enabled) {
  m_list->table().setEnabled(enabled);
}

void ClassicInterface::setDestinationWindowAlpha(double alpha) {
  m_list->setAlpha(alpha);
}

double ClassicInterface::dropZoneWindowAlpha() const {
  return m_dropZone->alpha();
}

void ClassicInterface::setDataWindowAlpha(double alpha) {
  m_data->setAlpha(alpha);
}

void ClassicInterface::makeDestinationsTableFirstResponder() {
  // The window is activated first because a widget receives keyboard focus only within the active
  // window.
  m_list->activateWindow();
  m_list->table().setFocus();
}

void ClassicInterface::changeMenubarAppearanceManually() {
  applyAppearance();
}

void ClassicInterface::attachStatusItem(bool collapsed) {
  // The tray gives the icon its size: a collapsed item is drawn faint.
  m_statusItem->setCollapsed(collapsed);
  if (!m_statusItem->isVisible()) {
    m_statusItem->show();
  }
}

void ClassicInterface::repositionDropCatcher() {
  const QRect item = m_statusItem->statusItemRect();
  // Without a shelf there is nothing to move, and an invalid rectangle means that the tray has
  // given no place for the item; the shelf then stays where it is.
  if (m_dropShelf == nullptr || !item.isValid()) {
    return;
  }
  // The item's rectangle comes in Qt's top-down coordinates and is converted to the bottom-up ones
  // used for placing windows here.
  m_dropShelf->positionBelowStatusItemRect(ScreenCoordinates::fromQt(QRectF(item)));
}

void ClassicInterface::setDestinationMenus(const QList<DestinationMenuItem>& clipboards,
                                           const QList<DestinationMenuItem>& sendClipboards,
                                           const QList<DestinationMenuItem>& sendMessages) {
  m_statusItem->statusMenu().setDestinationMenus(clipboards, sendClipboards, sendMessages);
}

void ClassicInterface::setRecentIncomingMessages(const QStringList& titles) {
  m_statusItem->statusMenu().setRecentIncomingMessages(titles);
}

// The windows for adding destinations are not held here, so this request and the next three go
// back out through the actions.
void ClassicInterface::setManualDestinationIOSCheckboxOn(bool on) {
  m_actions.setManualDestinationIOSCheckboxOn(on);
}

void ClassicInterface::closeAdditionalDestinationsWindow() {
  m_actions.closeAdditionalDestinationsWindow();
}

void ClassicInterface::closeAdditionalRemoteDestinationsWindow() {
  m_actions.closeAdditionalRemoteDestinationsWindow();
}

void ClassicInterface::setRemoteValidationRunning(bool running) {
  m_actions.setRemoteValidationRunning(running);
}

// --- ClassicHost ---

void ClassicInterface::resetMessages() {
  m_windows->resetMessages();
}

void ClassicInterface::updateTransferDoneStatus() {
  // The progress is read once, at the time of the call. finishUp is handed over as a callback,
  // which leaves the moment of finishing to m_windows.
  m_windows->updateTransferDoneStatus(m_actions.currentWriteProgress(),
                                      [this] { m_actions.finishUp(); });
}

void ClassicInterface::changeStatusItem() {
  m_windows->changeStatusItem();
}

void ClassicInterface::deselectAllRows() {
  m_windows->deselectAllRows();
}

void ClassicInterface::showDragOverDestinationFAQ(QWidget* view) {
  m_windows->showDragOverDestinationFAQ(view);
}

void ClassicInterface::showNoDestinationsAlert() {
  // Queued, so the drop returns first.
  QTimer::singleShot(0, m_dragView.get(), [this] { m_dragView->showNoDestinationsAlert(); });
}

// Run at start and again whenever the host interface asks, to restore the stacking of the list and
// the data window over the drop zone.
void ClassicInterface::reaffirmChildWindows() {
  m_dropZone->addChildWindow(m_list.get());
  m_dropZone->addChildWindow(m_data.get());
}

void ClassicInterface::startDropZoneCloseTimer() {
  m_customView->startCloseTimer();
}

// Creates the panel at its first use and keeps it, so later messages appear in the same one.
IncomingMessagePanel& ClassicInterface::incomingMessagePanel() {
  if (!m_incomingMessagePanel) {
    m_incomingMessagePanel = std::make_unique<IncomingMessagePanel>();
  }
  return *m_incomingMessagePanel;
}

void ClassicInterface::showIncomingMessagePanel(const QString& fromSender,
                                                const QString& senderAddress, const QString& text,
                                                bool showOpenURL, bool showOpenPhone) {
  incomingMessagePanel().showMessage(fromSender, senderAddress, text, showOpenURL, showOpenPhone);
}

void ClassicInterface::orderOutIncomingMessagePanel() {
  // Tests the pointer instead of calling incomingMessagePanel(), which would build a panel just to
  // hide it.
  if (m_incomingMessagePanel) {
    m_incomingMessagePanel->orderOut();
  }
}

QMessageBox* ClassicInterface::heldBackMessagesNotice() const {
  return m_heldBackNotice.data();
}

void ClassicInterface::showHeldBackMessagesNotice(int count) {
  // A count of 1 gives "1 more message", 3 gives "3 more messages". A later call replaces the
  // number, so the caller passes the total and not the increase.
  const QString text =
      count == 1 ? QStringLiteral("1 more message") : QStringLiteral("%1 more messages").arg(count);
  if (m_heldBackNotice) {
    m_heldBackNotice->setText(text);  // the one notice, updated
    return;
  }
  auto* notice = new QMessageBox(QMessageBox::Information,
                                 QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
  notice->setObjectName(QStringLiteral("heldBackMessagesNotice"));
  // The box has no parent and no other owner, so it deletes itself when closed.
  notice->setAttribute(Qt::WA_DeleteOnClose);
  // Together with show() in place of exec(), this lets the call return at once and leaves the
  // other windows usable.
  notice->setWindowModality(Qt::NonModal);
  notice->setTextFormat(Qt::PlainText);
  notice->setInformativeText(
      QStringLiteral("Other machines on your network tried to open more windows than are shown at "
                     "once. Their messages are in the Recent Messages menu."));
  // finished is emitted for the OK button as well as for Escape and the close button, so the
  // actions hear of the closing either way.
  connect(notice, &QMessageBox::finished, this,
          [this] { m_actions.heldBackMessagesNoticeClosed(); });
  m_heldBackNotice = notice;
  notice->show();
}

// The window is built once and reused, and each call replaces its recipient and text, including
// anything typed but not yet sent.
void ClassicInterface::showChatWindow(const QString& recipient, const QString& text) {
  if (!m_chatWindow) {
    // The handler captures this object, which owns the window and so outlives it.
    m_chatWindow = std::make_unique<ChatWindow>([this](const QString& to, const QString& message) {
      m_actions.sendChatMessageFromButton(to, message);
    });
  }
  m_chatWindow->show(recipient, text);
}

void ClassicInterface::closeChatWindow() {
  if (m_chatWindow) {
    // Hides the window but keeps it for the next showChatWindow(). Before the first use there is
    // nothing to close.
    m_chatWindow->close();
  }
}

}  // namespace flicklet
