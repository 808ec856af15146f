#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

namespace flicklet {

class Appearance;

// The background of a destination panel in the desktop's dark or light look,
// hosting one view (the list) that it keeps fitted to its content area.
class PanelBackgroundView : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(PanelBackgroundView)

 public:
  ~PanelBackgroundView() override;

  // Takes the view and fits it; the previous one leaves the view and is
  // released (the same view again is only fitted again). Null only removes
  // the previous one.
  void setContentView(QWidget* view);
  QWidget* contentView() const { return m_contentView; }

  bool isDark() const { return m_dark; }
  void setDark(bool dark);

 protected:
  // appearance: dark or light (the palette's when null).
  PanelBackgroundView(QWidget* parent, Appearance* appearance);

  // Where the hosted view goes, in this view's coordinates.
  virtual QRect contentRect() const { return rect(); }
  void fitContent();
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QWidget> m_contentView;
  bool m_dark = false;
};

}  // namespace flicklet
