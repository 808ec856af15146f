/*
 * Builds the classic list window from two nested widgets, a content view that fills the window and
 * a table that fills the content view, and turns the table's Return and Delete signals into row
 * actions.
 */
#include "desktop/destinationswindow.h"

#include <QResizeEvent>

#include "desktop/classicrowactions.h"
#include "desktop/destinationtable.h"

namespace flicklet {

DestinationsWindow::DestinationsWindow(ClassicRowActions& rowActions, Settings& settings,
                                       QWidget* parent)
    : PanelWindow(PanelRole::DestinationList, parent),
      m_content(new QWidget(this)),
      m_table(new DestinationTable(rowActions, settings, m_content)) {
  m_content->setAttribute(Qt::WA_TranslucentBackground);
  // The lambdas hold rowActions by reference, so it must outlive this window.
  connect(m_table, &DestinationTable::returnPressed, this,
          [&rowActions] { rowActions.sendToRow(); });
  connect(m_table, &DestinationTable::deletePressed, this,
          [&rowActions] { rowActions.deleteRow(); });
  setAlpha(0.0);
}

DestinationsWindow::~DestinationsWindow() = default;

void DestinationsWindow::setContentHidden(bool hidden) {
  m_content->setHidden(hidden);
}

bool DestinationsWindow::contentHidden() const {
  return m_content->isHidden();
}

void DestinationsWindow::resizeEvent(QResizeEvent* event) {
  PanelWindow::resizeEvent(event);
  // No layout does this. The content view is sized first because the table takes its rect.
  m_content->setGeometry(rect());
  m_table->setGeometry(m_content->rect());
}

}  // namespace flicklet
