/*
 * Draws the status icon with its progress and flashes, and handles the clicks and file drops made
 * on it. The display methods set state such as m_countdown, where -1 stands for no number and -2
 * for the negotiating dots, and draw() turns that state into layers. Six animations share one
 * timer: a start method raises its flag and calls ensureTick(), and handleTick() advances the
 * raised ones and stops the timer once none is left. Drops go through performDragOperation(),
 * which sends straight to a sole destination or opens the list when there are several. A separate
 * close timer dismisses that list later.
 */
#include "desktop/dragview.h"

#include <QDragEnterEvent>
#include <QFontMetricsF>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <numbers>

#include "desktop/desktopactions.h"
#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/widgets/bundleimages.h"

namespace flicklet {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr QPointF kImageOrigin(2.5, 1.6);
constexpr double kCentreX = 12.0;

QColor rgb(double r, double g, double b, double a) {
  return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

QColor grey(double w, double a) {
  return rgb(w, w, w, a);
}

QString baseImageName(int state, int countdown, bool hiRes) {
  switch (state) {
    case 1:
      return hiRes ? QStringLiteral("flicklet_tiny_menuitem_dark_hires_orange.pdf")
                   : QStringLiteral("flicklet_tiny_menuitem_dark_orange.png");
    case 3:
      // While a number from 0 to 99 is drawn on top, the faded image is taken. The markers -1 and
      // -2 fall through to the plain incoming image.
      if (countdown >= 0 && countdown <= 99) {
        return hiRes ? QStringLiteral("flicklet_tiny_menuitem_dark_hires_incoming_fade2.pdf")
                     : QStringLiteral("flicklet_tiny_menuitem_dark_incoming_fade2");
      }
      return hiRes ? QStringLiteral("flicklet_tiny_menuitem_dark_hires_incoming.pdf")
                   : QStringLiteral("flicklet_tiny_menuitem_dark_incoming.png");
    case 4:
      return hiRes ? QStringLiteral("flicklet_tiny_menuitem_dark_hires_incoming_fade1.pdf")
                   : QStringLiteral("flicklet_tiny_menuitem_dark_incoming.png");
    case 5:
      return hiRes ? QStringLiteral("flicklet_tiny_menuitem_dark_hires_incoming_fade2.pdf")
                   : QStringLiteral("flicklet_tiny_menuitem_dark_incoming_fade2.png");
    default:
      return hiRes ? QStringLiteral("flicklet_tiny_menuitem_dark_hires.pdf")
                   : QStringLiteral("flicklet_tiny_menuitem_dark.png");
  }
}

// The integer a text starts with, after blanks and an optional sign; 0
// when it starts with none.
int leadingInteger(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text.at(i).isSpace()) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
    negative = text.at(i) == QLatin1Char('-');
    ++i;
  }
  qint64 value = 0;
  while (i < text.size() && text.at(i).isDigit() && value < 1'000'000'000) {
    value = value * 10 + text.at(i).digitValue();
    ++i;
  }
  return int(negative ? -value : value);
}

// "Trebuchet MS Bold" is not on Linux; DejaVu Sans Bold in pixels.
QFont iconFont(int pixels) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

const QString DragView::kTransferInProgressTooltip =
    QStringLiteral("Transfer in progress.  \nPlease wait for the current transfer to finish.");

DragView::DragView(DesktopActions& actions, Clock& clock, AlertPresenter& alerts, QWidget* parent)
    : QWidget(parent),
      m_actions(actions),
      m_clock(clock),
      m_alerts(alerts),
      m_fontNormal(iconFont(10)),
      m_fontSmall(iconFont(9)) {
  setFixedSize(kIconSize);
  setAcceptDrops(true);
  setAttribute(Qt::WA_TranslucentBackground);
}

DragView::~DragView() = default;

void DragView::redraw() {
  // The signal goes with the repaint because the icon can also be shown as an image from
  // renderIcon(), which update() does not refresh.
  update();
  emit redrawn();
}

void DragView::setDarkModeOn(bool on) {
  m_darkMode = on;
  redraw();
}

void DragView::setHighlight(bool on) {
  m_highlight = on;
  redraw();
}

void DragView::setAlertVisible(bool visible) {
  m_alertVisible = visible;
  redraw();
}

void DragView::setMenubarState(int state) {
  m_menubarState = state;
  redraw();
}

bool DragView::negotiatingTimerRunning() const {
  return m_negotiatingTimer && m_negotiatingTimer->isActive();
}

bool DragView::tickRunning() const {
  return m_tick && m_tick->isActive();
}

void DragView::stopNegotiatingTimer() {
  // Dropping the handle makes negotiatingTimerRunning() answer false, so the next "..." starts a
  // new timer.
  m_negotiatingTimer.reset();
}

// Three kinds of input: no text clears the display, "..." shows the negotiating dots, and other
// text is read as a number, so "42%" shows 42. The success, cancel, drop and peer flashes are left
// to run out by themselves.
void DragView::displayCountdown(const std::optional<QString>& text) {
  if (!text) {
    stopNegotiatingTimer();
    stopWarpAnimation();
    stopArchiveBreath();
    m_countdown = -1;
  } else if (*text == QLatin1String("...")) {
    m_countdown = -2;
    // A repeated "..." starts the ring again from no lit dots and the first colour, but keeps a
    // timer that is already running.
    m_negotiatingDotCount = 0;
    m_negotiatingTotalDots = kNegotiatingTotalDots;
    m_retryCount = 0;
    flashDropIndicator();
    if (!negotiatingTimerRunning()) {
      m_negotiatingTimer =
          m_clock.startTimer(kNegotiatingInterval, true, [this] { handleNegotiatingTick(); });
    }
  } else {
    // The integer value of the text, as a number's leading digits read.
    const int value = leadingInteger(*text);
    // The first value other than zero ends the negotiation: the dots give way to the number and
    // the rings start.
    if (value != 0) {
      startWarpAnimation();
      stopNegotiatingTimer();
      m_countdown = value;
    } else if (m_countdown != -2) {
      stopNegotiatingTimer();
      m_countdown = -1;
    }
  }
  redraw();
}

void DragView::handleNegotiatingTick() {
  // Counts from 0 up to and including the total, so a ring of 8 dots has 9 steps, one of them with
  // none lit.
  if (m_negotiatingDotCount >= m_negotiatingTotalDots) {
    m_negotiatingDotCount = 0;
  } else {
    ++m_negotiatingDotCount;
  }
  redraw();
}

void DragView::signalRetry() {
  // draw() picks the dots' colour from this count; a new "..." sets it back to 0.
  ++m_retryCount;
  redraw();
}

void DragView::ensureTick() {
  // A running tick is kept, so starting a second animation does not disturb the pace of the first.
  if (!tickRunning()) {
    m_tick = m_clock.startTimer(kTickInterval, true, [this] { handleTick(); });
  }
}

void DragView::handleTick() {
  if (m_warpAnimationActive) {
    // The phase stays in 0..1 by dropping the whole part: 0.99 + 0.0175 = 1.0075 becomes 0.0075.
    // One cycle takes about 57 ticks.
    m_warpPhase += 0.0175;
    m_warpPhase -= std::floor(m_warpPhase);
  }
  if (m_archiveBreathActive) {
    // Needs no wrap, as it is used only inside a sine; starting and stopping set it back to 0.
    m_archiveBreathPhase += 0.05;
  }
  if (m_dropFlashActive) {
    // Fades in a straight line from 1.0, over about 25 ticks.
    m_dropFlashAlpha -= 0.04;
    if (m_dropFlashAlpha <= 0.0) {
      m_dropFlashActive = false;
      m_dropFlashAlpha = 0.0;
    }
  }
  if (m_successFlashActive) {
    // In spite of its name this is an angle from 0 to pi. draw() takes its sine, so the flash
    // swells and fades within 53 ticks; the cancel flash and the peer pulse work alike with 45 and
    // 40.
    m_successFlashAlpha += 0.06;
    if (m_successFlashAlpha >= kPi) {
      m_successFlashActive = false;
      m_successFlashAlpha = 0.0;
    }
  }
  if (m_cancelFlashActive) {
    m_cancelFlashAlpha += 0.07;
    if (m_cancelFlashAlpha >= kPi) {
      m_cancelFlashActive = false;
      m_cancelFlashAlpha = 0.0;
    }
  }
  if (m_peerPulseActive) {
    m_peerPulseAlpha += 0.08;
    if (m_peerPulseAlpha >= kPi) {
      m_peerPulseActive = false;
      m_peerPulseAlpha = 0.0;
    }
  }
  const bool anyActive = m_warpAnimationActive || m_archiveBreathActive || m_dropFlashActive ||
                         m_successFlashActive || m_cancelFlashActive || m_peerPulseActive;
  // The stop methods only lower their flags, so the shared timer ends here, on the first tick that
  // finds nothing active. The redraw below then wipes the last frame.
  if (!anyActive && m_tick) {
    m_tick->stop();
  }
  redraw();
}

void DragView::startWarpAnimation() {
  // displayCountdown() calls this for each new number; without the early return the rings would
  // jump back to phase 0 at every progress step.
  if (m_warpAnimationActive) {
    return;
  }
  m_warpAnimationActive = true;
  m_warpPhase = 0.0;
  ensureTick();
}

void DragView::stopWarpAnimation() {
  m_warpAnimationActive = false;
  redraw();
}

void DragView::startArchiveBreath() {
  if (m_archiveBreathActive) {
    return;
  }
  // The breathing disc takes the place of the dots and the number, so both are cleared first. A
  // second call while it breathes changes nothing.
  stopNegotiatingTimer();
  m_countdown = -1;
  m_archiveBreathActive = true;
  m_archiveBreathPhase = 0.0;
  ensureTick();
}

void DragView::stopArchiveBreath() {
  m_archiveBreathActive = false;
  m_archiveBreathPhase = 0.0;
  redraw();
}

void DragView::flashDropIndicator() {
  // Starts again from full brightness on each call, unlike the success and cancel flashes, which
  // finish their run first.
  m_dropFlashActive = true;
  m_dropFlashAlpha = 1.0;
  ensureTick();
}

void DragView::flashSuccessIndicator() {
  // A repeated call must not throw a half-finished flash back to its invisible start.
  if (m_successFlashActive) {
    return;
  }
  m_successFlashActive = true;
  m_successFlashAlpha = 0.0;
  ensureTick();
}

void DragView::flashCancelIndicator() {
  if (m_cancelFlashActive) {
    return;
  }
  m_cancelFlashActive = true;
  m_cancelFlashAlpha = 0.0;
  ensureTick();
}

void DragView::peerDiscoveredPulse() {
  // Each newly reported peer restarts the pulse, even in mid-swell.
  m_peerPulseActive = true;
  m_peerPulseAlpha = 0.0;
  ensureTick();
}

// --- close timer ---

void DragView::startCloseTimer() {
  // Clears an earlier cancel; otherwise the timeout would not dismiss the list but begin another
  // period.
  m_closeTimerInvalidated = false;
  m_closeTimer = m_clock.startTimer(kCloseTimeout, false, [this] { handleMouseOutTimeOut(); });
  m_closeTimerRunning = true;
}

void DragView::cancelCloseTimer() {
  // Only flags change here and the timer itself is not stopped. If it fires,
  // handleMouseOutTimeOut() sees the cancel and starts a new full period in place of dismissing
  // the list.
  m_closeNowTimerRunning = false;
  m_closeTimerRunning = false;
  m_closeTimerInvalidated = true;
}

void DragView::handleMouseOutTimeOut() {
  const bool transferring = m_actions.transferInProgress();
  const double alpha = window() != nullptr ? window()->windowOpacity() : 1.0;
  // With the window already below 0.3 opacity and no transfer, the chain of timers ends here
  // without another start.
  if (!transferring && alpha < 0.3) {
    return;
  }
  // Dismisses only when the period ran through without a cancel. During a transfer control reaches
  // the restart below, so the list stays up and is checked again after each period.
  if (!transferring && !m_closeTimerInvalidated && m_closeTimerRunning) {
    m_closeTimerRunning = false;
    m_actions.dismissDestinationsInAttachedWindow();
    return;
  }
  startCloseTimer();
}

// --- drags and clicks ---

QStringList DragView::filePaths(const QMimeData* mime) {
  // Shared with the destination table's drops. URLs that are not local files are left out, so a
  // mixed drop yields the local paths alone, and missing data yields an empty list.
  QStringList paths;
  if (mime == nullptr) {
    return paths;
  }
  const QList<QUrl> urls = mime->urls();
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) {
      paths.append(url.toLocalFile());
    }
  }
  return paths;
}

void DragView::draggingEntered(Qt::DropActions sourceActions) {
  // An equality test, not a bit test: a source offering copy and move together does not match,
  // only one that allows nothing but a copy.
  if (sourceActions == Qt::CopyAction) {
    m_actions.setPreserveResourceForks(true);
  }
  // During a transfer the list is not opened; the user gets the tooltip message instead.
  if (m_actions.transferInProgress()) {
    emit tooltipMessageRequested(kTransferInProgressTooltip);
  } else if (m_actions.animationInProgress()) {
    emit availableDestinationsRequested();
    m_actions.showDestinationsInAttachedWindow();
  } else {
    m_actions.showDestinationsInAttachedWindow();
  }
}

void DragView::draggingExited() {
  startCloseTimer();
}

// Answers whether the files were taken. Only a sole destination can take them here, as row 0; with
// several, the list opens and the drop is reported as refused.
bool DragView::performDragOperation(const QStringList& paths) {
  const int total = m_actions.totalServices();
  qCInfo(lcDesktop, "performDragOperation %d users", total);
  if (total == 0) {
    // Put off to the event loop, so the alert opens after the drop handler has returned. With this
    // view as context the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] { showNoDestinationsAlert(); });
    return false;
  }
  if (total == 1) {
    return m_actions.acceptDrop(paths, 0);
  }
  m_actions.showDestinationsInAttachedWindow();
  return false;
}

void DragView::showNoDestinationsAlert() {
  AlertRequest request;
  request.style = AlertStyle::Informational;
  request.title = QStringLiteral("There are no destinations available.");
  request.informativeText =
      QStringLiteral("Make sure Flicklet is launched on at least one other Mac or iOS device.");
  request.buttons = {QStringLiteral("OK"), QStringLiteral("Troubleshooting Tips")};
  m_alerts.showAlert(request, [this](const AlertAnswer& answer) {
    // Index 1 is the second button in the list above, so reordering the buttons changes what this
    // test means.
    if (answer.buttonIndex == 1) {
      m_actions.cancelTransfer();
      m_actions.showFAQWindow();
    }
  });
}

void DragView::mousePressEvent(QMouseEvent* event) {
  // A left click with the Control modifier counts as a right click. Any other press ends in the
  // status menu signal.
  if (event->button() == Qt::RightButton ||
      (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier))) {
    m_actions.toggleDestinationsInAttachedWindow();
    return;
  }
  emit statusMenuRequested();
}

void DragView::dragEnterEvent(QDragEnterEvent* event) {
  draggingEntered(event->possibleActions());
  // Always a copy: the source never deletes the user's original.
  event->setDropAction(Qt::CopyAction);
  // Accepted even during a transfer, since Qt sends the later move, leave and drop events only
  // after an accepted enter, and the leave starts the close timer.
  event->accept();
}

void DragView::dragMoveEvent(QDragMoveEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DragView::dragLeaveEvent(QDragLeaveEvent* event) {
  draggingExited();
  event->accept();
}

void DragView::dropEvent(QDropEvent* event) {
  const bool taken = performDragOperation(filePaths(event->mimeData()));
  event->setDropAction(Qt::CopyAction);
  if (taken) {
    event->accept();
  } else {
    event->ignore();
  }
}

// --- drawing ---

QImage DragView::renderFullIcon(qreal devicePixelRatio) const {
  // The image holds device pixels, but its ratio is set so that draw() can keep to logical
  // coordinates. It must be filled before use because a new QImage is uninitialised.
  QImage image(kIconSize * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::transparent);
  QPainter p(&image);
  draw(p, devicePixelRatio);
  return image;
}

QImage DragView::renderIcon(qreal devicePixelRatio) const {
  if (!m_faint) {
    return renderFullIcon(devicePixelRatio);
  }
  // The finished icon is drawn once at the lower opacity. Setting the opacity on draw()'s own
  // painter would let overlapping layers show through, and draw() resets it to 1.0 after the
  // archive symbol.
  QImage image(kIconSize * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setOpacity(kFaintOpacity);
  p.drawImage(QPointF(0, 0), renderFullIcon(devicePixelRatio));
  return image;
}

void DragView::setFaint(bool faint) {
  if (m_faint == faint) {
    return;
  }
  m_faint = faint;
  redraw();
}

void DragView::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  if (m_faint) {
    p.setOpacity(kFaintOpacity);
    p.drawImage(QPointF(0, 0), renderFullIcon(devicePixelRatioF()));
    return;
  }
  draw(p, devicePixelRatioF());
}

// Paints from back to front: background, base image, moving layers, then one of number, dots or
// alert badge. It changes no animation state, so a repaint or an extra renderIcon() does not
// advance anything.
void DragView::draw(QPainter& p, qreal devicePixelRatio) const {
  const double h = kIconSize.height();
  const double midY = h / 2.0;
  // The drawing is written with the origin at the bottom left, y up.
  auto pt = [h](double x, double y) { return QPointF(x, h - y); };
  auto rect = [h](double x, double y, double w, double rh) { return QRectF(x, h - y - rh, w, rh); };
  const bool light = m_highlight || m_darkMode;
  p.setRenderHint(QPainter::Antialiasing);

  if (!m_buttonHosted && m_highlight) {
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(kIconSize)), grey(0.5, 0.35));
  }

  const bool hiRes = devicePixelRatio > 1.0;
  // Recorded even when the light image is drawn instead, so the name follows the state and not the
  // highlight.
  m_menubarIconImageName = baseImageName(m_menubarState, m_countdown, hiRes);
  const QString imageName =
      light ? (hiRes ? QStringLiteral("flicklet_tiny_menuitem_dark_alt_hires.pdf")
                     : QStringLiteral("flicklet_tiny_menuitem_dark_alt.png"))
            : m_menubarIconImageName;
  const QImage base = BundleImages::image(imageName, devicePixelRatio);
  if (!base.isNull()) {
    const QSizeF size = QSizeF(base.size()) / base.devicePixelRatio();
    p.drawImage(rect(kImageOrigin.x(), kImageOrigin.y(), size.width(), size.height()), base);
  }

  const QPointF centre = pt(kCentreX, midY);
  const QRectF disc = rect(5, midY - 7, 14, 14);

  if (m_warpAnimationActive) {
    p.save();
    const bool inwards = m_menubarState == 1 || m_menubarState == 2;
    for (int k = 0; k < 4; ++k) {
      // Four rings a quarter cycle apart: at phase 0.9 ring 1 is at 1.15, wrapped to 0.15. Going
      // inwards its radius is 7 * 0.85 = 5.95, outwards 7 * 0.15 = 1.05.
      double phase = m_warpPhase + k / 4.0;
      phase -= std::floor(phase);
      const double q = inwards ? 1.0 - phase : phase;
      // The sine is zero at both ends of the cycle, so the jump from one end to the other is not
      // seen.
      const double alpha = 0.7 * std::sin(kPi * phase);
      const QColor colour = inwards ? rgb(0.4, 0.6, 1.0, alpha) : rgb(1.0, 0.45, 0.4, alpha);
      p.setPen(QPen(colour, 1.0));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(centre, 7 * q, 7 * q);
    }
    p.restore();
  }

  if (m_archiveBreathActive) {
    p.setPen(Qt::NoPen);
    // Maps the sine's -1..1 to an alpha of 0..0.5; the breath begins at 0.25.
    p.setBrush(rgb(0.3, 0.5, 1.0, 0.5 * (0.5 * std::sin(m_archiveBreathPhase) + 0.5)));
    p.drawEllipse(disc);
    const QImage symbol =
        BundleImages::symbol(QStringLiteral("rectangle.compress.vertical"), grey(1.0, 0.9),
                             int(std::ceil(8 * devicePixelRatio)));
    if (!symbol.isNull()) {
      p.setOpacity(0.9);
      p.drawImage(rect(8, midY - 4, 8, 8), symbol);
      p.setOpacity(1.0);
    }
  }

  if (m_dropFlashActive) {
    p.setPen(Qt::NoPen);
    p.setBrush(grey(1.0, 0.7 * m_dropFlashAlpha));
    p.drawEllipse(disc);
  }

  if (m_cancelFlashActive) {
    const double s = std::sin(m_cancelFlashAlpha);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(1.0, 0.2, 0.15, 0.6 * s));
    p.drawEllipse(disc);
    p.setPen(QPen(grey(1.0, 0.9 * s), 1.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(pt(9, midY - 3), pt(15, midY + 3));
    p.drawLine(pt(15, midY - 3), pt(9, midY + 3));
  }

  if (m_successFlashActive) {
    const double s = std::sin(m_successFlashAlpha);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0.2, 0.8, 0.3, 0.6 * s));
    p.drawEllipse(disc);
    QPainterPath check;
    check.moveTo(pt(9, midY));
    check.lineTo(pt(11.5, midY - 2.5));
    check.lineTo(pt(15.5, midY + 3));
    p.setPen(QPen(grey(1.0, 0.9 * s), 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(check);
  }

  if (m_peerPulseActive) {
    const double s = std::sin(m_peerPulseAlpha);
    // The ring grows from 7 to 8.5 and shrinks back while its alpha follows the same sine.
    const double radius = 7 + 1.5 * s;
    p.setPen(QPen(light ? grey(1.0, 0.4 * s) : grey(0.3, 0.4 * s), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius, radius);
  }

  // The number comes before the dots, and both before the alert badge. A value above 99 has no
  // room and is not drawn, which lets the badge show.
  if (m_countdown >= 0 && m_countdown <= 99) {
    const bool small = m_countdown >= 10;
    const QFont& font = small ? m_fontSmall : m_fontNormal;
    QColor colour;
    if (light) {
      colour = grey(1.0, 1.0);
    } else {
      colour = small ? grey(0.2, 0.8) : grey(0.2, 0.6);
    }
    // Places the text by hand for its width: 7 starts at 9.2, 15 at 6.0 and 42 at 6.5.
    const double x = m_countdown <= 9 ? 9.2 : (m_countdown <= 19 ? 6.0 : 6.5);
    // The text's bottom edge sits at 5.5 - descender(9) + descender(font);
    // its baseline lies one descender of the font above that.
    const double baseline = 5.5 + QFontMetricsF(m_fontSmall).descent();
    QPointF origin = pt(x, baseline);
    // Rounds to whole device pixels to keep the small digits sharp: x = 9.2 at ratio 2 is 18.4
    // pixels, rounded to 18, so 9.0.
    origin = QPointF(std::round(origin.x() * devicePixelRatio) / devicePixelRatio,
                     std::round(origin.y() * devicePixelRatio) / devicePixelRatio);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(origin, QString::number(m_countdown));
  } else if (m_countdown == -2 && m_negotiatingTotalDots > 0) {
    QColor colour;
    // Each retry moves the colour from neutral through yellow and orange to red, where it stays
    // from the third on.
    switch (std::min(m_retryCount, 3)) {
      case 0:
        colour = light ? grey(1.0, 1.0) : grey(0.2, 1.0);
        break;
      case 1:
        colour = rgb(1.0, 0.8, 0.2, 1.0);
        break;
      case 2:
        colour = rgb(1.0, 0.5, 0.15, 1.0);
        break;
      default:
        colour = rgb(1.0, 0.25, 0.15, 1.0);
        break;
    }
    p.setPen(Qt::NoPen);
    for (int i = 0; i < m_negotiatingTotalDots; ++i) {
      // Starts at the top and runs clockwise, as pt() has y pointing up. With 8 dots, i = 2 gives
      // an angle of 0, the rightmost point.
      const double angle = kPi / 2 - 2 * kPi * i / m_negotiatingTotalDots;
      QColor dot = colour;
      // Unlit dots stay faintly visible, so the whole ring can be seen even at a count of 0.
      dot.setAlphaF(i < m_negotiatingDotCount ? 0.85F : 0.1F);
      p.setBrush(dot);
      p.drawEllipse(pt(kCentreX + 4.5 * std::cos(angle), midY + 4.5 * std::sin(angle)), 0.75, 0.75);
    }
  } else if (m_alertVisible) {
    const QImage badge =
        BundleImages::image(hiRes ? QStringLiteral("flicklet_tiny_menuitem_dark_hires_alert.pdf")
                                  : QStringLiteral("flicklet_tiny_menuitem_dark_alert.png"),
                            devicePixelRatio);
    if (!badge.isNull()) {
      const QSizeF size = QSizeF(badge.size()) / badge.devicePixelRatio();
      p.drawImage(rect(kImageOrigin.x(), kImageOrigin.y(), size.width(), size.height()), badge);
    }
  }
}

}  // namespace flicklet
