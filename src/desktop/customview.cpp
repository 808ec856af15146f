/*
 * Draws the desktop drop zone and answers drags, drops, clicks and moves on it. Timers step the
 * frame numbers, some also the window's alpha; paintImages then picks the pictures from m_stages
 * by those numbers and the flags m_isActive and m_rollOver. The mouse-in, glow and mouse-out
 * animations share m_theFrame, while the flash counts in m_theFlashFrame and hands over to
 * mouse-out when it ends. awakeFromNib has to run first, as it loads the images and fills the
 * table. What a drop or click leads to is left to m_actions and m_host.
 */
#include "desktop/customview.h"

#include <QBitmap>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>

#include "desktop/classichost.h"
#include "desktop/desktopactions.h"
#include "desktop/dragview.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/widgets/bundleimages.h"
#include "platform/widgets/panelwindow.h"
#include "platform/widgets/screencoordinates.h"

namespace flicklet {
namespace {

// While the window is moved, its bottom-left corner is aimed this far left of and below the
// pointer.
constexpr QPointF kDragOffset(54, 47);

QImage readCustomImage(const QString& path) {
  QImageReader reader(path);
  QImage image = reader.read();
  if (image.isNull()) {
    qCWarning(lcDesktop).noquote() << "cannot read" << path << reader.errorString();
    return image;
  }
  if (image.width() > CustomView::kMaxCustomImagePixels ||
      image.height() > CustomView::kMaxCustomImagePixels) {
    image = image.scaled(CustomView::kMaxCustomImagePixels, CustomView::kMaxCustomImagePixels,
                         Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace

const QString CustomView::kCustomDropzoneKey = QStringLiteral("customDropzone");
const QString CustomView::kNoAlphaKey = QStringLiteral("noAlpha");
const QString CustomView::kHideDropZoneKey = QStringLiteral("hideDropZone");
const QString CustomView::kLockDropZoneLocationKey = QStringLiteral("lockDropZoneLocation");

CustomView::CustomView(DesktopActions& actions, ClassicHost& host, Settings& settings, Clock& clock,
                       QWidget* parent)
    : QWidget(parent), m_actions(actions), m_host(host), m_settings(settings), m_clock(clock) {
  setFixedSize(kViewSize);
  setAttribute(Qt::WA_TranslucentBackground);
  setAcceptDrops(true);
}

CustomView::~CustomView() = default;

QString CustomView::customImageFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Flicklet");
}

void CustomView::awakeFromNib() {
  m_customDropzone = false;
  m_noAlpha = false;
  for (const auto& [key, field] :
       {std::pair{kCustomDropzoneKey, &m_customDropzone}, std::pair{kNoAlphaKey, &m_noAlpha}}) {
    if (m_settings.contains(key)) {
      *field = m_settings.boolForKey(key);
    } else {
      m_settings.setBool(key, false);
    }
  }
  m_vortexAnimationFrame = m_vortexOutAnimationFrame = m_flashVortexAnimationFrame = 0;
  m_theFrame = m_theFlashFrame = 0;
  m_flashAnimationVortexIsAnimating = false;
  m_isActive = false;
  m_rollOver = false;
  m_closeTimerInvalidated = false;

  const QString folder = customImageFolder();
  const QString active = folder + QStringLiteral("/custom_active.png");
  const QString inactive = folder + QStringLiteral("/custom_inactive.png");
  if (m_customDropzone && QFileInfo::exists(active) && QFileInfo::exists(inactive)) {
    qCInfo(lcDesktop, "using custom dropzone");
    if (m_defaultImage.isNull()) {
      m_defaultImage = readCustomImage(inactive);
    }
    if (m_rolloverImage.isNull()) {
      m_rolloverImage = readCustomImage(active);
    }
  } else {
    m_defaultImage = BundleImages::image(QStringLiteral("defaultring_halo"));
    m_rolloverImage = BundleImages::image(QStringLiteral("defaultring_halo_glowing"));
  }
  // Comes after the images are chosen, because the table takes copies of them; the window shape
  // below needs m_defaultImage too.
  fillFrameTable();
  if (PanelWindow* window = panel()) {
    window->setShapeWithoutCompositor(imageShape().translated(pos()));
  }
  update();
}

namespace {

// The disc inside the ring on a desktop without a compositor.
const QColor kPlainDiscColour(52, 58, 68);

// Without a compositor the X server ignores alpha: each pixel becomes either
// opaque in its own colour or clear (the same threshold as the shape).
QImage opaqueOrClear(const QImage& frame) {
  // Unpremultiplied pixels hold their full colour, so a half-transparent white turns into white,
  // not grey, when made opaque. Alpha 128 becomes 255, alpha 127 clears the pixel.
  QImage out = frame.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      line[x] = qAlpha(line[x]) >= 128 ? (line[x] | 0xff000000U) : 0U;
    }
  }
  return out;
}

}  // namespace

QRegion CustomView::imageShape() const {
  // The ring at rest, with the disc it encloses: drops inside the ring must
  // still reach the window. The glow frames' soft fill is left out and is
  // clipped to this shape.
  QImage covered(kViewSize, QImage::Format_ARGB32_Premultiplied);
  covered.fill(Qt::transparent);
  if (!m_defaultImage.isNull()) {
    QPainter p(&covered);
    p.drawImage(QPointF(0, 0), m_defaultImage);
  }
  // The alpha is already 0 or 255 here, so the mask is exact. The ellipse over the ring's bounds
  // then closes the hole in the middle; with no image the region is empty.
  const QRegion ring(QBitmap::fromImage(opaqueOrClear(covered).createAlphaMask()));
  return ring.united(QRegion(ring.boundingRect(), QRegion::Ellipse));
}

void CustomView::fillFrameTable() {
  static const QStringList glow{QStringLiteral("fl_glow1"),   QStringLiteral("fl_glow2"),
                                QStringLiteral("fl_glow3"),   QStringLiteral("fl_glow4"),
                                QStringLiteral("fl_glow4.5"), QStringLiteral("fl_glow5"),
                                QStringLiteral("fl_glow6"),   QStringLiteral("fl_glow7")};
  static const QStringList close{
      QStringLiteral("close1"), QStringLiteral("close2"), QStringLiteral("close3"),
      QStringLiteral("close4"), QStringLiteral("close4"), QStringLiteral("close4"),
      QStringLiteral("close3"), QStringLiteral("close2"), QStringLiteral("close1")};
  // Stages 0 to 8 serve mouse-in, 10 to 17 the glow, 26 to 33 mouse-out and 34 to 42 the flash.
  // The numbers between stay null, and drawStage draws nothing for them.
  m_stages.fill(QImage());
  for (int i = 0; i <= 8; ++i) {
    m_stages[size_t(i)] = m_defaultImage;
  }
  for (int i = 10; i <= 17; ++i) {
    // Stage 10 takes the first glow image and stage 17 the eighth, so the list must hold eight
    // names; the close list needs nine for 34 to 42.
    m_stages[size_t(i)] = m_customDropzone ? m_rolloverImage : BundleImages::image(glow.at(i - 10));
  }
  for (int i = 26; i <= 33; ++i) {
    m_stages[size_t(i)] = m_defaultImage;
  }
  for (int i = 34; i <= 42; ++i) {
    m_stages[size_t(i)] = m_customDropzone ? m_defaultImage : BundleImages::image(close.at(i - 34));
  }
}

PanelWindow* CustomView::panel() const {
  return qobject_cast<PanelWindow*>(window());
}

double CustomView::windowAlpha() const {
  const PanelWindow* w = panel();
  return w != nullptr ? w->alpha() : 1.0;
}

void CustomView::setWindowAlpha(double alpha) {
  if (PanelWindow* w = panel()) {
    w->setAlpha(effectiveDropzoneAlpha(alpha));
  }
}

double CustomView::effectiveDropzoneAlpha(double alpha) const {
  // With the hide setting on, the animations still run, but each alpha they ask for becomes 0.
  return m_settings.boolForKey(kHideDropZoneKey) ? 0.0 : alpha;
}

// --- animations ---

void CustomView::animateMouseInVortexNow() {
  // Jumps straight to the active look without a timer. The flag also makes a later
  // animateMouseInVortex return at once.
  m_isActive = true;
  setWindowAlpha(0.8);
  update();
  m_host.reaffirmChildWindows();
}

void CustomView::animateMouseInVortex() {
  if (m_mouseInVortexAnimationTimer || m_isActive) {
    return;
  }
  m_isActive = true;
  m_host.resetMessages();
  m_mouseInVortexAnimationTimer =
      m_clock.startTimer(kMouseInInterval, true, [this] { handleMouseInTick(); });
}

void CustomView::handleMouseInTick() {
  // From 0 the ticks count 1 to 8, and the alpha asked for rises by 0.2 each time, reaching 1.0 at
  // frame 5. m_isActive stays set when the timer stops at 8.
  m_vortexAnimationFrame = (m_vortexAnimationFrame + 1) % 9;
  m_theFrame = m_vortexAnimationFrame;
  if (!m_noAlpha) {
    setWindowAlpha(0.2 * m_theFrame);
  }
  update();
  if (m_theFrame == 8) {
    stopMouseInVortexAnimationTimer();
  }
}

void CustomView::stopMouseInVortexAnimationTimer() {
  m_mouseInVortexAnimationTimer.reset();
}

void CustomView::animateVortex() {
  if (m_vortexAnimationTimer) {
    stopVortexAnimationTimer();
  }
  // Set after the stop above, which clears it.
  m_isActive = true;
  m_menuItemFrameNumber = 0;
  m_vortexAnimationTimer =
      m_clock.startTimer(kAnimationInterval, true, [this] { handleGlowTick(); });
}

void CustomView::handleGlowTick() {
  // Runs 10 to 17 over and over until the timer is dropped; paintImages turns this into a glow
  // that rises and falls.
  m_vortexAnimationFrame = (m_vortexAnimationFrame + 1) % 8;
  m_theFrame = m_vortexAnimationFrame + 10;
  m_host.updateTransferDoneStatus();
  update();
}

void CustomView::stopVortexAnimationTimer() {
  if (m_vortexAnimationTimer) {
    m_isActive = false;
    m_vortexAnimationTimer.reset();
  }
}

void CustomView::animateFlashVortex() {
  m_isActive = true;
  if (m_flashAnimationVortexIsAnimating) {
    return;
  }
  m_flashAnimationVortexIsAnimating = true;
  m_flashVortexAnimationTimer =
      m_clock.startTimer(kAnimationInterval, true, [this] { handleFlashTick(); });
}

void CustomView::handleFlashTick() {
  if (PanelWindow* w = panel()) {
    w->setAlpha(effectiveDropzoneAlpha(1.0));
  }
  // Set on each tick, since a mouse-out that ends during the flash clears it.
  m_isActive = true;
  m_flashVortexAnimationFrame = (m_flashVortexAnimationFrame + 1) % 9;
  m_theFlashFrame = m_flashVortexAnimationFrame + 34;
  update();
  // Counting from 0, the first tick shows 35 and the seventh 41, which ends the flash with the
  // rollover image up for the fade that follows.
  if (m_theFlashFrame >= 41) {
    m_rollOver = true;
    stopFlashVortexAnimationTimer();
  }
}

void CustomView::stopFlashVortexAnimationTimer() {
  m_flashVortexAnimationTimer.reset();
  // The counters go to 0 before mouse-out starts, so its first tick is frame 27 at alpha 0.9 and
  // not somewhere in the middle of the fade.
  m_vortexAnimationFrame = m_vortexOutAnimationFrame = m_flashVortexAnimationFrame = 0;
  m_theFlashFrame = 0;
  m_flashAnimationVortexIsAnimating = false;
  m_bigReset = true;
  animateMouseOutVortex();
}

void CustomView::animateMouseOutVortex() {
  // Only the glow timer is dropped, not m_isActive, which stopVortexAnimationTimer would clear. A
  // fade already running goes on from where it is.
  m_vortexAnimationTimer.reset();
  if (!m_mouseOutVortexAnimationTimer) {
    m_mouseOutVortexAnimationTimer =
        m_clock.startTimer(kAnimationInterval, true, [this] { handleMouseOutTick(); });
  }
}

void CustomView::handleMouseOutTick() {
  m_vortexOutAnimationFrame = (m_vortexOutAnimationFrame + 1) % 9;
  m_theFrame = m_vortexOutAnimationFrame + 26;
  if (!m_noAlpha) {
    // Frames 27 to 33 give alpha 0.9 down to 0.3, and the end sets 0.2, the resting value.
    // handleMouseOutTimeOut takes anything clearly under 0.3 as already faded.
    setWindowAlpha(1.0 - 0.1 * m_vortexOutAnimationFrame);
  }
  update();
  if (m_theFrame == 33) {
    m_rollOver = false;
    stopMouseOutVortexAnimationTimer();
    if (!m_noAlpha) {
      setWindowAlpha(0.2);
    }
    m_host.resetMessages();
  }
}

void CustomView::stopMouseOutVortexAnimationTimer() {
  m_isActive = false;
  m_mouseOutVortexAnimationTimer.reset();
  m_vortexAnimationFrame = m_vortexOutAnimationFrame = m_flashVortexAnimationFrame = 0;
  m_host.stopQCRender();
}

void CustomView::flashIcon() {
  // Calls are ignored until the guard timer clears the flag, so quick repeats give one flash.
  if (m_flashingIcon) {
    return;
  }
  m_flashingIcon = true;
  animateFlashVortex();
  update();
  m_flashGuardTimer = m_clock.startTimer(kFlashGuard, false, [this] { m_flashingIcon = false; });
}

void CustomView::animateOut() {
  m_isActive = true;
  animateFlashVortex();
}

void CustomView::resetAll() {
  // Ends these animations without their closing steps: the window's alpha stays as it is and the
  // host is not called.
  stopMouseInVortexAnimationTimer();
  m_mouseOutVortexAnimationTimer.reset();
  m_vortexAnimationTimer.reset();
  m_vortexAnimationFrame = m_vortexOutAnimationFrame = m_flashVortexAnimationFrame = 0;
  m_isActive = false;
  m_rollOver = false;
  update();
}

// --- timeouts ---

void CustomView::startCloseTimer() {
  m_closeTimerInvalidated = false;
  m_closeTimer = m_clock.startTimer(kCloseTimeout, false, [this] { handleMouseOutTimeOut(); });
  m_closeTimerRunning = true;
}

void CustomView::cancelCloseTimer() {
  // Only flags change; the timers still fire. handleMouseOutTimeOutNow then does nothing, while
  // handleMouseOutTimeOut starts another wait for a window that has not yet faded, so the closing
  // is put off rather than dropped.
  m_closeNowTimerRunning = false;
  m_closeTimerRunning = false;
  m_closeTimerInvalidated = true;
}

void CustomView::handleMouseOutTimeOut() {
  const bool transferring = m_actions.transferInProgress();
  // Already faded and nothing under way: there is nothing to fade. A running transfer or a
  // cancelled timer leads to a new wait below instead.
  if (!transferring && windowAlpha() < 0.3 - PanelWindow::kAlphaTolerance) {
    m_isActive = false;
    return;
  }
  if (transferring || m_closeTimerInvalidated || !m_closeTimerRunning) {
    startCloseTimer();
    return;
  }
  m_closeTimerRunning = false;
  m_isActive = false;
  animateMouseOutVortex();
  m_host.fadeOut();
}

void CustomView::fadeOutDropZoneNowWithTimeout() {
  if (!PanelWindow::alphaEquals(windowAlpha(), 1.0)) {
    return;
  }
  m_closeNowTimer =
      m_clock.startTimer(kCloseNowTimeout, false, [this] { handleMouseOutTimeOutNow(); });
  m_closeNowTimerRunning = true;
}

void CustomView::handleMouseOutTimeOutNow() {
  if (PanelWindow::alphaEquals(windowAlpha(), 0.2) || m_actions.transferInProgress() ||
      !m_closeNowTimerRunning) {
    return;
  }
  animateMouseOutVortex();
  m_closeNowTimerRunning = false;
}

// --- drags ---

void CustomView::draggingEntered(Qt::DropActions sourceActions) {
  // Undoes the dismissal that draggingExited scheduled when the drag last left.
  m_actions.cancelScheduledDesktopOverlayDismiss();
  // An exact comparison: a source that offers copy and move does not count, only one that offers
  // copy alone.
  if (sourceActions == Qt::CopyAction) {
    m_actions.setPreserveResourceForks(true);
  }
  m_actions.checkForWelcomeWindow();
  m_actions.dragActive();
  if (m_actions.attachedWindowForDestinationsExists()) {
    m_actions.dismissDestinationsInAttachedWindow();
    m_host.startFadeInAnimationTimer();
  } else {
    if (m_actions.transferInProgress()) {
      m_host.showTooltipMessage(DragView::kTransferInProgressTooltip);
    }
    if (!m_actions.transferInProgress() && !m_actions.animationInProgress()) {
      m_host.startFadeInAnimationTimer();
    }
  }
  // Skipped for a single service, where performDragOperation hands the drop straight over; with
  // none or several, no files are taken on the drop.
  if (m_actions.totalServices() != 1) {
    animateMouseInVortexNow();
  }
}

bool CustomView::performDragOperation(const QStringList& paths) {
  const int total = m_actions.totalServices();
  if (total == 0) {
    m_host.showNoDestinationsAlert();
    return false;
  }
  if (total == 1) {
    return m_actions.acceptDrop(paths, 0);
  }
  m_host.showDragOverDestinationFAQ(this);
  return false;
}

void CustomView::draggingExited() {
  startCloseTimer();
  m_rollOver = false;
  m_vortexAnimationFrame = m_vortexOutAnimationFrame = m_flashVortexAnimationFrame = 0;
  m_actions.scheduleDesktopOverlayDismiss();
}

void CustomView::dragEnterEvent(QDragEnterEvent* event) {
  draggingEntered(event->possibleActions());
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CustomView::dragMoveEvent(QDragMoveEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CustomView::dragLeaveEvent(QDragLeaveEvent* event) {
  draggingExited();
  event->accept();
}

void CustomView::dropEvent(QDropEvent* event) {
  qCDebug(lcDesktop) << "drop on the drop zone:" << event->mimeData()->urls();
  const bool taken = performDragOperation(DragView::filePaths(event->mimeData()));
  event->setDropAction(Qt::CopyAction);
  if (taken) {
    event->accept();
  } else {
    event->ignore();
  }
}

// --- clicks and moving the window ---

void CustomView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    m_host.showAvailableDestinationsAction(false);
    return;
  }
  if (event->button() != Qt::LeftButton) {
    return;
  }
  // QWidget passes a double click on to mousePressEvent by default, which is why the event type is
  // tested here.
  if (event->type() == QEvent::MouseButtonDblClick) {
    m_host.showAvailableDestinationsAction(false);
  }
  m_actions.hideWelcomeWindow();
  m_host.reaffirmChildWindows();
}

void CustomView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) {
    return;
  }
  PanelWindow* w = panel();
  if (w == nullptr) {
    return;
  }
  // Control held down moves a locked drop zone all the same.
  if (m_settings.boolForKey(kLockDropZoneLocationKey) &&
      !(event->modifiers() & Qt::ControlModifier)) {
    return;
  }
  const QPointF pointer = ScreenCoordinates::pointFromQt(event->globalPosition());
  QPointF origin = pointer - kDragOffset;
  if (m_firstTime) {
    m_host.reaffirmChildWindows();
    m_firstTime = false;
  }
  const double height = w->height();
  const double top = ScreenCoordinates::mainScreenFrame().bottom();  // maxY
  // Y grows upwards here. With the top at 1080, a window 100 high and the pointer at y 1060, the
  // origin would be 1013 and the window reach 1113, so it is set to 980.
  if (origin.y() + height > top) {
    origin.setY(top - height);
  }
  w->setOriginBottomLeft(origin);
}

// --- drawing ---

void CustomView::drawStage(QPainter& p, int index) const {
  if (index < 0 || index >= kStageCount) {
    return;
  }
  const QImage& image = m_stages.at(size_t(index));
  if (!image.isNull()) {
    p.drawImage(QPointF(0, 0), image);
  }
}

void CustomView::paintEvent(QPaintEvent* /*event*/) {
  if (PanelWindow::compositorRunning()) {
    QPainter p(this);
    paintImages(p);
    return;
  }
  // The pixels start uninitialised; paintImages clears them before drawing. The inner block ends
  // its painter before the frame is read.
  QImage frame(size(), QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&frame);
    paintImages(p);
  }
  // Inside the shape, what the images leave clear gets a colour of its own
  // (it would show black).
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), kPlainDiscColour);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.drawImage(QPointF(0, 0), opaqueOrClear(frame));
}

void CustomView::paintImages(QPainter& p) {
  // Source mode replaces the pixels; a transparent fill in the normal mode would leave the old
  // ones.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (m_bigReset) {
    m_bigReset = false;
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (!m_defaultImage.isNull()) {
      p.drawImage(QPointF(0, 0), m_defaultImage);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  if (m_rollOver) {
    if (!m_rolloverImage.isNull()) {
      p.drawImage(QPointF(0, 0), m_rolloverImage);
    }
  } else if (m_isActive) {
    if (m_theFrame >= 0 && m_theFrame <= 9) {
      drawStage(p, m_theFrame);
    } else if (m_theFrame >= 10 && m_theFrame <= 17) {
      // m_menuItemFrameNumber is 1 while the glow rises and 0 while it falls. Rising, frames 10 to
      // 17 draw stages 10 to 17; at the next 10 stage 17 is drawn and the flag drops, then frames
      // 11 to 17 draw 27 - 11 = 16 down to 27 - 17 = 10, and the following 10 starts the rise
      // again.
      if (m_theFrame == 10) {
        // The glow turns at its ends.
        if (m_menuItemFrameNumber == 0) {
          drawStage(p, 10);
          m_menuItemFrameNumber = 1;
        } else {
          drawStage(p, 17);
          m_menuItemFrameNumber = 0;
        }
      } else if (m_menuItemFrameNumber == 1) {
        drawStage(p, m_theFrame);
      } else {
        drawStage(p, 27 - m_theFrame);
      }
      const bool fallingEarly =
          m_menuItemFrameNumber == 0 && (m_theFrame == 11 || m_theFrame == 12);
      if (!fallingEarly) {
        m_host.changeStatusItem();
      }
    }
  }
  // Drawn in the inactive state too, as m_theFrame keeps the value 33 once the fade is over.
  if (m_theFrame >= 26 && m_theFrame <= 33) {
    drawStage(p, m_theFrame);
  }
  if (m_theFlashFrame >= 34 && m_theFlashFrame <= 41) {
    drawStage(p, m_theFlashFrame);
  }
  if (m_customDropzone) {
    // At rest a custom drop zone shows its inactive image alone, replacing all drawn above; the
    // bundled ring is instead laid over the stages on each paint.
    if (!m_isActive && !m_defaultImage.isNull()) {
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.drawImage(QPointF(0, 0), m_defaultImage);
    }
  } else if (!m_defaultImage.isNull()) {
    p.drawImage(QPointF(0, 0), m_defaultImage);
  }
}

}  // namespace flicklet
