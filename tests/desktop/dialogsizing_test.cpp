/*
 * Opens real dialogs under a scaled application font and measures their widgets once laid out. The
 * fixture sets the font and builds a fresh controller before a test creates a dialog. Each test
 * then brings its dialog into one state after another and passes it to expectNothingCut, which
 * fails with the list that whatIsCut collected.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <functional>
#include <memory>

#include "controllerfixture.h"
#include "desktop/adddestinationdialog.h"
#include "desktop/addremotedestinationdialog.h"
#include "desktop/chatwindow.h"
#include "desktop/incomingmessagepanel.h"
#include "desktop/popupwindows.h"
#include "engine/dealwiththedata.h"
#include "platform/widgets/dialogsizing.h"
#include "securecopy/ui/passwordpanelwindow.h"
#include "securecopy/ui/sshtunnelwindow.h"

// Every dialog, at the default font and at 1.5 times it, in each of its
// states: no text is cut (labels, placeholders, buttons, the title), and no
// field is squashed below what it needs when a hint appears.
namespace flicklet {
namespace {

// Gives for example "QLabel 'hint'". The quotes stay empty when the widget has no object name.
std::string describe(const QWidget& w) {
  return (w.metaObject()->className() + std::string(" '") + w.objectName().toStdString() + "'");
}

// What is cut, one line each; empty when everything fits.
std::string whatIsCut(QWidget& dialog) {
  std::string cut;
  // A text or visibility change just marks the layout as outdated. Activating it here applies the
  // new geometry, as the sizes below could otherwise be those of the previous state.
  dialog.layout()->activate();
  // The title is measured in bold application font. One that is 180 pixels wide passes at a dialog
  // width of 280 and is reported at 279.
  QFont bold = QApplication::font();
  bold.setBold(true);
  // The title needs its own width and room for the title bar's buttons.
  if (dialog.width() < QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + 100) {
    cut += "title '" + dialog.windowTitle().toStdString() + "' at width " +
           std::to_string(dialog.width()) + "\n";
  }
  // Hidden widgets are left out because their geometry may be stale, and so are children that are
  // windows of their own. isVisibleTo asks about visibility relative to the dialog, so it does not
  // need the dialog to be on screen.
  for (QWidget* w : dialog.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&dialog) || w->window() != &dialog) {
      continue;
    }
    // A combo box's own line edit is sized by the combo box.
    if (qobject_cast<QComboBox*>(w->parentWidget()) != nullptr) {
      continue;
    }
    // A nested widget's position is relative to its own parent, so it is mapped into the dialog
    // before the comparison.
    const QRect inside = QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size());
    if (!dialog.rect().contains(inside)) {
      cut += describe(*w) + " lies outside the window\n";
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty()) {
        continue;
      }
      // A wrapping label can be any width but needs the height that its text takes at that width.
      // One that does not wrap needs its full hinted width.
      const bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                          : label->width() >= label->sizeHint().width();
      if (!fits) {
        cut += "label '" + label->text().toStdString() + "' is cut\n";
      }
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      // An empty edit shows its placeholder, so that is the text which has to fit.
      const QString shown = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
      if (DialogSizing::lineEditTextWidth(*edit) < edit->fontMetrics().horizontalAdvance(shown)) {
        cut += "line edit shows '" + shown.toStdString() + "' cut\n";
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (button->width() < button->sizeHint().width()) {
        cut += "button '" + button->text().toStdString() + "' is cut\n";
      }
    }
    // Applies to each kind of widget that gets this far. Plain widgets without a layout have an
    // invalid hint of height -1 and pass.
    if (w->height() < w->minimumSizeHint().height()) {
      cut += describe(*w) + " squashed to " + std::to_string(w->height()) + "\n";
    }
  }
  return cut;
}

class DialogSizingTest : public ::testing::TestWithParam<double>, protected test::ControllerFakes {
 protected:
  void SetUp() override {
    // Kept so that TearDown can put the font back, as it is shared by the whole test program.
    original = QApplication::font();
    QFont scaled = original;
    scaled.setPointSizeF(original.pointSizeF() * GetParam());
    QApplication::setFont(scaled);
    // Drops a controller left from an earlier test before a new one is made.
    dealWithTheData::destroyForTesting();
    c = makeController();
  }
  void TearDown() override {
    // The controller goes while the fakes in the base class still exist.
    dealWithTheData::destroyForTesting();
    QApplication::setFont(original);
  }
  void expectNothingCut(QWidget& dialog, const char* state) {
    EXPECT_EQ(whatIsCut(dialog), "") << state;
  }

  QFont original;
  dealWithTheData* c = nullptr;
};

TEST_P(DialogSizingTest, AddDestination) {
  AddDestinationDialog dialog(*c);
  dialog.present();
  expectNothingCut(dialog, "empty");
  dialog.hostField().setText(QStringLiteral("10.0.1.5,evil"));
  // This input has to be refused. The ASSERT that follows makes sure the hint is really showing
  // before its layout is measured.
  dialog.addAdditionalDestinationAction();
  ASSERT_FALSE(dialog.errorText().isEmpty());
  expectNothingCut(dialog, "with the validation hint");
}

TEST_P(DialogSizingTest, AddRemoteDestination) {
  AddRemoteDestinationDialog dialog(*c);
  dialog.present();
  expectNothingCut(dialog, "empty");
  dialog.addAdditionalRemoteDestinationAction();
  ASSERT_FALSE(dialog.errorText().isEmpty());
  expectNothingCut(dialog, "with the validation hint");
  // The running state is switched on directly, so no connection has to be tried.
  dialog.setValidationRunning(true);
  expectNothingCut(dialog, "validating");
}

TEST_P(DialogSizingTest, ChatAndIncomingMessage) {
  ChatWindow chat([](const QString&, const QString&) {});
  chat.show(QStringLiteral("studio-workstation.local"), QStringLiteral("see you at ten"));
  expectNothingCut(chat, "chat");

  IncomingMessagePanel panel;
  panel.showMessage(QStringLiteral("Incoming Message from Bea Example:"),
                    QStringLiteral("bea-laptop.local"), QStringLiteral("https://example.org"), true,
                    true);
  expectNothingCut(panel, "incoming message with both extra buttons");
}

TEST_P(DialogSizingTest, TunnelAndPasswordPanels) {
  SSHTunnelWindow tunnel;
  tunnel.showCreationView(QStringLiteral("Create SSH Tunnel"));
  expectNothingCut(tunnel, "tunnel creation");
  // The same window changes views, so sizes left from the creation view would show up in this
  // check.
  tunnel.showPasswordView(QStringLiteral("Password for bea@studio-workstation.local:"));
  expectNothingCut(tunnel, "tunnel password");

  PasswordPanelWindow password;
  password.showPanel(QStringLiteral("Password for bea@studio-workstation.local:"));
  expectNothingCut(password, "password panel");
}

// The values multiply the default point size: 10 points become 15 in the second run.
INSTANTIATE_TEST_SUITE_P(FontScale, DialogSizingTest, ::testing::Values(1.0, 1.5));

}  // namespace
}  // namespace flicklet
