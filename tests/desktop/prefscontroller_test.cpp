/*
 * Tests the preferences controller through its own widgets, with a temporary settings store and
 * hooks that record calls where the program would restart services, pick a folder or quit. A test
 * usually seeds the store, calls build() and awakeFromNib(), then clicks controls or calls the
 * controller. It compares the raw stored values, the alerts and the recorded calls. Seeding comes
 * first because the controls take their state from the store. All hooks that touch services write
 * to one list, so their order across hooks is checked too.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "desktop/prefscontroller.h"
#include "fakeactions.h"
#include "logcapture.h"
#include "recordingsoundplayer.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {
namespace {

// The settings behind the four prompts, which neverBother forces to false.
const QStringList kPromptKeys{"alertMeForIncomingFiles", "incoming_file_approvals",
                              "clipboard_requests", "otherWarnings"};

class PrefsControllerTest : public ::testing::Test {
 protected:
  TempSettings settings;
  RecordingSoundPlayer sounds;
  ScriptedAlertPresenter alerts;
  QTemporaryDir autostartDir;
  // Names of the hooks called, oldest first. build() does not clear it, so a test's expectations
  // cover everything since its start.
  QStringList calls;
  // One entry for each detached start, with the program first and its arguments after it.
  QList<QStringList> started;
  // What the folder hook returns; without a value it acts as a cancelled picker.
  std::optional<QString> folderAnswer;
  QString folderStart;
  // Declared last so that it is destroyed first: the controller refers to the settings, sounds and
  // alerts above, and its hooks write to the lists.
  std::unique_ptr<PrefsController> prefs;

  QString autostartFile() const { return autostartDir.filePath("flicklet.desktop"); }

  // Kept out of the constructor so that a test can seed the store beforehand. A repeated call
  // makes the new controller before the old one is destroyed, and both use the same store.
  void build() {
    PrefsController::Hooks hooks;
    hooks.refreshTransferSounds = [this] { calls << "refreshTransferSounds"; };
    hooks.setupService = [this] { calls << "setupService"; };
    hooks.setupBrowser = [this] { calls << "setupBrowser"; };
    hooks.changeWindowLevel = [this] { calls << "changeWindowLevel"; };
    hooks.identityChanged = [this](const QStringList& keys) {
      // The changed keys are joined by spaces, so a save of name and port reads "identityChanged
      // customPublishName customPort".
      calls << "identityChanged " + keys.join(' ');
    };
    hooks.bringAppToForegroundOnFirstRun = [this] { calls << "foreground"; };
    // The flag is written as a number, so true gives "taskbar 1".
    hooks.showWindowsInTaskbar = [this](bool shown) { calls << QString("taskbar %1").arg(shown); };
    hooks.chooseFolder = [this](QWidget*, const QString& start) {
      folderStart = start;
      return folderAnswer;
    };
    hooks.startDetached = [this](const QString& program, const QStringList& arguments) {
      started << (QStringList{program} + arguments);
      // Reports success without starting anything.
      return true;
    };
    hooks.quit = [this] { calls << "quit"; };
    // The space in the path is deliberate: it shows whether the autostart file and the relaunch
    // keep the path as one word.
    hooks.programPath = "/opt/my apps/flicklet";
    hooks.autostartFile = autostartFile();
    prefs = std::make_unique<PrefsController>(*settings, sounds, alerts, std::move(hooks));
  }

  // Finds a control by object name and widget type, so a control of another type under that name
  // counts as missing. The check is an EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  template <typename W>
  W* widget(const QString& name) {
    W* w = prefs->window().findChild<W*>(name);
    EXPECT_NE(w, nullptr) << qPrintable(name);
    return w;
  }
  // Looks at the raw stored value, because the typed getters would hide whether a switch was
  // written as the string "YES" or as a bool.
  QMetaType::Type storedType(const QString& key) {
    return QMetaType::Type(settings->storedValues().value(key).typeId());
  }
};

// The store is seeded away from every default: the controls must read it.
TEST_F(PrefsControllerTest, ControlsLoadFromTheStoreAndWriteItsTypes) {
  settings->setString("OverwriteFiles", "YES");
  settings->setString("Launch On Login", "NO");
  settings->setBool("audioFeedback", true);
  settings->setString("chosenSound", "purr");
  settings->setString("customPort", "7000");
  // With 6.41 stored the new-version step does not run, so the controls show the seeded values
  // alone.
  settings->setFloat("versionNumber", 6.41);
  build();
  prefs->awakeFromNib();
  EXPECT_TRUE(widget<QCheckBox>("overwriteFilesPref")->isChecked());
  EXPECT_FALSE(widget<QCheckBox>("launchOnLogin")->isChecked());
  EXPECT_TRUE(widget<QCheckBox>("playSoundsPref")->isChecked());
  EXPECT_FALSE(widget<QCheckBox>("largerFont")->isChecked());
  EXPECT_EQ(widget<QComboBox>("soundSelectorMenu")->currentText(), "purr");
  EXPECT_EQ(widget<QLineEdit>("customPort")->text(), "7000");

  widget<QCheckBox>("overwriteFilesPref")->click();  // off: both spellings
  EXPECT_EQ(settings->storedValues().value("OverwriteFiles"), QVariant(QString("NO")));
  // The two keys differ in the case of their first letter and in type. One click writes both: off
  // gives "NO" and false, on gives "YES" and true.
  EXPECT_EQ(settings->storedValues().value("overwriteFiles"), QVariant(false));
  widget<QCheckBox>("overwriteFilesPref")->click();
  EXPECT_EQ(storedType("OverwriteFiles"), QMetaType::QString);
  EXPECT_EQ(settings->stringForKey("OverwriteFiles"), "YES");
  EXPECT_TRUE(settings->boolForKey("overwriteFiles"));
  widget<QCheckBox>("launchOnLogin")->click();
  EXPECT_EQ(storedType("Launch On Login"), QMetaType::QString);
  EXPECT_EQ(settings->stringForKey("Launch On Login"), "YES");
  widget<QCheckBox>("largerFont")->click();
  // This switch is stored as a plain bool, unlike the two above that keep their YES and NO
  // strings.
  EXPECT_EQ(storedType("largerFont"), QMetaType::Bool);

  widget<QLineEdit>("customPort")->setText("6000");
  widget<QLineEdit>("customPublishName")->setText("Ann's laptop");
  ASSERT_TRUE(prefs->saveUnsavedFields());
  EXPECT_EQ(storedType("customPort"), QMetaType::QString);
  EXPECT_EQ(settings->stringForKey("customPort"), "6000");
  EXPECT_EQ(settings->stringForKey("customPublishName"), "Ann's laptop");
  // The host field was not edited, so saving creates no key for it.
  EXPECT_FALSE(settings->contains("customHost"));
  widget<QLineEdit>("customPort")->setText("");
  ASSERT_TRUE(prefs->saveUnsavedFields());
  // Emptying a field removes its key; no empty string is stored.
  EXPECT_FALSE(settings->storedValues().contains("customPort"));
  ASSERT_TRUE(prefs->saveUnsavedFields());  // nothing changed
  // One group for each of the three saves. The first reports both changed fields in a single call,
  // name before port although the port was typed first. The second reports the port alone. The
  // third changed nothing and only sets the window level.
  EXPECT_EQ(calls,
            (QStringList{"changeWindowLevel", "identityChanged customPublishName customPort",
                         "changeWindowLevel", "identityChanged customPort", "changeWindowLevel"}));
}

// Only the user's Save of a changed field republishes or moves the listener:
// what the rest of the program writes (its own keys, the identity keys with
// their stored values, the first-run table) is followed by the controls only.
TEST_F(PrefsControllerTest, StoreWritesFromElsewhereRestartNothing) {
  settings->setString("customPublishName", "Desk");
  settings->setInteger("customPort", 7000);  // an older file's number
  build();
  prefs->awakeFromNib();
  settings->setString("theHost", "desk.local");
  settings->setString("previousHost", "desk.local,Ann,0,6.41");
  settings->setInteger("totalTransferCount", 3);
  settings->setString("customPublishName", "Desk");
  // The same port as a string. The stored type changes but the value does not, so it must not
  // count as a new identity.
  settings->setString("customPort", "7000");
  // Set to true so that the false written by firstLaunchSettings() is a real change for the
  // checkbox to follow.
  settings->setBool("incoming_file_approvals", true);
  prefs->firstLaunchSettings();
  EXPECT_FALSE(widget<QCheckBox>("exceptIncoming")->isChecked());  // followed the table
  EXPECT_TRUE(calls.isEmpty()) << qPrintable(calls.join(","));
  ASSERT_TRUE(prefs->saveUnsavedFields());  // the fields hold what is stored
  // The port field shows 7000 and the store holds "7000", so this save finds no identity change to
  // report.
  EXPECT_EQ(calls, QStringList{"changeWindowLevel"});
}

TEST_F(PrefsControllerTest, FirstLaunchStoresItsTable) {
  build();
  prefs->firstLaunchSettings();
  const QVariantMap stored = settings->storedValues();
  // The integer is spelled qint64(2) because the stored type is compared as well as the value.
  const QVariantMap expected{{"audioFeedback", true},
                             {"show_progress_in_menuitem", true},
                             {"useGrowl", false},
                             {"pinDestinationsWindow", qint64(2)},
                             {"alertMeForIncomingFiles", true},
                             {"incoming_file_approvals", false},
                             {"clipboard_requests", true},
                             {"otherWarnings", false}};
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    EXPECT_EQ(stored.value(it.key()), it.value()) << qPrintable(it.key());
    // Equal values are not enough: a QVariant with int 2 equals one with qint64 2, though their
    // types differ.
    EXPECT_EQ(stored.value(it.key()).typeId(), it.value().typeId()) << qPrintable(it.key());
  }
  EXPECT_TRUE(widget<QCheckBox>("exceptClipboard")->isChecked());
  EXPECT_FALSE(widget<QCheckBox>("exceptIncoming")->isChecked());
}

TEST_F(PrefsControllerTest, NeverBotherTurnsTheFourPromptsOffAndHidesThem) {
  // Contradictory on purpose: neverBother is on and so are all four prompts. awakeFromNib() has to
  // settle this in favour of neverBother and store the result.
  settings->setBool("neverBother", true);
  for (const QString& key : kPromptKeys) {
    settings->setBool(key, true);
  }
  build();
  prefs->awakeFromNib();
  for (const QString& key : kPromptKeys) {
    EXPECT_EQ(settings->storedValues().value(key), QVariant(false)) << qPrintable(key);
  }
  // isHidden() tells whether the widget itself was hidden, so the check does not depend on the
  // window being on screen, as isVisible() would.
  EXPECT_TRUE(widget<QCheckBox>("exceptClipboard")->isHidden());
  EXPECT_FALSE(widget<QLabel>("neverBotherMessage")->isHidden());

  widget<QCheckBox>("neverBother")->click();  // off: the switches come back
  EXPECT_FALSE(widget<QCheckBox>("exceptClipboard")->isHidden());
  EXPECT_TRUE(widget<QLabel>("neverBotherMessage")->isHidden());
}

TEST_F(PrefsControllerTest, TheVersionStepRunsForAFirstRunAndAnOlderVersionOnly) {
  // With nothing stored the step runs but no new version is announced. 6.40 gives both, while the
  // equal 6.41 and the later 6.5 give neither.
  const struct {
    std::optional<double> stored;
    bool newVersionLine;
    bool stepRuns;
  } cases[] = {
      {std::nullopt, false, true}, {6.40, true, true}, {6.41, false, false}, {6.5, false, false}};
  for (const auto& c : cases) {
    const QString label = c.stored ? QString::number(*c.stored) : QString("none");
    // The rounds share one store, and the round before left 6.41 in it.
    settings->removeAllObjects();
    if (c.stored) {
      settings->setFloat("versionNumber", *c.stored);
    }
    settings->setBool("alreadyRemindedAboutCustomDropzoneSync", true);
    build();
    // Capturing starts after build(), so only lines logged by awakeFromNib() are looked at.
    LogCapture log;
    prefs->awakeFromNib();
    const QStringList lines = log.messages();
    EXPECT_EQ(lines.contains("new Flicklet version detected"), c.newVersionLine)
        << qPrintable(label);
    EXPECT_EQ(lines.contains("init new version"), c.stepRuns) << qPrintable(label);
    // The step removes this reminder key, so its absence shows that the step ran and not merely
    // that it logged.
    EXPECT_EQ(settings->contains("alreadyRemindedAboutCustomDropzoneSync"), !c.stepRuns)
        << qPrintable(label);
    // The version is written in all four cases, so even a stored 6.5 ends as 6.41 although the
    // step was skipped.
    EXPECT_DOUBLE_EQ(settings->floatForKey("versionNumber"), 6.41) << qPrintable(label);
  }
}

TEST_F(PrefsControllerTest, LaunchOnLoginIsOneFileAndLeavesOtherEntriesAlone) {
  // Another program's entry in the same folder, which has to survive the switching on and off.
  QFile other(autostartDir.filePath("other.desktop"));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("[Desktop Entry]\nExec=other\n");
  other.close();
  settings->setFloat("versionNumber", 6.41);
  build();
  prefs->awakeFromNib();
  QCheckBox* box = widget<QCheckBox>("launchOnLogin");
  box->click();
  ASSERT_TRUE(QFile::exists(autostartFile()));
  QFile entry(autostartFile());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  // The quotes keep the path whole. Without them the Exec line would split at the space into
  // "/opt/my" and "apps/flicklet".
  EXPECT_TRUE(entry.readAll().contains("Exec=\"/opt/my apps/flicklet\""));
  box->click();
  EXPECT_FALSE(QFile::exists(autostartFile()));
  EXPECT_EQ(settings->stringForKey("Launch On Login"), "NO");
  box->click();
  // setChecked() emits no clicked signal, so the next click is a second switch-on in a row. It
  // must still leave a single file.
  box->setChecked(false);
  box->click();  // on twice
  EXPECT_EQ(QDir(autostartDir.path()).entryList(QDir::Files),
            (QStringList{"flicklet.desktop", "other.desktop"}));
  EXPECT_TRUE(QFile::exists(other.fileName()));

  // The new-version step restores a missing file when the setting says so.
  QFile::remove(autostartFile());
  // The last click left the setting at "YES". The older version makes the step run again on the
  // same controller, and that brings the file back.
  settings->setFloat("versionNumber", 6.40);
  prefs->awakeFromNib();
  EXPECT_TRUE(QFile::exists(autostartFile()));
}

TEST_F(PrefsControllerTest, RefusedIdentityValuesLeaveTheStoreUntouched) {
  settings->setString("customPublishName", "Desk");
  settings->setString("customHost", "desk.local");
  settings->setString("customPort", "7000");
  build();
  prefs->awakeFromNib();
  // Taken after awakeFromNib(), because that call writes to the store itself, the version number
  // for one.
  const QVariantMap before = settings->storedValues();
  // Names and hosts may not hold a separator or line break. A name is limited to 63 bytes, not
  // characters: 32 letters of two bytes each make 64 and are refused. A port must be a plain
  // number from 2 to 65535, with no sign, space or letter.
  const struct {
    const char* field;
    QString text;
  } refused[] = {{"customPublishName", "a,b"},
                 {"customPublishName", "a|b"},
                 {"customPublishName", "a\nb"},
                 {"customHost", "host\r"},
                 {"customPublishName", QString(64, QChar('x'))},
                 {"customPublishName", QString(32, QChar(0xe9))},  // 64 bytes in UTF-8
                 {"customPort", "1"},
                 {"customPort", "65536"},
                 {"customPort", "60a"},
                 {"customPort", " 6000"},
                 {"customPort", "-5"}};
  for (const auto& r : refused) {
    QLineEdit* field = widget<QLineEdit>(r.field);
    // The good text is put back after each case, so the next save has only one bad field and its
    // refusal can have only one cause.
    const QString kept = field->text();
    field->setText(r.text);
    alerts.clear();
    EXPECT_FALSE(prefs->saveUnsavedFields()) << r.field << " " << qPrintable(r.text);
    EXPECT_EQ(settings->storedValues(), before) << r.field;
    // One alert for each refusal; the list is cleared before each save.
    EXPECT_EQ(alerts.count(), 1) << r.field;
    field->setText(kept);
  }
  EXPECT_TRUE(calls.isEmpty()) << qPrintable(calls.join(","));

  // The lowest and highest ports accepted, right beside the refused 1 and 65536.
  for (const QString port : {"2", "65535"}) {
    widget<QLineEdit>("customPort")->setText(port);
    EXPECT_TRUE(prefs->saveUnsavedFields());
    EXPECT_EQ(settings->stringForKey("customPort"), port);
  }
  // One byte under the refused length.
  widget<QLineEdit>("customPublishName")->setText(QString(63, QChar('x')));
  EXPECT_TRUE(prefs->saveUnsavedFields());
}

TEST_F(PrefsControllerTest, TheSoundChoiceStoresAndPlaysItsFamily) {
  build();
  QComboBox* menu = widget<QComboBox>("soundSelectorMenu");
  QStringList items;
  for (int i = 0; i < menu->count(); ++i) {
    items << menu->itemText(i);
  }
  EXPECT_EQ(items, (QStringList{"spacy", "whistler", "purr", "flyby"}));
  // Emits what the box sends when the user picks its fourth entry. Indexes count from 0, so 3 is
  // "flyby".
  emit menu->activated(3);
  EXPECT_EQ(settings->stringForKey("chosenSound"), "flyby");
  EXPECT_EQ(sounds.played(), QStringList{"flyby_incoming"});
  // One past the last index. The choice stays "flyby" and nothing more is played.
  prefs->selectSound(4);
  EXPECT_EQ(settings->stringForKey("chosenSound"), "flyby");
  EXPECT_EQ(sounds.played().size(), 1);
  EXPECT_EQ(calls.count("refreshTransferSounds"), 2);
}

TEST_F(PrefsControllerTest, TheFolderPickerStartsInTheCurrentFolderAndStoresTheChoice) {
  QTemporaryDir current;
  settings->setString("incomingDestination", current.path());
  build();
  prefs->awakeFromNib();
  // The picker is cancelled: it still opens in the stored folder, but no choice is written.
  folderAnswer = std::nullopt;
  widget<QPushButton>("chooseFolderButton")->click();
  EXPECT_EQ(folderStart, current.path());
  EXPECT_FALSE(settings->contains("saveURLForSandbox"));

  folderAnswer = "/srv/incoming";
  widget<QPushButton>("chooseFolderButton")->click();
  EXPECT_EQ(settings->stringForKey("incomingDestination"), "/srv/incoming");
  // The chosen path goes under both keys, and the field shows it at once.
  EXPECT_EQ(settings->stringForKey("saveURLForSandbox"), "/srv/incoming");
  EXPECT_EQ(widget<QLineEdit>("incomingDestinationField")->text(), "/srv/incoming");
}

TEST_F(PrefsControllerTest, LeavingTheTaskBarAsksForARelaunchWithThePathAsItsOwnArgument) {
  settings->setBool("hideInDock", true);
  build();
  // The switch is stored inverted, so showing the icon writes false to hideInDock. No alert comes
  // up on the way in; the one counted below belongs to hiding.
  prefs->setShowDockIcon(true);
  EXPECT_TRUE(prefs->showDockIcon());
  EXPECT_FALSE(settings->boolForKey("hideInDock"));
  EXPECT_EQ(calls, (QStringList{"taskbar 1", "foreground"}));

  alerts.queueButton("No");
  widget<QCheckBox>("hideInDockOutlet")->click();
  ASSERT_EQ(alerts.count(), 1);
  EXPECT_EQ(alerts.last().title, "A restart required for this change to take effect.");
  EXPECT_EQ(alerts.last().informativeText, "Would you like to do this now?");
  EXPECT_EQ(alerts.last().buttons, (QStringList{"No", "Yes"}));
  // The setting is stored even though the answer was No. The answer decides only whether the
  // program relaunches now.
  EXPECT_TRUE(settings->boolForKey("hideInDock"));
  EXPECT_TRUE(started.isEmpty());

  alerts.queueButton("Yes");
  prefs->hideInDock(true);
  ASSERT_EQ(started.size(), 1);
  // The shell takes the first argument after the script as $0, so the path never becomes part of
  // the script text and its space needs no escaping. The one-second sleep puts the new start after
  // the quit requested below.
  EXPECT_EQ(started.first(),
            (QStringList{"/bin/sh", "-c", "sleep 1; exec \"$0\"", "/opt/my apps/flicklet"}));
  EXPECT_EQ(calls.last(), "quit");
}

TEST_F(PrefsControllerTest, RestartWarningsAndTheServicesTheyRestart) {
  build();
  widget<QCheckBox>("noBonjour")->click();   // on
  widget<QCheckBox>("onlyManual")->click();  // on
  EXPECT_EQ(alerts.titles(),
            (QStringList{"Please restart Flicklet for this change to take effect.",
                         "Please restart Flicklet for this change to take effect."}));
  // Both switches warn when turned on, but only noBonjour restarts a service at that point.
  EXPECT_EQ(calls, QStringList{"setupService"});
  widget<QCheckBox>("noBonjour")->click();   // off
  widget<QCheckBox>("onlyManual")->click();  // off
  EXPECT_EQ(alerts.count(), 2);
  // Turning them off raises no further alert. noBonjour sets up the service again, and onlyManual
  // now sets up the browser, which it did not do when turned on.
  EXPECT_EQ(calls, (QStringList{"setupService", "setupService", "setupBrowser"}));
}

}  // namespace
}  // namespace flicklet::test
