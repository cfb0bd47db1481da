#pragma once
// The files a tag reader must refuse with the file error, and the named pipe it must refuse
// without waiting for a writer: shared by the readers of the tag page.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "model/id3v1tag.h"

// `read` reads the tag of the file at its argument; `dir` is an empty folder of the test's.
template <class Read>
void ExpectUnreadableTracksRaiseTheirError(const QString& dir, Read read) {
  ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("folder.mp3")));
  const QString pipe = dir + QStringLiteral("/pipe.mp3");
  const QByteArray native = QFile::encodeName(pipe);
  ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
  const struct {
    const char* name;
    QString path;
    const char* reason;
  } cases[] = {
      {"missing", dir + QStringLiteral("/gone.mp3"), "No such file or directory"},
      {"a folder", dir + QStringLiteral("/folder.mp3"), "Is a directory"},
      {"a device", QStringLiteral("/dev/zero"), "Invalid argument"},
      {"in a missing folder", dir + QStringLiteral("/none/x.mp3"), "No such file or directory"},
      // Nobody writes into it: opening it to read would wait for a writer forever.
      {"a named pipe", pipe, "Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = std::async(std::launch::async, [&] {
      try {
        read(c.path);
        return QStringLiteral("no error");
      } catch (const id3v1::TTagFileError& error) {
        return QString::fromUtf8(error.what());
      }
    });
    if (message.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Set the reader free so that the test ends, as a failure.
      const int writer = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the read waited";
    }
    EXPECT_EQ(message.get(),
              QStringLiteral("Cannot open file \"%1\". %2").arg(c.path, QLatin1String(c.reason)));
  }
}
