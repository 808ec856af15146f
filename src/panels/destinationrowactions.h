#pragma once

#include <QList>
#include <QUrl>

#include <functional>

namespace flicklet {

// What a destination list reports by row id; an unset callback makes its
// action do nothing. Both panel models carry one.
struct DestinationRowActions {
  std::function<void(qint64, const QList<QUrl>&)> onDropOnDestination;
  std::function<void(qint64)> onClickDestination;
  std::function<void(qint64)> onGetClipboard;
  std::function<void(qint64)> onSendClipboard;
  std::function<void(qint64)> onSendMessage;
  std::function<void(qint64)> onRemoveDestination;
  // The overlay only: the "Searching..." placeholder was clicked.
  std::function<void()> onSearchingTapped;
};

}  // namespace flicklet
