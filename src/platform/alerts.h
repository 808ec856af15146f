#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace flicklet {

enum class AlertStyle { Informational, Warning, Critical };

// One alert: a title, one informative line and its buttons, left to right in
// the order the program names them (the first is the default button).
struct AlertRequest {
  AlertStyle style = AlertStyle::Warning;
  QString title;
  QString informativeText;
  QStringList buttons{QStringLiteral("OK")};
  // A "do not ask again"/"always trust" style checkbox; empty for none.
  QString checkboxText;
};

struct AlertAnswer {
  int buttonIndex = 0;  // index into AlertRequest::buttons; -1 when dismissed
  bool checkboxChecked = false;
};

// Shows alerts without a nested event loop: the answer arrives through the
// continuation, later, on the main thread. The engine never blocks on it.
class AlertPresenter {
 public:
  using Continuation = std::function<void(const AlertAnswer&)>;

  AlertPresenter() = default;
  virtual ~AlertPresenter() = default;
  AlertPresenter(const AlertPresenter&) = delete;
  AlertPresenter& operator=(const AlertPresenter&) = delete;

  virtual void showAlert(const AlertRequest& request, Continuation done) = 0;

  // For alerts that only inform: one OK button, no continuation needed.
  void showMessage(AlertStyle style, const QString& title, const QString& informativeText) {
    showAlert(AlertRequest{style, title, informativeText, {QStringLiteral("OK")}, {}}, {});
  }
};

}  // namespace flicklet
