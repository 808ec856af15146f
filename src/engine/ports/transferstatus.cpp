/*
 * Stores each new value of the transfer's status or of the data window's lines, then announces it
 * with the whole struct and the part that was set. The value is written before the signal goes
 * out, so a directly connected slot already finds it in status() or lines().
 */
#include "engine/ports/transferstatus.h"

namespace flicklet {

void TransferStatusModel::setPhase(TransferPhase phase) {
  m_status.phase = phase;
  emit changed(m_status, Part::Phase);
}

void TransferStatusModel::setLabel(const std::optional<QString>& label) {
  m_status.label = label;
  emit changed(m_status, Part::Label);
}

void TransferStatusModel::setProgress(double fraction) {
  m_status.progress = fraction;
  emit changed(m_status, Part::Progress);
}

void TransferStatusModel::setPeer(const QString& peer) {
  m_status.peer = peer;
  emit changed(m_status, Part::Peer);
}

void TransferStatusModel::setMessage(const QString& text) {
  m_lines.message = text;
  emit linesChanged(m_lines, Part::Message);
}

void TransferStatusModel::setFiles(const QString& text) {
  m_lines.files = text;
  emit linesChanged(m_lines, Part::Files);
}

void TransferStatusModel::setPercentDone(const QString& text) {
  m_lines.percentDone = text;
  emit linesChanged(m_lines, Part::PercentDone);
}

}  // namespace flicklet
