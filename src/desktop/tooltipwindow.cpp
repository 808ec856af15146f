/*
 * Shows a small text panel that lets mouse events through and closes itself after a given time.
 * The caller sets the text and font, sizes the window, for instance from suggestedSize, and then
 * calls orderFrontWithDuration, which lays out the label and starts the timer. Hiding or
 * destroying the window runs the closed callback, at most once for each time it is set. Background
 * colour and default duration are shared by all tooltips.
 */
#include "desktop/tooltipwindow.h"

#include <QFontMetrics>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>

namespace flicklet {
namespace {

constexpr int kPadding = 4;

struct ClassDefaults {
  QColor background = QColor::fromRgbF(1.0F, 0.96F, 0.76F, 1.0F);
  std::chrono::milliseconds duration{3000};
};

// A static inside the function is created on first use, so the defaults are ready even for a call
// made during static initialisation.
ClassDefaults& classDefaults() {
  static ClassDefaults defaults;
  return defaults;
}

}  // namespace

QColor TooltipWindow::defaultBackgroundColor() {
  return classDefaults().background;
}

void TooltipWindow::setDefaultBackgroundColor(const QColor& colour) {
  classDefaults().background = colour;
}

std::chrono::milliseconds TooltipWindow::defaultDuration() {
  return classDefaults().duration;
}

void TooltipWindow::setDefaultDuration(std::chrono::milliseconds duration) {
  classDefaults().duration = duration;
}

QFont TooltipWindow::defaultFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  // A size in pixels, unlike one in points, does not vary with the screen's logical DPI.
  font.setPixelSize(11);
  return font;
}

QSize TooltipWindow::suggestedSizeForTooltip(const QVariant& tooltip, const QFont& font) {
  // A value that is not a string has no measurable text and gives a default QSize, which is
  // invalid.
  if (tooltip.typeId() != QMetaType::QString) {
    return {};
  }
  const QSize size = QFontMetrics(font).size(0, tooltip.toString());
  // An empty measurement is returned unwidened, so the extra width can't make an empty tooltip
  // look like it has content.
  if (size.isEmpty()) {
    return size;
  }
  return size + QSize(kExtraWidth, 0);
}

TooltipWindow::TooltipWindow(Clock& clock, QWidget* parent)
    : PanelWindow(PanelRole::PinnedOverlay, parent), m_clock(clock), m_field(new QLabel(this)) {
  setObjectName(QStringLiteral("tooltipWindow"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAlpha(kAlpha);
  // Plain text keeps markup in a tooltip from being interpreted; it is shown as typed.
  m_field->setTextFormat(Qt::PlainText);
  m_field->setFont(defaultFont());
  m_field->setStyleSheet(QStringLiteral("color: rgb(20, 20, 20); background: transparent;"));
  m_field->setAttribute(Qt::WA_TransparentForMouseEvents);
}

TooltipWindow::~TooltipWindow() {
  // Going away is also closing for whoever waits for that.
  notifyClosed();
}

void TooltipWindow::setTooltip(const QVariant& tooltip) {
  // Any value is stored, but the label changes only for a string; otherwise text() still returns
  // the previous one.
  m_tooltip = tooltip;
  if (tooltip.typeId() == QMetaType::QString) {
    m_field->setText(tooltip.toString());
  }
}

QString TooltipWindow::text() const {
  return m_field->text();
}

void TooltipWindow::setTextFont(const QFont& font) {
  m_field->setFont(font);
}

QSize TooltipWindow::suggestedSize() const {
  // Padding counts on both sides, adding 8 pixels to width and height, to match the inset used in
  // orderFrontWithDuration.
  return suggestedSizeForTooltip(text(), m_field->font()) + QSize(2 * kPadding, 2 * kPadding);
}

void TooltipWindow::orderFrontWithDuration(std::chrono::milliseconds duration) {
  // The label is fitted to the window's present size, so the window must be resized before this
  // call.
  m_field->setGeometry(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding));
  show();
  raise();
  m_closeTimer = m_clock.startTimer(duration, false, [this] { close(); });
}

QString TooltipWindow::description() const {
  return QStringLiteral("TooltipWindow:\n%1").arg(text());
}

void TooltipWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  // The shared colour is read at each paint, so a changed default also reaches an open tooltip
  // when it next repaints.
  p.fillRect(rect(), defaultBackgroundColor());
  p.setPen(QColor(0, 0, 0, 70));
  // A one-pixel outline is drawn one pixel beyond the rectangle's width and height; shrinking it
  // by one keeps the right and bottom edges visible.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TooltipWindow::hideEvent(QHideEvent* event) {
  PanelWindow::hideEvent(event);
  notifyClosed();
}

void TooltipWindow::notifyClosed() {
  if (m_onClosed) {
    // The callback is moved out and the member cleared before the call, so hiding the window again
    // from inside it, or destroying it later, does not run it twice. A callback set during the
    // call is kept.
    const std::function<void()> done = std::move(m_onClosed);
    m_onClosed = nullptr;
    done();
  }
}

}  // namespace flicklet
