#pragma once
// What the tag page shows of one track: its tag fields and its cover, read and decoded together
// off the window's thread.
#include <QImage>
#include <QSize>
#include <QString>

#include <exception>

#include "model/filetags.h"

struct TTagView {
  TFileTags Tags;  // Source None: the file has no tag
  // The front cover, embedded or beside the file, scaled to fit; null when there is none or it
  // is damaged or too large to decode.
  QImage Cover;
  // Set when the file could not be read; nothing else is then.
  std::exception_ptr Error;
};

// Any thread. Reads the tags of the file at `path` and decodes its cover to fit `fit`; the
// embedded picture's bytes are not kept (the image is).
TTagView ReadTagView(const QString& path, QSize fit);
