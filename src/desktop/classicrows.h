#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace flicklet {

// The classic destination list's rows, as pure functions over the
// DestinationEntry strings ("host,user,state[,...]").
struct ClassicRow {
  // "iPhone", "iCloud", "isRemoteDestination", "isLocalDestination",
  // "setCellToBusy", "setCellToNotBusy", or empty for an unstyled row.
  QString tag;
  QString label;
  // The row's display value: "tag|label", or the bare label without a tag.
  QString displayValue() const;
};

// How a tagged row is drawn.
struct ClassicRowStyle {
  QColor colour;
  QString imageName;
  QString attachmentFileName;
  bool italic = false;
};

class ClassicRows final {
 public:
  ClassicRows() = delete;

  static const QString kPlaceholderEntry;  // "no local destinations,no local destinations,0"
  static constexpr int kRowHeight = 17;

  static ClassicRow rowForEntry(const QString& entry, bool useMachineNameNotUserName);
  // A display value split back into tag and text: the text up to the next
  // "|"; without any "|" the tag is "unknown" and the text the whole value.
  static std::pair<QString, QString> splitDisplayValue(const QString& value);
  // The style of a tag; none for "unknown", empty and any other tag.
  static std::optional<ClassicRowStyle> styleForTag(const QString& tag);
  // The host of an entry for clipboard and message actions; none for the
  // placeholder and for remote and iCloud entries (state "3").
  static std::optional<QString> hostForEntry(const QString& entry);
  // Field n of an entry, empty when it has fewer fields.
  static QString field(const QString& entry, int n);
  // The text without its last extension (from the last "." of its last path
  // component on, unless that "." starts the component).
  static QString deletingPathExtension(const QString& text);
  static bool isPlaceholder(const QString& entry);
};

}  // namespace flicklet
