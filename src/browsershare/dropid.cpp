#include "browsershare/dropid.h"

#include <QByteArray>

#include <openssl/rand.h>

#include <cstdlib>

namespace flicklet {

QString randomDropID(int length) {
  if (length < 1) {
    return {};
  }
  QByteArray bytes(length, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), length) != 1) {
    // No secure randomness means no ids anyone could not guess: never serve with them.
    qFatal("RAND_bytes failed");
  }
  QString out;
  out.reserve(length);
  for (const char byte : bytes) {
    out.append(QLatin1Char(kDropIDAlphabet[static_cast<unsigned char>(byte) & 31]));
  }
  return out;
}

}  // namespace flicklet
