/*
 * Moves, fades and fills the classic windows around the drop zone, whose frame and the pin
 * preference fix where the list and the data window go. A fade is a repeating clock timer whose
 * tick changes a frame number and copies it to a window's alpha; the list's number is kept in
 * DesktopActions, the data window's in this object. Holding a timer's pointer means it runs, and
 * resetting the pointer ends it. Rectangles have their origin at the bottom left, so a QRectF's
 * topLeft() is the lower left corner on screen. The table must have its rows before the list is
 * sized, because size and position are computed from the row count and the widest label.
 */
#include "desktop/classicwindows.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include "desktop/classicrows.h"
#include "desktop/datawindow.h"
#include "desktop/desktopactions.h"
#include "desktop/destinationswindow.h"
#include "desktop/destinationtable.h"
#include "desktop/dragview.h"
#include "desktop/popupwindows.h"
#include "desktop/tooltipwindow.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/widgets/panelwindow.h"
#include "platform/widgets/screencoordinates.h"

namespace flicklet {

// The windows and services are kept as references, so each of them must outlive this object.
ClassicWindows::ClassicWindows(DesktopActions& actions, Settings& settings, Clock& clock,
                               PanelWindow& dropZone, DestinationsWindow& list, DataWindow& data,
                               DragView& dragView)
    : m_actions(actions),
      m_settings(settings),
      m_clock(clock),
      m_dropZone(dropZone),
      m_list(list),
      m_data(data),
      m_dragView(dragView) {}

// Defined here because the header only forward-declares the tooltip, hint and notice classes, and
// unique_ptr needs the complete types to delete them.
ClassicWindows::~ClassicWindows() = default;

// Asks for the raw object first, so that a stored 0 can be told from a preference that was never
// set. Callers turn the absent case into kAbsentPin, that is 1.
std::optional<qint64> ClassicWindows::pinPreference() const {
  if (m_settings.objectForKey(settingkeys::pinDestinationsWindow).isValid()) {
    return m_settings.value(settingkeys::pinDestinationsWindow);
  }
  return std::nullopt;
}

void ClassicWindows::activateApplication() {
  m_list.activateWindow();
}

// --- levels ---

void ClassicWindows::changeWindowLevel() {
  const bool floating =
      m_settings.value(settingkeys::floatFLWindow) ||
      (m_actions.floatsForTransfer() && !m_actions.attachedWindowForDestinationsExists());
  const PanelLevel level = floating ? PanelLevel::Floating : PanelLevel::Desktop;
  // Each only when it differs; the list stays above the drop zone.
  m_dropZone.setLevel(level);
  m_list.setLevel(level);
  if (m_list.isVisible()) {
    m_list.raise();
  }
  m_dropZone.update();
}

// --- list fades ---

void ClassicWindows::startFadeOutAnimationTimer(std::chrono::milliseconds tick) {
  // A fade already under way is left alone rather than restarted. The fadeOut variants clear the
  // in-progress flag just before calling, so for them only a running timer stops a second start.
  if (m_actions.animationInProgress() || m_animationTimer) {
    return;
  }
  m_actions.setAnimationFrame(1.0F);
  m_list.table().setEnabled(true);
  m_animationTimer = m_clock.startTimer(tick, true, [this] { handleDescendingAnimationTimer(); });
}

// One tick of the list's fade. The frame drops by 0.05, so a full fade takes about 20 ticks: some
// 200 ms with kFastTick and 2 s with kSlowTick. The test reads the window's alpha, not the frame,
// so the closing steps run one tick after the alpha has reached the tolerance.
void ClassicWindows::handleDescendingAnimationTimer() {
  if (m_list.alpha() > PanelWindow::kAlphaTolerance) {
    const float frame = m_actions.animationFrame() - float(kFadeStep);
    m_actions.setAnimationFrame(frame);
    m_list.setAlpha(frame);
    return;
  }
  stopAnimationTimer();
  m_actions.setAnimationFrame(0.0F);
  if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
    m_actions.dragInactive();
  }
  changeWindowLevel();
  m_actions.setContextualMenu(false);
}

// The content is hidden only if a fade-out was running. With no such timer the list stays as it
// is, which is why fadeOutNow hides the content itself.
void ClassicWindows::stopAnimationTimer() {
  m_fadeInAnimationTimer.reset();
  if (m_animationTimer) {
    m_animationTimer.reset();
    m_list.setContentHidden(true);
  }
}

// -1 stands for no row, both in the member and in the stored last_selected. The fadeOut variants
// call this even when they start no fade.
void ClassicWindows::deselectAllRows() {
  m_currentlySelectedRow = -1;
  m_list.table().deselectAllRows();
  m_settings.set(settingkeys::last_selected, -1);
}

// Goes by the window's own alpha and does not ask keepDestinationWindowVisible, unlike the slow
// and fast variants, which test the stored frame and respect that flag.
void ClassicWindows::fadeOut() {
  if (m_list.alpha() >= 1.0 - PanelWindow::kAlphaTolerance) {
    // Must come before the start call, which returns at once while this flag is set.
    m_actions.setAnimationInProgress(false);
    startFadeOutAnimationTimer(kFastTick);
  }
  deselectAllRows();
}

void ClassicWindows::fadeOutSlowly() {
  if (m_actions.animationFrame() >= 1.0F - float(PanelWindow::kAlphaTolerance) &&
      !m_actions.keepDestinationWindowVisible()) {
    m_actions.setAnimationInProgress(false);
    startFadeOutAnimationTimer(kSlowTick);
  }
  deselectAllRows();
}

void ClassicWindows::fadeOutFast() {
  if (m_actions.animationFrame() >= 1.0F - float(PanelWindow::kAlphaTolerance) &&
      !m_actions.keepDestinationWindowVisible()) {
    m_actions.setAnimationInProgress(false);
    startFadeOutAnimationTimer(kFastTick);
  }
  deselectAllRows();
}

// Waits ten seconds in a one-shot timer and then hands over to fadeOutSlowly. The wait may begin
// even while the list is to be kept visible; fadeOutSlowly asks again when the time is up. A wait
// already pending is not prolonged.
void ClassicWindows::fadeOutReallySlowly() {
  if (m_actions.animationFrame() >= 1.0F - float(PanelWindow::kAlphaTolerance) &&
      !m_actions.keepDestinationWindowVisible()) {
    m_actions.setAnimationInProgress(false);
  }
  if (!m_actions.animationInProgress() && !m_actions.delayedFadeoutPending()) {
    // Puts the frame at full, since fadeOutSlowly starts nothing when it finds a lower one.
    m_actions.setAnimationFrame(1.0F);
    m_list.table().setEnabled(true);
    m_actions.setDelayedFadeoutTimer(m_clock.startTimer(kDelayedFadeout, false, [this] {
      fadeOutSlowly();
      m_actions.setDelayedFadeoutTimer(nullptr);
    }));
  }
  deselectAllRows();
}

// The keep-visible flag holds back only the hiding. The drag state and the window level are
// brought up to date in either case.
void ClassicWindows::fadeOutNow() {
  if (!m_actions.keepDestinationWindowVisible() || m_refreshWindow) {
    m_actions.setAnimationFrame(0.0F);
    m_actions.setAnimationInProgress(false);
    m_list.setAlpha(0.0);
    m_list.setContentHidden(true);
    stopAnimationTimer();
    deselectAllRows();
    m_refreshWindow = false;
  }
  if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
    m_actions.dragInactive();
  }
  changeWindowLevel();
}

void ClassicWindows::setDestinationWindowToAlphaZero() {
  m_list.setAlpha(0.0);
}

void ClassicWindows::fadeInDestinationsWindowNow() {
  if (m_actions.attachedWindowForDestinationsExists()) {
    return;
  }
  m_list.setContentHidden(false);
  // Rows go in before the resize, which reads the row count and widest label from the table. The
  // delayed variant is called directly so that the frame is right before the window shows.
  m_list.table().setEntries(m_actions.destinationRows());
  resizeDestinationsWindowDelayed();
  m_list.show();
  m_list.setAlpha(1.0);
  m_list.raise();
}

void ClassicWindows::showAvailableDestinationsAction(bool fromController) {
  // A call from the controller toggles the list only when neverHideDestinationsList is set;
  // otherwise it just clears the in-progress flag.
  if (fromController && !m_settings.value(settingkeys::neverHideDestinationsList)) {
    m_actions.setAnimationInProgress(false);
    return;
  }
  if (!destinationsShown()) {
    startFadeInAnimationTimer();
  } else {
    if (m_actions.hasDesktopOverlay()) {
      m_actions.dismissDesktopOverlay();
    } else {
      fadeOutNow();
    }
    m_actions.setAnimationInProgress(false);
  }
}

bool ClassicWindows::destinationsShown() {
  if (m_actions.hasDesktopOverlay()) {
    return m_actions.desktopOverlayVisible();
  }
  // A faded list is still a visible widget, because fading only sets the alpha and hides the
  // content. All three conditions are therefore needed.
  return m_list.isVisible() && !m_list.contentHidden() && m_list.alpha() > 0.0;
}

void ClassicWindows::startFadeInAnimationTimer() {
  // The overlay takes the classic list's place; a program without the
  // destination panels shows the classic list itself.
  if (!m_actions.hasDesktopOverlay()) {
    fadeInDestinationsWindowNow();
    return;
  }
  m_list.setAlpha(0.0);
  m_list.hide();
  m_actions.showDesktopDestinationsOverlay();
}

// --- placement ---

QRectF ClassicWindows::destinationsRect(const QRectF& z, int n, double longest,
                                        std::optional<qint64> pin) {
  // With 3 rows and a widest label of 100 the list is 130 wide and 54 high. Pins 0 to 2 put its
  // left edge 60 right of the drop zone's left edge; pins 3 to 5 put its right edge at 40, since
  // dx + w = 40. The resulting y is the list's lower edge.
  const double w = longest + 30.0;
  const double h = 17.0 * n + 3.0;
  double dx = 60.0;
  double dy = 40.0;
  const qint64 p = pin.value_or(kAbsentPin);
  switch (p) {
    case 0:
      break;
    case 1:
      // Each further row lowers the bottom by 12 and raises the top by 5, so the list grows both
      // ways. With 3 rows dy is 44.
      dy = 80.0 - 12.0 * n;
      break;
    case 2:
      // Keeps the top edge at 80 above the drop zone's bottom whatever the row count, so the list
      // grows downwards only. With 3 rows dy is 80 - 54 = 26.
      dy = 80.0 - h;
      break;
    case 3:
      // Only this pin drops the fraction: a width of 130.5 gives -90 here but -90.5 for pins 4 and
      // 5.
      dx = std::trunc(40.0 - w);
      break;
    case 4:
      dx = 40.0 - w;
      dy = 80.0 - 12.0 * n;
      break;
    case 5:
      dx = 40.0 - w;
      dy = 80.0 - h;
      break;
    // An unknown value keeps the offsets of pin 0.
    default:
      break;
  }
  return {z.x() + dx, z.y() + dy, w, h};
}

QRectF ClassicWindows::dataWindowRect(const QRectF& z, std::optional<qint64> pin) {
  // Pins 0 and 3 put the window's lower edge 20 above that of the drop zone; the others, and an
  // absent preference, put it 69 below.
  const qint64 p = pin.value_or(kAbsentPin);
  const QPointF offset = (p == 0 || p == 3) ? QPointF(30, 20) : QPointF(30, -69);
  return {z.topLeft() + offset, QSizeF(DataWindow::kSize)};
}

void ClassicWindows::relocateDataWindow() {
  m_data.setFrameBottomLeft(dataWindowRect(m_dropZone.frameBottomLeft(), pinPreference()));
  m_data.update();
}

// A new request replaces the pending timer, so several calls within 10 ms lead to one resize.
void ClassicWindows::resizeDestinationsWindow() {
  m_resizeTimer = m_clock.startTimer(std::chrono::milliseconds(10), false,
                                     [this] { resizeDestinationsWindowDelayed(); });
}

void ClassicWindows::resizeDestinationsWindowDelayed() {
  const int n = m_list.table().rowCount();
  const double longest = m_list.table().sizeOfLongestUsername().width();
  m_actions.setLongestUsernameSize(m_list.table().sizeOfLongestUsername());
  QRectF frame = destinationsRect(m_dropZone.frameBottomLeft(), n, longest, pinPreference());
  if (m_actions.contextualMenu()) {
    // The pointer is read once, when the release flag is set, and remembered. Later resizes of an
    // open contextual menu use the same point, so the list does not follow the mouse.
    if (m_actions.releaseContextualMenu()) {
      m_lastMousePositionForContextualMenu = ScreenCoordinates::mouseLocation();
      m_actions.setReleaseContextualMenu(false);
    }
    // With a bottom-left origin this puts the list's lower left corner at the remembered point.
    frame.moveTopLeft(m_lastMousePositionForContextualMenu);
    m_list.setFrameBottomLeft(ScreenCoordinates::keptOnPointerScreen(frame));
    activateApplication();
  } else {
    m_list.setFrameBottomLeft(frame);
  }
  m_list.update();
}

void ClassicWindows::setNewOriginForWindows() {
  qCInfo(lcDesktop, "setNewOriginForWindows");
  const QRectF z = m_dropZone.frameBottomLeft();
  const int n = m_list.table().rowCount();
  const double longest = m_list.table().sizeOfLongestUsername().width();
  // Uses its own measures, not destinationsRect: the pin is ignored, the width has no margin and a
  // row counts 15. Three rows give a y offset of 44 and a height of 50.
  m_list.setFrameBottomLeft(QRectF(z.x() + 60, z.y() + 80 - 12.0 * n, longest, 15.0 * n + 5));
  relocateDataWindow();
  m_list.table().setEnabled(true);
}

double ClassicWindows::getSizeOfLongestUsername() const {
  return m_list.table().sizeOfLongestUsername().width();
}

int ClassicWindows::pinOffsetForRect(const QRectF& rect) const {
  // Pins that share a vertical rule in destinationsRect share a result here; 12 per row is the
  // same step as there. An absent preference counts as pin 1.
  switch (pinPreference().value_or(kAbsentPin)) {
    case 0:
    case 3:
      return 40;
    case 1:
    case 4:
      return 12 * m_list.table().rowCount();
    case 2:
    case 5:
      return int(rect.height());
    default:
      return 0;
  }
}

// --- data window ---

void ClassicWindows::showDataWindow() {
  unhideStuff();
  // A full frame is needed even without a fade-in, because startDataWindowFadeOutTimer does
  // nothing when the frame is 0.
  m_dataWindowAnimationFrame = 1.0;
  relocateDataWindow();
  m_data.setPercentDone(QString());
  m_data.setCancelImageVisible(true);
  m_data.show();
  m_dropZone.addChildWindow(&m_data);
  dataWindowShow();
  m_dropZone.update();
  m_data.update();
}

void ClassicWindows::dataWindowShow() {
  // With hideDropZone set the alpha is left untouched, not set to 0.
  if (!m_settings.value(settingkeys::hideDropZone)) {
    m_data.setAlpha(1.0);
  }
}

void ClassicWindows::startDataWindowFadeInTimer() {
  unhideStuff();
  relocateDataWindow();
  m_data.setPercentDone(QString());
  m_data.setFiles(QString());
  // This text lasts at most until the fade-in completes, as resetDataWindow then clears the
  // message.
  m_data.setMessage(QStringLiteral("preparing..."));
  m_dataWindowAnimationFrame = 0.0;
  m_data.show();
  m_dataWindowFadeInAnimationTimer =
      m_clock.startTimer(kFastTick, true, [this] { fadeInDataWindow(); });
}

void ClassicWindows::fadeInDataWindow() {
  // Read at every tick, so switching the setting on in mid-fade ends the fade with the window
  // transparent.
  if (m_settings.value(settingkeys::hideDropZone)) {
    stopDataWindowAnimationTimer();
    m_data.setAlpha(0.0);
    return;
  }
  m_dataWindowAnimationFrame += kDataFadeStep;
  m_data.setAlpha(m_dataWindowAnimationFrame);
  qCDebug(lcDesktop, "data window transparency is: %f", m_dataWindowAnimationFrame);
  // Adding 0.1 ten times gives 0.9999999999999999 in a double, so a test against exactly 1.0 would
  // cost another tick.
  if (m_dataWindowAnimationFrame >= 1.0 - PanelWindow::kAlphaTolerance) {
    stopDataWindowAnimationTimer();
    resetDataWindow();
  }
}

void ClassicWindows::resetDataWindowFadeout() {
  // DesktopActions holds this timer; stopDataWindowAnimationTimer clears it by passing nullptr.
  m_actions.setHideInfoWindowTimer(
      m_clock.startTimer(kDataWindowHideDelay, false, [this] { hideInfoWindowWithDelay(); }));
}

void ClassicWindows::hideInfoWindowWithDelay() {
  startDataWindowFadeOutTimer();
}

void ClassicWindows::startDataWindowFadeOutTimer() {
  // A frame of 0 means there is nothing left to fade. During a transfer the request is dropped,
  // not postponed, so it has to be made again afterwards.
  if (m_dataWindowAnimationFrame <= 0.0 || m_actions.transferInProgress()) {
    return;
  }
  m_dataWindowAnimationFrame = 1.0;
  m_data.setCancelImageVisible(false);
  m_dataWindowFadeOutAnimationTimer =
      m_clock.startTimer(kSlowTick, true, [this] { fadeOutDataWindow(); });
}

void ClassicWindows::fadeOutDataWindow() {
  resetStatusItem();
  m_dataWindowAnimationFrame -= kDataFadeStep;
  // With hideDropZone set the window stays transparent, but the frame still counts down so that
  // the closing steps below are reached.
  m_data.setAlpha(m_settings.value(settingkeys::hideDropZone) ? 0.0 : m_dataWindowAnimationFrame);
  // Ten subtractions of 0.1 from 1.0 leave about 1.4e-16 instead of 0, hence the tolerance and the
  // exact 0 stored afterwards.
  if (m_dataWindowAnimationFrame <= PanelWindow::kAlphaTolerance) {
    m_dataWindowAnimationFrame = 0.0;
    m_data.setAlpha(0.0);
    stopDataWindowAnimationTimer();
    resetDataWindow();
  }
}

// Ends both fades and also the pending hide delay, so a fade-in that completes cancels a hide
// requested earlier.
void ClassicWindows::stopDataWindowAnimationTimer() {
  m_actions.setHideInfoWindowTimer(nullptr);
  m_dataWindowFadeOutAnimationTimer.reset();
  m_dataWindowFadeInAnimationTimer.reset();
}

void ClassicWindows::resetDataWindow() {
  m_data.setPercentDone(QString());
  setMessageboxField(QString());
  m_dropZone.update();
  m_data.update();
}

void ClassicWindows::setMessageboxField(const QString& text) {
  m_data.setMessage(text);
}

void ClassicWindows::resetMessages() {
  m_data.setMessage(QString());
  m_data.setFiles(QString());
  m_data.setPercentDone(QString());
}

// Hides the texts, not the data window itself. unhideStuff brings the texts back but not the
// cancel image, which showDataWindow turns on again.
void ClassicWindows::hideStuff() {
  fadeOut();
  m_data.setTextsHidden(true);
  m_data.setCancelImageVisible(false);
}

void ClassicWindows::unhideStuff() {
  // The match is case-sensitive: "cancelled" is cleared, while "Cancelled" or another message
  // stays.
  if (m_data.message().contains(QLatin1String("cancel"))) {
    m_data.setMessage(QString());
  }
  m_data.setPercentDone(QString());
  m_data.setTextsHidden(false);
}

// --- status item ---

void ClassicWindows::resetStatusItem() {
  m_dragView.setAlertVisible(false);
  m_dragView.displayCountdown(std::nullopt);
}

void ClassicWindows::changeStatusItem() {
  const QString text = m_data.percentDone();
  // Takes the part before the first percent sign, "42%" giving "42". A text without the sign comes
  // through whole, so "done" can be recognised and counted as 100, which clears the countdown.
  QString number = text.section(QLatin1Char('%'), 0, 0);
  if (number.contains(QLatin1String("done"))) {
    number = QStringLiteral("100");
  }
  if (m_settings.value(settingkeys::show_progress_in_menuitem)) {
    bool ok = false;
    const int value = number.trimmed().toInt(&ok);
    if (ok && value < 100) {
      m_dragView.displayCountdown(number);
    } else if (!ok) {
      m_dragView.displayCountdown(number);  // a text without a number clears
    } else {
      m_dragView.displayCountdown(std::nullopt);
    }
  }
}

void ClassicWindows::updateTransferDoneStatus(double writeFraction,
                                              const std::function<void()>& finishUp) {
  if (!(m_settings.value(settingkeys::versionNumber) > 1.21)) {
    return;
  }
  // Truncates: 0.999 gives 99, so 100 appears only once the fraction reaches 1. The raw value is
  // stored even when out of range; only 1 to 100 gets as far as the text.
  const int percent = int(writeFraction * 100.0);
  m_actions.setPercentDoneValue(percent);
  if (percent < 1 || percent > 100) {
    return;
  }
  m_data.setPercentDone(QStringLiteral("%1%").arg(percent));
  // Runs on every call that arrives at 100, so finishUp must be able to bear repetition if the
  // caller reports the end twice.
  if (percent == 100 && finishUp) {
    finishUp();
  }
}

// --- tooltips ---

QString ClassicWindows::cutToolTipText(const QString& text) {
  // The limit counts UTF-16 units and leaves out the dots: 1200 units become 1003, or 1002 when
  // the cut would fall inside a surrogate pair.
  if (text.size() <= kToolTipMaxUnits) {
    return text;
  }
  qsizetype cut = kToolTipMaxUnits;
  // Never split a surrogate pair.
  if (text.at(cut - 1).isHighSurrogate()) {
    --cut;
  }
  return text.left(cut) + QStringLiteral("...");
}

QPointF ClassicWindows::tooltipMessageOrigin(const QString& text, QPointF mouse, QSizeF size) {
  const bool select = text.contains(QLatin1String("select a destination"));
  const bool above = text.contains(QLatin1String("destination above"));
  const double mx = mouse.x();
  const double my = mouse.y();
  const double h = size.height();
  // The case with both phrases must be tested first, since either single test would match it too.
  // Subtracting the height puts the tooltip below the pointer: at (500, 400) with height 20 this
  // case gives (412, 355), and a text with neither phrase gives (520, 380).
  if (select && above) {
    return {mx - 88, my - h - 25};
  }
  if (select) {
    return {mx - 70, my - h - 20};
  }
  if (above) {
    return {mx + 2, my - h - 5};
  }
  return {mx + 20, my - h};
}

// Returns the tooltip neither sized, placed nor shown; the callers do that in this order, because
// the position depends on the size.
std::unique_ptr<TooltipWindow> ClassicWindows::makeTip(const QString& text, int fontPixels) {
  auto tip = std::make_unique<TooltipWindow>(m_clock);
  QFont font = TooltipWindow::defaultFont();
  font.setPixelSize(fontPixels);
  tip->setTextFont(font);
  tip->setTooltip(text);
  return tip;
}

void ClassicWindows::showTooltipMessage(const QString& text) {
  // The first message wins: further ones are ignored until the tooltip's close callback clears the
  // flag.
  if (!m_toolTipMessageVisible) {
    m_toolTipMessageVisible = true;
    m_multiUseTip = makeTip(text, 10);
    const QSize size = m_multiUseTip->suggestedSize();
    m_multiUseTip->resize(size);
    const QPointF origin =
        tooltipMessageOrigin(text, ScreenCoordinates::mouseLocation(), QSizeF(size));
    m_multiUseTip->setOriginBottomLeft(
        ScreenCoordinates::keptOnPointerScreen(QRectF(origin, QSizeF(size))).topLeft());
    m_multiUseTip->setOnClosed([this] { setToolTipMessageVisibleToFalse(); });
    m_multiUseTip->orderFrontWithDuration(kTooltipDuration);
  }
}

void ClassicWindows::showToolTip(const QString& text) {
  m_multiUseTip = makeTip(cutToolTipText(text), 10);
  const QSize size = m_multiUseTip->suggestedSize();
  m_multiUseTip->resize(size);
  const QPointF mouse = ScreenCoordinates::mouseLocation();
  // The upper right corner lands on the pointer: with the mouse at (500, 400) and a size of 120 by
  // 20 the lower left corner is (380, 380).
  const QRectF frame(mouse - QPointF(size.width(), size.height()), QSizeF(size));
  m_multiUseTip->setOriginBottomLeft(ScreenCoordinates::keptOnPointerScreen(frame).topLeft());
  m_multiUseTip->orderFrontWithDuration(kTooltipDuration);
}

void ClassicWindows::showToolTipNextToDropzone(const QString& text) {
  m_multiUseTip = makeTip(cutToolTipText(text), 14);
  const QSize size = m_multiUseTip->suggestedSize();
  m_multiUseTip->resize(size);
  // Offset from the drop zone's lower left corner by the tooltip's own size. Unlike the other
  // tooltips, this one is not moved to fit the pointer's screen.
  m_multiUseTip->setOriginBottomLeft(m_dropZone.frameBottomLeft().topLeft() +
                                     QPointF(size.width(), size.height()));
  m_multiUseTip->orderFrontWithDuration(kTooltipDuration);
}

// --- icon-reset blink ---

void ClassicWindows::displayMenuItemAlert() {
  stopMenuItemAnimationTimer();
  m_menuItemAnimationFrame = 0;
  m_menuItemAnimationTimer =
      m_clock.startTimer(kBlinkInterval, true, [this] { handleMenuItemAlert(); });
}

void ClassicWindows::handleMenuItemAlert() {
  // The frame flips between 0 and 1, so the status item is reset on every second tick, first after
  // two seconds, until stopMenuItemAnimationTimer is called.
  if (m_menuItemAnimationFrame == 1) {
    m_menuItemAnimationFrame = 0;
    resetStatusItem();
  } else {
    m_menuItemAnimationFrame = 1;
  }
}

void ClassicWindows::stopMenuItemAnimationTimer() {
  m_menuItemAnimationTimer.reset();
}

// --- hint and notice ---

void ClassicWindows::showDragOverDestinationFAQ(QWidget* view) {
  // A second call closes the open hint. It is taken off the drop zone's children before it is
  // deleted.
  if (m_attachedWindow) {
    m_dropZone.removeChildWindow(m_attachedWindow.get());
    m_attachedWindow.reset();
    return;
  }
  m_attachedWindow = std::make_unique<DragHintWindow>();
  // Below the point: x = 2 (view x + w/2) + L/2, y = view y + h/2, in the
  // view's window; the callout hangs at (list height - 20) below it.
  const QRectF z = m_dropZone.frameBottomLeft();
  const QRectF viewFrame = view != nullptr ? QRectF(view->geometry()) : QRectF();
  const double x = double(
      float(2.0 * (viewFrame.x() + viewFrame.width() * 0.5) + 0.5 * getSizeOfLongestUsername()));
  const double y = viewFrame.y() + viewFrame.height() * 0.5;
  // The hint's top edge lies this far below the point. A visible list 54 high gives 34; without
  // the list the value is negative and lifts the hint by 20.
  const double distance = double(float(m_list.isVisible() ? m_list.height() - 20 : -20));
  const QSizeF size(m_attachedWindow->size());
  // The view's y runs downwards from the top, so it is subtracted from the drop zone's upper edge
  // to get a screen y.
  const QPointF point(z.x() + x, z.y() + z.height() - y);
  m_attachedWindow->setFrameBottomLeft(
      QRectF(QPointF(point.x() - size.width() / 2, point.y() - distance - size.height()), size));
  m_attachedWindow->show();
  m_dropZone.addChildWindow(m_attachedWindow.get());
}

void ClassicWindows::showNoLocalDestinationsNotice() {
  // Dropping the old timer first gives a repeated notice its full eight seconds.
  m_noticeTimer.reset();
  if (!m_notice) {
    m_notice = std::make_unique<NoticeWindow>();
  }
  // Without a primary screen the notice is shown wherever it already is.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = m_notice->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    m_notice->move(frame.topLeft());
  }
  m_notice->show();
  m_notice->raise();
  m_noticeTimer =
      m_clock.startTimer(kNoticeDuration, false, [this] { dismissNoLocalDestinationsNotice(); });
}

// Hides the window but keeps it, so the next notice uses the same one and notice() stays valid.
void ClassicWindows::dismissNoLocalDestinationsNotice() {
  m_noticeTimer.reset();
  if (m_notice) {
    m_notice->hide();
  }
}

}  // namespace flicklet
