// The program entry: the application object, the main window (whose creation runs the whole
// start-up), the progress dialog, then the event loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "model/filetags.h"
#include "platform/instancechannel.h"
#include "platform/pathcodec.h"
#include "platform/singleinstance.h"
#include "platform/termination.h"
#include "ui/dialogs.h"
#include "ui/formprogress.h"
#include "ui/mainform.h"
#include "ui/milestones.h"
#include "ui/programicon.h"
#include "ui/tracklistmodel.h"

namespace {

// The last line of the error handler: an error that escaped a handler is shown and the program
// keeps running.
class TVelmoApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
      ShowException(nullptr, error);
      return false;
    }
  }
};

// The running copy works in a folder of its own: a relative name must not change meaning.
QString AbsoluteCommandLineFile(const QString& file) {
  if (file.isEmpty() || file.startsWith(QLatin1Char('/'))) return file;
  char* folder = ::getcwd(nullptr, 0);
  if (!folder) return file;
  QString absolute = platform::decodePath(folder);
  std::free(folder);
  if (!absolute.endsWith(QLatin1Char('/'))) absolute += QLatin1Char('/');
  return absolute + file;
}

// The whole later start, its own start-up included, ends within about this long.
constexpr std::chrono::milliseconds kHandOffBudget{1000};
constexpr std::chrono::milliseconds kHandOffLeastWait{200};

// Ends as before, but the file is not lost: the running copy adds it and comes to the front. A
// running copy that does not answer (stopped, hung) never keeps this one.
int HandOffAndEnd(const QString& dataFolder, const QString& file, const QElapsedTimer& started,
                  platform::TerminationSignals* termination) {
  // The end of the session ends the box below, and this copy fails as it would have.
  QObject::connect(termination, &platform::TerminationSignals::received, [] { EndOpenDialogs(); });
  QString why;
  const platform::HandOffResult handed = platform::HandOffToRunningCopy(
      dataFolder, file,
      std::max(kHandOffLeastWait, kHandOffBudget - std::chrono::milliseconds(started.elapsed())),
      &why);
  if (handed != platform::HandOffResult::NoListener) return 0;
  // A copy holds the lock but listens nowhere: nothing reached it, and the user must know.
  std::fprintf(
      stderr, "velmo: the copy running on %s could not be reached (%s)%s\n",
      qUtf8Printable(dataFolder), qUtf8Printable(why),
      file.isEmpty() ? "" : qUtf8Printable(QStringLiteral("; %1 was not added").arg(file)));
  Dialogs().ShowMessage(
      nullptr,
      file.isEmpty()
          ? QStringLiteral("Velmo is already running, but it could not be reached, so it "
                           "was not brought to the front.")
          : QStringLiteral("Velmo is already running, but it could not be reached, so %1 "
                           "was not added to its list.")
                .arg(file),
      {}, TMessageIcon::Error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer started;
  started.start();
  TVelmoApplication app(argc, argv);
  // Before any thread reads a tag: the tag library's text setting is shared by all of them.
  InstallTagTextDecoder();
  QApplication::setApplicationName(QStringLiteral("velmo"));
  QApplication::setApplicationDisplayName(QStringLiteral("Velmo"));
  // The desktop matches the window to velmo.desktop, and every window shows the program's icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("velmo"));
  QApplication::setWindowIcon(ProgramIcon());

  // The arguments' own bytes (Qt's options already taken out): a file name need not be UTF-8.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << platform::decodePath(argv[i]);
  // Signals are caught from before the lock is taken: whoever holds it ends through its handler.
  // The window listens to this one; they are read in the event loop, which the window's start-up
  // does not run before it listens.
  auto* termination = new platform::TerminationSignals(&app);
  // A later start only hands its file over: it finds the lock taken before any of the window
  // (components, sound library, tray icon) is made.
  const QString dataFolder = TMainForm::GetTemporaryDir();
  std::unique_ptr<platform::SingleInstanceLock> lock = TMainForm::TakeOneCopyLock(dataFolder);
  if (lock->alreadyExists()) {
    lock.reset();
    return HandOffAndEnd(dataFolder,
                         AbsoluteCommandLineFile(TMainForm::CommandLineFileOf(arguments)), started,
                         termination);
  }
  int result = 0;
  {
    TMainForm MainForm(arguments, nullptr, std::move(lock));
    if (MainForm.StartFailed()) return 1;
    if (!FormProgress) FormProgress = std::make_unique<TFormProgress>();
    FormProgress->setObjectName(QStringLiteral("FormProgress"));
    milestones::MarkAfterNextPaint(MainForm.lvMain->viewport(), "shown",
                                   [&] { return MainForm.TrackList()->rowCount(); });
    milestones::WatchEventLoop(&MainForm, 20);
    MainForm.show();
    result = QApplication::exec();
  }
  FormProgress.reset();
  return result;
}
