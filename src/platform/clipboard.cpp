#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace flicklet {

Clipboard::Clipboard(QObject* parent) : QObject(parent) {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    m_clipboard = QGuiApplication::clipboard();
  }
  if (m_clipboard != nullptr) {
    connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
      if (mode == QClipboard::Clipboard) {
        handleDataChanged();
      }
    });
  }
}

Clipboard::~Clipboard() = default;

qint64 Clipboard::changeCount() const {
  return m_changeCount;
}

QString Clipboard::text() const {
  if (m_clipboard == nullptr) {
    return m_memoryText;
  }
  return m_clipboard->text(QClipboard::Clipboard);
}

void Clipboard::setText(const QString& text) {
  ++m_changeCount;
  if (m_clipboard == nullptr) {
    m_memoryText = text;
  } else {
    // The desktop reports our own write as a change a little later (or at
    // once); that report is not a new change.
    ++m_ownWritesPending;
    m_ownText = text;
    m_clipboard->setText(text, QClipboard::Clipboard);
  }
  emit changed();
}

bool Clipboard::isSecret() const {
  if (m_clipboard == nullptr) {
    return false;
  }
  const QMimeData* data = m_clipboard->mimeData(QClipboard::Clipboard);
  if (data == nullptr) {
    return false;
  }
  const QString format = QString::fromLatin1(kPasswordManagerHintFormat);
  return data->hasFormat(format) && data->data(format).trimmed() == QByteArray(kSecretHint);
}

void Clipboard::handleDataChanged() {
  if (m_ownWritesPending > 0) {
    --m_ownWritesPending;
    // The report of our own write: counted already, unless another program
    // changed the clipboard since.
    if (m_clipboard->text(QClipboard::Clipboard) == m_ownText) {
      return;
    }
  }
  ++m_changeCount;
  emit changed();
}

}  // namespace flicklet
