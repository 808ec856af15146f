/*
 * Runs the first-launch sequence: a welcome window, then a callout at the drop zone that goes
 * after a time limit or an early fade-out. Both ways of closing the window reach
 * windowShouldClose(), which starts the timer and shows the callout unless the welcomeWindowShown
 * setting is already true. The timer and the early fade-out share one handler, which removes the
 * callout and stores that setting, so later uses as a help window leave no callout. The same class
 * adds the custom drop-zone controls to the preferences and prepares the image folder.
 */
#include "desktop/welcomewindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "desktop/customview.h"
#include "engine/ports/desktopviews.h"
#include "engine/workspace.h"
#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/settingskeys.h"
#include "platform/widgets/bundleimages.h"

namespace flicklet {

const QString WelcomeWindow::kWindowTitle = QStringLiteral("Welcome to Flicklet");
const QString WelcomeWindow::kCalloutText =
    QStringLiteral("Drop files here to send them to your other computers.");
const QString WelcomeWindow::kCustomHostNamesTitle = QStringLiteral("Custom Host Names");
const QString WelcomeWindow::kCustomHostNamesText = QStringLiteral(
    "Normally, Flicklet uses your machine's local IP number as your network address.  This works "
    "fine for transfers on your local network.  In order for Flicklet users beyond your local "
    "network to reach your machine, however, you will need to specify a custom host name or IP "
    "address that identifies your machine on the greater internet.\n\nN.B. you will need to "
    "restart Flicklet for the new host name to take effect.");
const QString WelcomeWindow::kCustomDestinationsTitle = QStringLiteral("Custom Destinations");
const QString WelcomeWindow::kCustomDestinationsText = QStringLiteral(
    "Normally, Flicklet advertises your machine using your user name.  Change this setting to "
    "customize how you appear to other Flicklet users on your network.\n\nN.B. you will need to "
    "restart Flicklet for the new destination name to take effect.");
const QString WelcomeWindow::kCustomDropZoneTitle = QStringLiteral(
    "To use a custom dropzone, you will need to replace the images in the Flicklet data folder "
    "with PNGs of your choosing (max size: 80x80 pixels).  \n\nMake sure you rename your custom "
    "images to be custom_active.png and custom_inactive.png respectively.  Both images can be "
    "identical, but there must be two files.");
const QString WelcomeWindow::kCustomDropZoneQuestion =
    QStringLiteral("Would you like to do this now?");
const QString WelcomeWindow::kRestartForCustomDropZone = QStringLiteral(
    "Restart Flicklet after you have replaced these images to see the new dropzone.");
const QString WelcomeWindow::kActiveImageName = QStringLiteral("custom_active.png");
const QString WelcomeWindow::kInactiveImageName = QStringLiteral("custom_inactive.png");

namespace {

constexpr int kCustomImagePixels = 80;
constexpr int kCalloutTextWidth = 220;
// Half the arrow's base, which is therefore 18 pixels wide.
constexpr int kArrowHalfWidth = 9;

QFont calloutFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  return font;
}

// The format is set before the text so that Qt never tries to detect markup in it.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  return label;
}

}  // namespace

// --- the callout ---

WelcomeCallout::WelcomeCallout(const QString& text, QWidget* parent)
    : PanelWindow(PanelRole::PinnedOverlay, parent), m_text(text) {
  setObjectName(QStringLiteral("welcomeCallout"));
  setWindowTitle(QStringLiteral("Flicklet welcome"));
  // Must come before the measuring below, which uses font(); paintEvent() draws with the same
  // font.
  setFont(calloutFont());
  const int margin = kViewMargin + int(kBorderWidth);
  // Wraps at 220 pixels; the 1000 only gives the text ample height, and the box takes the size
  // really used.
  m_textSize = QFontMetrics(font())
                   .boundingRect(QRect(0, 0, kCalloutTextWidth, 1000), Qt::TextWordWrap, m_text)
                   .size();
  // The margin is 5 + 2 = 7 on each side, and the arrow adds 12 on top: a text of 200 x 30 makes a
  // window of 214 x 56.
  resize(m_textSize.width() + 2 * margin, m_textSize.height() + 2 * margin + kArrowHeight);
}

WelcomeCallout::~WelcomeCallout() = default;

// Needs the final window size, which the constructor has set. The window's top edge goes to the
// tip's height, so the arrow points up at it and the box hangs below.
void WelcomeCallout::pointAt(QPointF tip) {
  m_tip = tip;
  // Centred under the tip, but kept on the tip's screen; the arrow stays
  // at the tip.
  double left = tip.x() - width() / 2.0;
  if (const QScreen* screen = QGuiApplication::screenAt(tip.toPoint())) {
    const QRect area = screen->availableGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. On a screen from 0 to 1919 with a
    // 214 wide window, a tip at 1900 would put the left edge at 1793; it is held at 1706, and the
    // arrow is drawn at 194 within the window. The area must be at least as wide as the window for
    // std::clamp.
    left = std::clamp(left, double(area.left()), double(area.right() + 1 - width()));
  }
  // Moved before the shape is set, because outline() works out the arrow's place from pos().
  move(qRound(left), qRound(tip.y()));
  // Without a compositor the clear corners around the arrow would show
  // black: the window is cut to the box and the arrow.
  setShapeWithoutCompositor(outline().toFillPolygon().toPolygon());
}

// The path runs half a border width inside the window, because a stroke is centred on its path and
// its outer half would otherwise be cut off.
QPainterPath WelcomeCallout::outline() const {
  const QRectF box = QRectF(rect()).adjusted(kBorderWidth / 2, kArrowHeight + kBorderWidth / 2,
                                             -kBorderWidth / 2, -kBorderWidth / 2);
  // Turns the tip into window coordinates and keeps the whole arrow base on the box's top edge.
  // For a 214 wide window the middle stays between 11 and 203.
  const double middle = std::clamp(m_tip.x() - pos().x(), box.left() + kArrowHalfWidth + 1,
                                   box.right() - kArrowHalfWidth - 1);
  QPainterPath path;
  path.addRoundedRect(box, kCornerRadius, kCornerRadius);
  QPainterPath arrow;
  // The base lies one border width below the box's top edge, so the two shapes overlap and unite
  // into one contour with no line across the arrow's foot.
  arrow.moveTo(middle - kArrowHalfWidth, box.top() + kBorderWidth);
  arrow.lineTo(middle, kBorderWidth / 2);
  arrow.lineTo(middle + kArrowHalfWidth, box.top() + kBorderWidth);
  arrow.closeSubpath();
  return path.united(arrow);
}

void WelcomeCallout::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath path = outline();
  p.fillPath(path, QColor(250, 250, 250));
  p.strokePath(path, QPen(QColor(70, 70, 70), kBorderWidth));
  p.setPen(QColor(20, 20, 20));
  // Must match the margin in the constructor, or the text wraps differently from how it was
  // measured. In the 214 x 56 window the text gets 200 x 30 at 7, 19.
  const int inset = kViewMargin + int(kBorderWidth);
  p.drawText(
      QRect(inset, kArrowHeight + inset, width() - 2 * inset, height() - kArrowHeight - 2 * inset),
      Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_text);
}

// --- the welcome and help window ---

class WelcomeWindow::Window final : public QWidget {
 public:
  explicit Window(WelcomeWindow& owner) : m_owner(owner) {
    setObjectName(QStringLiteral("welcomeWindow"));
    setWindowTitle(kWindowTitle);
    // Closing this window must not end the program, even when it is the last one open.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    auto* heading = plainLabel(kWindowTitle, this);
    QFont big = heading->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    heading->setFont(big);
    layout->addWidget(heading);
    for (const QString& text :
         {QStringLiteral("Flicklet moves files, folders, messages and clipboards between your "
                         "computers on this network. Start it on each of them."),
          QStringLiteral("To send something, drag it onto the ring on your desktop (the drop "
                         "zone) and let go over the computer it should go to."),
          QStringLiteral("The Flicklet icon in the panel holds everything else: clipboards, "
                         "messages, recent transfers and the preferences."),
          QStringLiteral("Nothing arrives? Make sure every computer runs Flicklet on the same "
                         "network and that its firewall lets Flicklet's port through.")}) {
      layout->addWidget(plainLabel(text, this));
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Get Started"), this);
    close->setObjectName(QStringLiteral("welcomeCloseButton"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, [this] { m_owner.closeWindow(); });
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // The width is fixed first because the height of the wrapped labels depends on it.
    setFixedWidth(460);
    adjustSize();
  }

 protected:
  // Reached from the title bar. The button goes through closeWindow(), which hides the window
  // without a close event, so windowShouldClose() runs once on either way.
  void closeEvent(QCloseEvent* event) override {
    m_owner.windowShouldClose();
    event->accept();
  }

 private:
  WelcomeWindow& m_owner;
};

// All the references are kept and must outlive this object. Window receives *this while it is
// still being constructed, which works because it only stores the reference and uses it on a later
// click or close.
WelcomeWindow::WelcomeWindow(PanelWindow& dropZoneWindow, QWidget& dropZoneView,
                             DropZonePort& dropZone, Settings& settings, Clock& clock,
                             AlertPresenter& alerts, Workspace& workspace, Hooks hooks)
    : m_dropZoneWindow(dropZoneWindow),
      m_dropZoneView(dropZoneView),
      m_dropZone(dropZone),
      m_settings(settings),
      m_clock(clock),
      m_alerts(alerts),
      m_workspace(workspace),
      m_hooks(std::move(hooks)),
      m_window(std::make_unique<Window>(*this)) {}

// Defined here, where the nested Window is a complete type.
WelcomeWindow::~WelcomeWindow() = default;

QWidget& WelcomeWindow::window() {
  return *m_window;
}

void WelcomeWindow::firstLaunchSettings() {
  if (m_hooks.firstLaunchSettings) {
    m_hooks.firstLaunchSettings();
  }
}

void WelcomeWindow::showWelcomeWindow() {
  centreOnDropZoneScreen();
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

// Takes the timer's path early. It ends the sequence even if the welcome window is still open, so
// closing that window afterwards brings no callout.
void WelcomeWindow::fadeOutWelcomeWindow() {
  handleFirstRunFadeoutTimer();
}

void WelcomeWindow::showFAQWindow() {
  if (m_hooks.showFAQPage) {
    m_hooks.showFAQPage();
  }
}

void WelcomeWindow::startIdleCountdown() {
  if (m_hooks.startIdleCountdown) {
    m_hooks.startIdleCountdown();
  }
}

void WelcomeWindow::showHelpWindow() {
  qCInfo(lcDesktop, "showHelpWindow");
  if (m_hooks.activateApplication) {
    m_hooks.activateApplication();
  }
  // Done before showing, because the window is centred on the screen the drop zone is on.
  m_dropZone.resetWindowLocation();
  showWelcomeWindow();
}

void WelcomeWindow::closeWindow() {
  qCInfo(lcDesktop, "closeWindow");
  windowShouldClose();
  m_window->hide();
}

void WelcomeWindow::windowShouldClose() {
  // The help window is this window too: once the welcome sequence has ended
  // its closing leaves nothing behind.
  if (m_settings.value(settingkeys::welcomeWindowShown)) {
    return;
  }
  // Replacing the handle stops the timer of an earlier close.
  m_firstRunFadeoutTimer =
      m_clock.startTimer(kFirstRunFadeout, false, [this] { handleFirstRunFadeoutTimer(); });
  // A second close during the countdown keeps the existing callout but restarts its time: closed
  // at 0 s and again at 4 s, it goes at 14 s.
  showWelcomeCallout();
}

void WelcomeWindow::handleFirstRunFadeoutTimer() {
  qCInfo(lcDesktop, "handleFirstRunFadeoutTimer");
  hideWelcomeWindow();
  // Stops a countdown still pending when the early fade-out came first, and makes
  // fadeOutTimerRunning() false.
  m_firstRunFadeoutTimer.reset();
  m_settings.set(settingkeys::welcomeWindowShown, true);
}

void WelcomeWindow::showWelcomeCallout() {
  if (m_callout) {
    return;
  }
  // The drop zone's centre, moved right; the callout hangs below it.
  const QPointF centre = m_dropZoneView.mapToGlobal(QRectF(m_dropZoneView.rect()).center());
  // Has no parent widget: m_callout owns it, and resetting that pointer removes it from the
  // screen.
  m_callout = std::make_unique<WelcomeCallout>(kCalloutText);
  // Placed before it is shown, so it does not appear elsewhere first.
  m_callout->pointAt(QPointF(centre.x() + kCalloutOffsetX, centre.y()));
  m_dropZoneWindow.addChildWindow(m_callout.get());
  m_callout->show();
  m_callout->raise();
}

// Removes the callout only; the welcome window itself is left as it is. Does nothing when there is
// no callout.
void WelcomeWindow::hideWelcomeWindow() {
  if (!m_callout) {
    return;
  }
  qCInfo(lcDesktop, "hide welcome");
  m_callout.reset();
}

void WelcomeWindow::showFAQ_CustomName() {
  showInformation(kCustomHostNamesTitle, kCustomHostNamesText);
}

void WelcomeWindow::showFAQ_CustomDestination() {
  showInformation(kCustomDestinationsTitle, kCustomDestinationsText);
}

void WelcomeWindow::showFAQ_ShowOnAllSpaces() {
  showInformation(kCustomDestinationsTitle, kCustomDestinationsText);
}

// Only switching on asks the question. The answer does not touch the setting, which the checkbox
// has already stored.
void WelcomeWindow::warnAboutCustomDropZone(bool turnedOn) {
  if (!turnedOn) {
    return;
  }
  m_alerts.showAlert(AlertRequest{AlertStyle::Informational,
                                  kCustomDropZoneTitle,
                                  kCustomDropZoneQuestion,
                                  {QStringLiteral("No"), QStringLiteral("Yes")},
                                  {}},
                     [this](const AlertAnswer& answer) {
                       // The index follows the button list above: 0 is "No", 1 is "Yes".
                       if (answer.buttonIndex != 1) {
                         return;
                       }
                       const QString folder = CustomView::customImageFolder();
                       // Creates missing parent folders too, and succeeds when the folder already
                       // exists.
                       QDir().mkpath(folder);
                       // Copied first so the file manager shows them selected.
                       if (!copyDefaultImagesInto(folder)) {
                         qCWarning(lcDesktop).noquote()
                             << "could not copy the drop-zone images into" << folder;
                       }
                       // Done even after a failed copy, so the user still gets to the folder and
                       // the restart notice.
                       m_workspace.revealItem(folder + QLatin1Char('/') + kActiveImageName);
                       showInformation(kRestartForCustomDropZone, {});
                     });
}

bool WelcomeWindow::copyDefaultImagesInto(const QString& folder) {
  bool written = true;
  for (const auto& [file, image] :
       {std::pair{kActiveImageName, QStringLiteral("defaultring_halo_glowing")},
        std::pair{kInactiveImageName, QStringLiteral("defaultring_halo")}}) {
    const QString target = folder + QLatin1Char('/') + file;
    // A file of the user's stays as it is.
    if (QFileInfo::exists(target)) {
      continue;
    }
    // Fits the image into 80 x 80 without distortion: 160 x 120 becomes 80 x 60, and a smaller
    // image is enlarged.
    const QImage ours = BundleImages::image(image).scaled(
        kCustomImagePixels, kCustomImagePixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // save() stands first so that the second image is still written after the first has failed;
    // one failure makes the result false. An image that could not be loaded is null and fails here
    // as well.
    written = ours.save(target, "PNG") && written;
  }
  return written;
}

// Adds nothing when the window has neither the named column nor a box layout of its own.
void WelcomeWindow::addPreferenceControls(QWidget& prefsWindow) {
  // At the end of the window's side column, above its closing stretch; else
  // above the window's last row (the version and the save button).
  auto* layout = prefsWindow.findChild<QBoxLayout*>(QStringLiteral("prefsSideColumn"));
  if (layout == nullptr) {
    layout = qobject_cast<QBoxLayout*>(prefsWindow.layout());
  }
  if (layout == nullptr) {
    return;
  }
  auto* group = new QGroupBox(QStringLiteral("Drop zone and names"), &prefsWindow);
  auto* rows = new QVBoxLayout(group);
  auto* custom = new QCheckBox(QStringLiteral("Use my own drop-zone images"), group);
  custom->setObjectName(QStringLiteral("customDropzoneCheckbox"));
  // Set before the signal is connected; otherwise opening the preferences with the option on would
  // store it again and ask the question.
  custom->setChecked(m_settings.value(settingkeys::customDropzone));
  connect(custom, &QCheckBox::toggled, this, [this](bool on) {
    m_settings.set(settingkeys::customDropzone, on);
    warnAboutCustomDropZone(on);
  });
  rows->addWidget(custom);
  auto* explanations = new QHBoxLayout;
  // Pairs each button title with the member function it calls; both functions need the same
  // signature for the list to have one type.
  for (const auto& [title, show] :
       {std::pair{QStringLiteral("Host names?"), &WelcomeWindow::showFAQ_CustomName},
        std::pair{QStringLiteral("Names others see?"),
                  &WelcomeWindow::showFAQ_CustomDestination}}) {
    auto* button = new QPushButton(title, group);
    connect(button, &QPushButton::clicked, this, show);
    explanations->addWidget(button);
  }
  explanations->addStretch(1);
  rows->addLayout(explanations);
  // Inserts before the last item: with 4 items the group gets index 3. An empty layout would give
  // -1, which is raised to 0.
  layout->insertWidget(std::max(0, layout->count() - 1), group);
}

void WelcomeWindow::centreOnDropZoneScreen() {
  QScreen* screen = m_dropZoneWindow.screen();
  if (screen == nullptr) {
    return;
  }
  // Brings the size up to date before centring, since the position is worked out from the frame's
  // size. Without a screen the window keeps its place.
  m_window->adjustSize();
  QRect frame = m_window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  m_window->move(frame.topLeft());
}

void WelcomeWindow::showInformation(const QString& title, const QString& text) {
  m_alerts.showMessage(AlertStyle::Informational, title, text);
}

}  // namespace flicklet
