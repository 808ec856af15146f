/*
 * Replaces the alerts, panels, progress display and host that the secure copy code talks to, so
 * tests can run it without windows. The fakes keep what they are told in public fields for tests
 * to read, and tests steer them through scripted answers and callbacks. Alert answers and the
 * panels' callbacks go through a zero timer, so they arrive after the calling code has returned
 * and need a running event loop. FakeHost's cancel callback is the exception and runs at once.
 */
#pragma once

#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

#include "engine/ports/securecopyservices.h"
#include "platform/alerts.h"
#include "securecopy/passwordpanel.h"
#include "securecopy/securecopydisplay.h"
#include "securecopy/sshtunnelpanel.h"

namespace flicklet::test {

// Records every alert and answers it on the next turn of the event loop,
// with the button scripted for its title (the first button otherwise).
class ScriptedAlerts final : public AlertPresenter {
 public:
  void showAlert(const AlertRequest& request, Continuation done) override {
    shown.push_back(request);
    // Checking count first keeps the lookup from adding an entry for an unscripted title. A
    // chooser, when set, overrides this: with answers holding 1 for the title and a chooser
    // returning 2, button 2 is pressed.
    int button = answers.count(request.title) ? answers[request.title] : 0;
    if (chooser) {
      button = chooser(request);
    }
    if (done) {
      QTimer::singleShot(0, [done, button] { done(AlertAnswer{button, false}); });
    }
  }
  QStringList titles() const {
    QStringList list;
    for (const AlertRequest& r : shown) {
      list << r.title;
    }
    return list;
  }
  // Gives the first alert with that title, or null if none was shown. The pointer leads into
  // shown, so it holds only until the next showAlert, which may move the elements.
  const AlertRequest* find(const QString& title) const {
    for (const AlertRequest& r : shown) {
      if (r.title == title) {
        return &r;
      }
    }
    return nullptr;
  }

  std::vector<AlertRequest> shown;
  std::map<QString, int> answers;
  std::function<int(const AlertRequest&)> chooser;
};

// The password panel; onShow may answer the way a user would.
class FakePasswordPanel final : public PasswordPanel {
 public:
  // Kept so that a test can play the user by calling authenticate or cancel itself.
  void setHandlers(AuthenticateHandler a, CancelHandler c) override {
    authenticate = std::move(a);
    cancel = std::move(c);
  }
  void showPanel(const QString& prompt) override {
    prompts << prompt;
    visible = true;
    // The prompt is copied, but onShow is read when the timer fires, so the panel must still exist
    // and onShow still be set by then.
    if (onShow) {
      QTimer::singleShot(0, [this, prompt] { onShow(prompt); });
    }
  }
  // Only the flag changes; prompts and the error text stay for checks made after closing.
  void closePanel() override { visible = false; }
  void setErrorText(const QString& text) override { errorText = text; }
  void setProgressAnimating(bool a) override { animating = a; }

  AuthenticateHandler authenticate;
  CancelHandler cancel;
  std::function<void(const QString&)> onShow;
  QStringList prompts;
  QString errorText;
  bool visible = false;
  bool animating = false;
};

// Both message calls add to messages, so it can be longer than percents and fileNames, which grow
// together and match index by index.
class FakeDisplay final : public SecureCopyDisplay {
 public:
  void animateVortex() override { ++vortex; }
  void showTransferMode(const QString& message) override { messages << message; }
  void showProgress(const QString& message, const QString& percent,
                    const QString& fileName) override {
    messages << message;
    percents << percent;
    fileNames << fileName;
  }
  void closeAdditionalRemoteDestinationsWindow() override { ++addWindowClosed; }

  int vortex = 0;
  int addWindowClosed = 0;
  QStringList messages;
  QStringList percents;
  QStringList fileNames;
};

// The central controller's side: records the calls by name.
class FakeHost final : public SecureCopyHost {
 public:
  // The bool is written as a number, so getGoing(true) is recorded as "getGoing:1".
  void getGoing(bool going) override { calls << QStringLiteral("getGoing:%1").arg(going); }
  void setTransferInProgress(bool p) override {
    calls << QStringLiteral("setTransferInProgress:%1").arg(p);
  }
  void setMenubarState(TransferPhase s) override {
    // The phase is stored by its numeric value, so reordering TransferPhase changes the strings
    // that tests compare.
    calls << QStringLiteral("setMenubarState:%1").arg(static_cast<int>(s));
  }
  void cancelTransfer() override {
    calls << QStringLiteral("cancelTransfer");
    // Runs inside the call, after it is recorded, so its effects are in place before
    // cancelTransfer returns.
    if (onCancelTransfer) {
      onCancelTransfer();
    }
  }
  void finishUp() override { calls << QStringLiteral("finishUp"); }
  void addAdditionalRemoteDestination() override {
    calls << QStringLiteral("addAdditionalRemoteDestination");
  }

  QStringList calls;
  std::function<void()> onCancelTransfer;
};

// The setters write into the same values that fields() returns, so a test can fill in the form
// directly and also see what the code put there.
class FakeTunnelPanel final : public SSHTunnelPanel {
 public:
  void setActions(Actions a) override { actions = std::move(a); }
  Fields fields() const override { return values; }
  void setTunnelHostChoices(const QStringList& h) override { tunnelHostChoices = h; }
  void setRemoteHostChoices(const QStringList& h) override { remoteHostChoices = h; }
  void setTunnelHost(const QString& h) override { values.tunnelHost = h; }
  void setUserName(const QString& u) override { values.userName = u; }
  void setTunnelPort(const QString& p) override { values.tunnelPort = p; }
  void setRemotePort(const QString& p) override { values.remotePort = p; }
  void setLocalPort(const QString& p) override { values.localPort = p; }
  // Only this view marks the panel visible; the password and host key views just change the view
  // name. Closing leaves that name as it was.
  void showCreationView(const QString& t) override {
    title = t;
    view = QStringLiteral("creation");
    panelVisible = true;
  }
  void showPasswordView(const QString& prompt) override {
    view = QStringLiteral("password");
    prompts << prompt;
    if (onPassword) {
      QTimer::singleShot(0, [this, prompt] { onPassword(prompt); });
    }
  }
  void showHostKeyView(const QString& msg, const QString& key) override {
    view = QStringLiteral("hostkey");
    hostKeyMsg = msg;
    hostKeyKey = key;
    if (onHostKey) {
      // The timer gets its own copy of onHostKey, so a later change to the member does not affect
      // this call, unlike onPassword, which is read when its timer fires.
      QTimer::singleShot(0, onHostKey);
    }
  }
  void setPassErrorText(const QString& t) override { passError = t; }
  void setStartEnabled(bool e) override { startEnabled = e; }
  void setConnecting(bool c) override { connecting = c; }
  void setAuthenticating(bool a) override { authenticating = a; }
  void clearPassword() override {}
  void closePanel() override { panelVisible = false; }
  void showInformationWindow(const QString& t, const QStringList& items) override {
    infoTitle = t;
    infoItems = items;
    infoVisible = true;
  }
  void closeInformationWindow() override { infoVisible = false; }

  Actions actions;
  Fields values;
  QStringList tunnelHostChoices, remoteHostChoices, prompts, infoItems;
  QString title, view, hostKeyMsg, hostKeyKey, passError, infoTitle;
  // startEnabled begins as true, so finding it false shows that setStartEnabled was called.
  bool panelVisible = false, infoVisible = false, startEnabled = true, connecting = false,
       authenticating = false;
  std::function<void(const QString&)> onPassword;
  std::function<void()> onHostKey;
};

}  // namespace flicklet::test
