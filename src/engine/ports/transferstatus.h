#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace flicklet {

// What the status item shows of a transfer. The values are the icon's
// frames, kept as they were numbered.
enum class TransferPhase {
  Idle = 0,
  Archiving = 1,
  Sending = 2,
  Receiving = 3,
  ReceivingFadeOne = 4,
  ReceivingFadeTwo = 5,
};

// The status item's view of the transfer under way.
struct TransferStatus {
  TransferPhase phase = TransferPhase::Idle;
  // The text beside the icon: "..." while negotiating, a count, or none.
  std::optional<QString> label;
  // Share of the current file done, 0..1.
  double progress = 0.0;
  // The machine at the other end, as it was listed.
  QString peer;
};

// The data window's three lines.
struct DataWindowLines {
  QString message;
  QString files;
  QString percentDone;
};

// The engine's transfer status, published to the interface. Every setter
// emits, also when the value is unchanged: the views animate on each
// update (a repeated "..." restarts the negotiating dots) and may have
// changed their own copy in between (the archiving dots write the message
// line). The part says which field the update set.
class TransferStatusModel final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TransferStatusModel)

 public:
  enum class Part { Phase, Label, Progress, Peer, Message, Files, PercentDone };
  Q_ENUM(Part)

  explicit TransferStatusModel(QObject* parent = nullptr) : QObject(parent) {}

  const TransferStatus& status() const { return m_status; }
  const DataWindowLines& lines() const { return m_lines; }

  void setPhase(TransferPhase phase);
  void setLabel(const std::optional<QString>& label);
  void showNegotiating() { setLabel(QStringLiteral("...")); }
  void clearLabel() { setLabel(std::nullopt); }
  void setProgress(double fraction);
  void setPeer(const QString& peer);

  void setMessage(const QString& text);
  void setFiles(const QString& text);
  void setPercentDone(const QString& text);

 signals:
  void changed(const flicklet::TransferStatus& status, flicklet::TransferStatusModel::Part part);
  void linesChanged(const flicklet::DataWindowLines& lines,
                    flicklet::TransferStatusModel::Part part);

 private:
  TransferStatus m_status;
  DataWindowLines m_lines;
};

}  // namespace flicklet
