/*
 * Builds the contents of the share panel and keeps them in step with two flags: whether the link
 * was just copied and whether the QR code is shown. The constructor lays everything out once from
 * the given fields. Later changes go through copyLink and toggleQR, which set a flag and call
 * updateOptions to rewrite the texts. Sharing goes through a single presenter, made on first use
 * and handed the link again before each picker. The view does not resize its window but reports
 * the height it wants through onResize.
 */
#include "browsershare/ui/browsershareview.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "browsershare/ui/elidedlabel.h"
#include "browsershare/ui/glassgoldbutton.h"
#include "browsershare/ui/sharepresenter.h"
#include "browsershare/ui/sharestyle.h"
#include "platform/clock.h"

namespace flicklet {
namespace {

constexpr int kQRSide = 176;
constexpr int kIconSide = 46;

// Derived from the text colour, so it follows the palette, and faded to 55 percent.
QColor secondaryText(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.55f);
  return c;
}

// A rounded image with a thin gold outline on white: the QR code.
class QRImageView final : public QWidget {
 public:
  QRImageView(const QImage& image, QWidget* parent) : QWidget(parent), m_image(image) {
    setFixedSize(kQRSide, kQRSide);
    setObjectName(QStringLiteral("qrImage"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 10, 10);
    p.fillPath(shape, Qt::white);
    // The clip rounds the image's corners. It is undone before the outline is drawn, since
    // clipping to the same shape would cut off the outer half of that line.
    p.save();
    p.setClipPath(shape);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);  // sharp modules
    p.drawImage(rect(), m_image);
    p.restore();
    QColor outline = sharestyle::goldAccent();
    outline.setAlphaF(0.5f);
    p.setPen(QPen(outline, 1.0));
    p.drawPath(shape);
  }

 private:
  QImage m_image;
};

// The item's name on a faint rounded background.
class FileRow final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A faint tint of the text colour stands out on a light and on a dark palette alike.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

}  // namespace

BrowserShareView::BrowserShareView(Fields fields, Clock& clock, QWidget* parent)
    : QWidget(parent), m_fields(std::move(fields)), m_clock(clock) {
  setObjectName(QStringLiteral("browserShareView"));
  // The pixmaps below are made for the ratio the widget has now, during construction.
  const qreal dpr = devicePixelRatioF();
  QPalette accentPalette = palette();
  accentPalette.setColor(QPalette::Highlight, sharestyle::goldAccent());
  // Child widgets inherit this palette, so their highlights turn gold as well.
  setPalette(accentPalette);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->setContentsMargins(20, 16, 20, 16);

  // Header: icon and title.
  auto* header = new QVBoxLayout;
  header->setSpacing(6);
  header->setContentsMargins(0, 4, 0, 0);
  auto* icon = new QLabel(this);
  {
    // Sized in device pixels, then tagged with the ratio so that painting uses logical units: at a
    // ratio of 2 the pixmap holds 92 by 92 pixels and still shows as 46 by 46.
    QPixmap rounded(QSize(kIconSide, kIconSide) * dpr);
    rounded.setDevicePixelRatio(dpr);
    // A new pixmap has undefined contents; without the fill, the corners outside the clip could
    // show garbage.
    rounded.fill(Qt::transparent);
    QPainter p(&rounded);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kIconSide, kIconSide), 10, 10);
    p.setClipPath(clip);
    p.drawPixmap(QRect(0, 0, kIconSide, kIconSide), sharestyle::applicationIcon(kIconSide, dpr));
    icon->setPixmap(rounded);
  }
  icon->setFixedSize(kIconSide, kIconSide);
  header->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = new QLabel(titleText(m_fields.isRemote), this);
  title->setObjectName(QStringLiteral("title"));
  title->setTextFormat(Qt::PlainText);
  title->setFont(sharestyle::systemFont(15, QFont::Bold));
  title->setAlignment(Qt::AlignHCenter);
  header->addWidget(title);
  layout->addLayout(header);

  // The item's name.
  auto* fileRow = new FileRow(this);
  auto* rowLayout = new QHBoxLayout(fileRow);
  rowLayout->setSpacing(5);
  rowLayout->setContentsMargins(12, 6, 12, 6);
  auto* doc = new QLabel(fileRow);
  doc->setPixmap(sharestyle::docSymbol(11, sharestyle::goldAccent(), dpr));
  rowLayout->addWidget(doc, 0, Qt::AlignVCenter);
  auto* name = new ElidedLabel(m_fields.fileName, fileRow);
  name->setObjectName(QStringLiteral("fileName"));
  name->setFont(sharestyle::systemFont(12, QFont::Medium));
  // The stretch of 1 gives the name all the width the symbol leaves over.
  rowLayout->addWidget(name, 1, Qt::AlignVCenter);
  layout->addWidget(fileRow);

  // The primary button; it is also the picker's anchor.
  m_shareButton =
      new GlassGoldButton(tr("Share"), sharestyle::shareSymbol(15, Qt::white, dpr), this);
  m_shareButton->setObjectName(QStringLiteral("shareButton"));
  connect(m_shareButton, &QPushButton::clicked, this, [this] { openSharePicker(); });
  layout->addWidget(m_shareButton);
  // Return and the keypad's Enter are different keys in Qt, so each needs its own shortcut. The
  // window context lets them work wherever the focus is in the panel.
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { openSharePicker(); });
  }

  // Options menu.
  m_options = new QToolButton(this);
  m_options->setObjectName(QStringLiteral("optionsMenu"));
  m_options->setAutoRaise(true);
  m_options->setPopupMode(QToolButton::InstantPopup);
  m_options->setToolButtonStyle(Qt::ToolButtonTextOnly);
  m_options->setFont(sharestyle::systemFont(12));
  // Fixed, so that the button keeps its width when its text switches between "Other options" and
  // "Link copied".
  m_options->setFixedWidth(130);
  auto* menu = new QMenu(m_options);
  // Made without a text; updateOptions fills it in at the end of the constructor.
  m_toggleQRAction = menu->addAction(QString(), this, [this] { toggleQR(); });
  m_toggleQRAction->setObjectName(QStringLiteral("toggleQR"));
  QAction* copy = menu->addAction(tr("Copy Link"), this, [this] { copyLink(); });
  copy->setObjectName(QStringLiteral("copyLink"));
  m_options->setMenu(menu);
  layout->addWidget(m_options, 0, Qt::AlignHCenter);

  // QR block, shown on demand.
  if (!m_fields.qr.isNull()) {
    m_qrBlock = new QWidget(this);
    m_qrBlock->setObjectName(QStringLiteral("qrBlock"));
    auto* qrLayout = new QVBoxLayout(m_qrBlock);
    qrLayout->setSpacing(6);
    qrLayout->setContentsMargins(0, 0, 0, 0);
    qrLayout->addWidget(new QRImageView(m_fields.qr, m_qrBlock), 0, Qt::AlignHCenter);
    auto* linkText = new ElidedLabel(m_fields.shareURL.toString(QUrl::FullyEncoded), m_qrBlock);
    linkText->setObjectName(QStringLiteral("qrLink"));
    linkText->setFont(sharestyle::monospacedFont(9));
    linkText->setAlignment(Qt::AlignHCenter);
    linkText->setContentsMargins(8, 0, 8, 0);
    QPalette linkPalette = linkText->palette();
    linkPalette.setColor(QPalette::WindowText, secondaryText(palette()));
    linkText->setPalette(linkPalette);
    qrLayout->addWidget(linkText);
    // Starts hidden, which goes with the kHeight set at the end of the constructor; toggleQR
    // changes the block and the height together.
    m_qrBlock->setVisible(false);
    layout->addWidget(m_qrBlock);
  }

  // Takes up the spare height, so the footer stays at the bottom and the other rows stay together
  // at the top while the window changes its height.
  layout->addStretch(1);

  auto* footer = new QLabel(footerText(m_fields.isRemote), this);
  footer->setObjectName(QStringLiteral("footer"));
  footer->setTextFormat(Qt::PlainText);
  footer->setFont(sharestyle::systemFont(10));
  footer->setAlignment(Qt::AlignHCenter);
  footer->setWordWrap(true);
  QPalette footerPalette = footer->palette();
  footerPalette.setColor(QPalette::WindowText, secondaryText(palette()));
  footer->setPalette(footerPalette);
  layout->addWidget(footer);

  resize(kWidth, kHeight);
  // Has to come after the options button and the toggle action are made, since it writes to both.
  updateOptions();
}

BrowserShareView::~BrowserShareView() = default;

QString BrowserShareView::titleText(bool isRemote) {
  return isRemote ? tr("Vavuzu Vorizu Vazo") : tr("Send to Browser");
}

// Wording only: the expiry is not set here, so a change to how long links live needs this text
// changed too.
QString BrowserShareView::footerText(bool isRemote) {
  return isRemote ? tr("Link expires in 30 minutes \u00b7 end-to-end encrypted")
                  : tr("Link expires in 30 minutes \u00b7 stays on your network");
}

// Made on first use. The anchor is the share button, so this must not be called before the
// constructor has created it.
SharePresenter& BrowserShareView::presenterBox() {
  if (!m_presenter) {
    m_presenter = std::make_unique<SharePresenter>();
    m_presenter->anchor = m_shareButton;
  }
  return *m_presenter;
}

void BrowserShareView::bindPresenter() {
  presenterBox().shareURL = m_fields.shareURL;
}

QMenu* BrowserShareView::openSharePicker() {
  // Set on each call, so the picker has the link even if the view has not had a show event yet.
  presenterBox().shareURL = m_fields.shareURL;
  return presenterBox().showPicker();
}

void BrowserShareView::copyLink() {
  QGuiApplication::clipboard()->clear();
  SharePresenter::copyLinkToClipboard(m_fields.shareURL);
  m_copied = true;
  updateOptions();
  // Spent timers are dropped here and not in their own callback, where erasing one would destroy
  // it while it is still running.
  std::erase_if(m_copiedResets, [](const auto& t) { return !t->isActive(); });
  // Each copy has its own reset; a second copy does not postpone the first.
  m_copiedResets.push_back(
      m_clock.startTimer(std::chrono::milliseconds(kCopiedResetMs), false, [this] {
        m_copied = false;
        updateOptions();
      }));
}

void BrowserShareView::toggleQR() {
  m_showQR = !m_showQR;
  // The block exists only when a QR image was supplied.
  if (m_qrBlock != nullptr) {
    m_qrBlock->setVisible(m_showQR);
  }
  updateOptions();
  if (m_fields.onResize) {
    // Sent after the block's visibility has changed, so the layout already counts the block when
    // the window starts to grow or shrink.
    m_fields.onResize(m_showQR ? kHeightWithQR : kHeight);
  }
}

void BrowserShareView::updateOptions() {
  m_options->setText(m_copied ? tr("Link copied") : tr("Other options"));
  m_toggleQRAction->setText(m_showQR ? tr("Hide QR Code") : tr("Show QR Code"));
}

void BrowserShareView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  bindPresenter();
}

void BrowserShareView::paintEvent(QPaintEvent*) {
  // A child widget of a QWidget subclass does not fill its own background by default, so the whole
  // area is painted in the window colour here.
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
}

}  // namespace flicklet
