// The stored files of the data folder that are there but give nothing: one that cannot be read
// is named to the user at start-up and left alone; one that was read but yields nothing although
// it holds something is moved aside under a new name. Either way nothing of this run replaces or
// deletes what the user had, and the user is told once.
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "model/groupfile.h"
#include "platform/filemove.h"
#include "platform/inifile.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"

namespace {

struct TStoredFileTexts {
  // %1 the new name
  const char* keptAs;
  // %1 the file, %2 why it could not be moved
  const char* notKeptAside;
  // %1 the file, %2 why it could not be read
  const char* notRead;
};

TStoredFileTexts TextsOf(TMainForm::TStoredFile which) {
  switch (which) {
    case TMainForm::TStoredFile::MainList:
      return {"The stored play list could not be read. It was kept as %1.",
              "The stored play list %1 could not be read, and could not be kept aside (%2). "
              "It will not be changed.",
              "The stored play list %1 could not be read (%2). It will not be changed."};
    case TMainForm::TStoredFile::NamedLists:
      return {"The stored named play lists could not be read. They were kept as %1.",
              "The stored named play lists %1 could not be read, and could not be kept aside "
              "(%2). They will not be changed.",
              "The stored named play lists %1 could not be read (%2). They will not be changed, "
              "and lists named now will not be kept."};
    case TMainForm::TStoredFile::Groups:
      return {"The stored folder groups could not be read. They were kept as %1.",
              "The stored folder groups %1 could not be read, and could not be kept aside (%2). "
              "They will not be changed.",
              "The stored folder groups %1 could not be read (%2). They will not be changed, and "
              "groups made now will not be kept."};
    case TMainForm::TStoredFile::Settings:
      break;
  }
  return {"", "",
          "The settings file %1 could not be read (%2). It will not be changed, and settings "
          "made now will not be kept."};
}

QString SystemError(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// Why a file that is there could not be read, in the system's words where it has them.
QString ReadFailure(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::stat(native.constData(), &st) != 0) return SystemError(errno);
  if (S_ISDIR(st.st_mode)) return SystemError(EISDIR);
  if (!S_ISREG(st.st_mode)) return QStringLiteral("not a regular file");
  // Never waits: the place may hold a pipe by now.
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return SystemError(errno);
  ::close(fd);
  return SystemError(EIO);
}

// A list file that yields no entries holds nothing to lose when it is blank, or holds only its
// count section and that states a count of none (as removing the last named list leaves it).
bool StatesNoEntries(const platform::IniFile& ini, std::string_view countSection,
                     std::string_view countKey) {
  const int sections = ini.sectionCount();
  if (sections == 0) return QByteArray::fromStdString(ini.text()).trimmed().isEmpty();
  // A count that is missing or no number is no statement.
  return sections == 1 && ini.sectionExists(countSection) &&
         ini.readInteger(countSection, countKey, 1) <= 0;
}

}  // namespace

QString TMainForm::StoredFilePath(TStoredFile which) const {
  switch (which) {
    case TStoredFile::MainList:
      return MainPlayListFile();
    case TStoredFile::NamedLists:
      return UserPlayListsFile();
    case TStoredFile::Groups:
      return GroupListFile();
    case TStoredFile::Settings:
      break;
  }
  return SettingsFile();
}

bool TMainForm::KeptInPlace(const QString& path) const {
  return FKeptInPlace.count(path) != 0;
}

bool TMainForm::HoldsUnreadEntries(TStoredFile which, const platform::IniFile& ini) const {
  switch (which) {
    case TStoredFile::MainList:
      return playlistfile::HoldsUnreadTracks(ini.path());
    case TStoredFile::NamedLists:
      return TMp3Settings::ReadUserPlayLists(ini).empty() &&
             !StatesNoEntries(ini, userplaylists::kCountSection, userplaylists::kCountKey);
    case TStoredFile::Groups: {
      // About the file only: a stored folder that holds no tracks now is a group all the same.
      const std::vector<QString> folders = groupfile::ReadGroups(ini);
      const bool none = std::all_of(folders.begin(), folders.end(),
                                    [](const QString& folder) { return folder.isEmpty(); });
      return none && !StatesNoEntries(ini, groupfile::kGroupSection, groupfile::kCountKey);
    }
    case TStoredFile::Settings:
      break;
  }
  // Missing or damaged values are defaults: there are no entries to lose.
  return false;
}

void TMainForm::CheckStoredFile(TStoredFile which) {
  const QString path = StoredFilePath(which);
  const platform::IniFile ini(path);
  if (!ini.fileExists()) return;
  if (ini.unreadable()) {
    // The main list's own rule: a list file that cannot be read goes aside. Anything else, and
    // any place that holds no file (a folder, a pipe), stays as it is.
    if (which == TStoredFile::MainList && QFileInfo(path).isFile()) {
      KeepStoredFileAside(which);
      return;
    }
    FKeptInPlace.insert(path);
    Dialogs().ShowMessage(this,
                          QString::fromUtf8(TextsOf(which).notRead).arg(path, ReadFailure(path)),
                          {}, TMessageIcon::Warning);
    return;
  }
  if (HoldsUnreadEntries(which, ini)) KeepStoredFileAside(which);
}

void TMainForm::KeepStoredFileAside(TStoredFile which) {
  const QString file = StoredFilePath(which);
  const TStoredFileTexts texts = TextsOf(which);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString aside = file + QStringLiteral(".unreadable-") + stamp;
  int error = platform::moveWithoutReplacing(file, aside);
  for (int n = 2; error == EEXIST && n < 100; ++n) {
    aside = file + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    error = platform::moveWithoutReplacing(file, aside);
  }
  if (error == 0) {
    Dialogs().ShowMessage(this, QString::fromUtf8(texts.keptAs).arg(aside), {},
                          TMessageIcon::Warning);
    return;
  }
  // It stays where it is, and nothing may replace or delete it this run.
  FKeptInPlace.insert(file);
  Dialogs().ShowMessage(this, QString::fromUtf8(texts.notKeptAside).arg(file, SystemError(error)),
                        {}, TMessageIcon::Warning);
}
