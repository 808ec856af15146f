#pragma once

#include <QString>

#include <functional>

namespace flicklet {

// The secure-copy password panel as the controller drives it. The panel
// calls the handlers for its Authenticate and Cancel buttons.
class PasswordPanel {
 public:
  using AuthenticateHandler = std::function<void(const QString& password, bool addToKeychain)>;
  using CancelHandler = std::function<void()>;

  PasswordPanel() = default;
  virtual ~PasswordPanel() = default;
  PasswordPanel(const PasswordPanel&) = delete;
  PasswordPanel& operator=(const PasswordPanel&) = delete;

  virtual void setHandlers(AuthenticateHandler authenticate, CancelHandler cancel) = 0;
  // Brings the program to the front, centres the panel, shows the prompt and
  // selects the password text.
  virtual void showPanel(const QString& prompt) = 0;
  virtual void closePanel() = 0;
  virtual void setErrorText(const QString& text) = 0;
  virtual void setProgressAnimating(bool animating) = 0;
};

}  // namespace flicklet
