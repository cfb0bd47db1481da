// A station opened by its address. The row keeps the address itself as its path, so the list
// file stores it as it stores an entry file's path and the player opens it without a file.
#include <QAction>

#include "platform/pathcodec.h"
#include "playback/stationaddress.h"
#include "playback/streamentry.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"
#include "ui/milestones.h"
#include "ui/tracklistmodel.h"

void TMainForm::AOpenAddressExecute() {
  const std::optional<QString> answer =
      Dialogs().InputText(this, Command(QStringLiteral("AOpenAddress"))->text(),
                          QStringLiteral("Station address (http:// or https://):"), QString());
  if (!answer) return;
  // Pasted addresses often carry a blank or a line end at either end.
  const QString address = answer->trimmed();
  if (address.isEmpty()) return;
  if (!IsOpenableStationAddress(address)) {
    Dialogs().ShowMessage(this,
                          QStringLiteral("This is not a station address.\r\nOnly http:// and "
                                         "https:// addresses with a host name can be opened."),
                          {}, TMessageIcon::Warning);
    return;
  }
  milestones::Mark("open-address");
  OpenAndPlay(address);
}

void TMainForm::OpenAndPlay(const QString& pathOrAddress) {
  // One row per entry: opened again, the row it has plays.
  int row = -1;
  for (int i = 0; i < FTrackList->rowCount() && row < 0; ++i)
    if (FTrackList->Record(i)->Mp3Path() == pathOrAddress) row = i;
  if (row < 0) {
    const bool station = IsStationAddress(pathOrAddress);
    const QString name =
        station ? pathOrAddress
                : platform::displayName(pathOrAddress.mid(pathOrAddress.lastIndexOf(u'/') + 1));
    FNewID = Mp3Session->GetNextID(MainPlayListFile());
    CurrMp3 = std::make_shared<TMp3Player>(FNewID, pathOrAddress, name,
                                           station ? QString() : GetFileSizeKB(pathOrAddress),
                                           QString(), 0, 0);
    AddScannedRecord(CurrMp3);
    row = FTrackList->rowCount() - 1;
    if (!station) StartTimeThread();
  }
  SelectOnlyRow(row);
  CurrMp3 = FTrackList->Record(row);
  PlayCurrent();
}
