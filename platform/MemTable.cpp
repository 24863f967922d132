/*
 * Keeps records in a vector with one cursor and tells subscribers of each change after it is made,
 * so a listener reads the new state. A record is built in FBuffer between Append and Post and
 * joins the table only in Post. SetField and Decode must agree on how each field is encoded.
 */
#include "platform/MemTable.h"

#include "platform/AnsiCodePage.h"
#include "platform/Exceptions.h"

TMemTable::TMemTable(QString pName, std::vector<TFieldDef> pFields)
    : FName(std::move(pName)), FFields(std::move(pFields)) {}

void TMemTable::CheckActive() const {
  if (!FActive)
    throw TException(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(FName));
}

int TMemTable::FieldIndex(const QString& pField) const {
  // Field names match without regard to letter case, and the first match wins.
  for (size_t i = 0; i < FFields.size(); ++i)
    if (QString::compare(FFields[i].Name, pField, Qt::CaseInsensitive) == 0)
      return int(i);
  throw TException(QStringLiteral("%1: Field '%2' not found").arg(FName, pField));
}

void TMemTable::Notify(TChange pChange, int pRow) {
  // a listener may unsubscribe while being told
  const auto wListeners = FListeners;
  // Runs over the copy in order of subscription; a listener removed during the round is still told
  // this once.
  for (const auto& [wId, wListener] : wListeners)
    wListener(pChange, pRow);
}

void TMemTable::Open() {
  // Opening an open table keeps its records and tells nobody.
  if (FActive)
    return;
  FActive = true;
  FRecords.clear();
  FCurrent = 0;
  FEof = true;
  Notify(TChange::Reset, -1);
}

void TMemTable::Close() {
  FActive = false;
  FAppending = false;
  FRecords.clear();
  FCurrent = 0;
  FEof = true;
  Notify(TChange::Reset, -1);
}

void TMemTable::Append() {
  CheckActive();
  FAppending = true;
  // Every field starts empty, and a record not yet posted is dropped.
  FBuffer = TRecord{0, std::vector<QByteArray>(FFields.size())};
}

void TMemTable::SetField(const QString& pField, const QString& pValue) {
  CheckActive();
  if (!FAppending)
    throw TException(QStringLiteral("%1: Dataset not in edit or insert mode").arg(FName));
  const int wIndex = FieldIndex(pField);
  const int wSize = FFields[size_t(wIndex)].Size;
  // The cut comes after encoding, so Size limits the encoded bytes.
  FBuffer.Values[size_t(wIndex)] =
      wSize == TFieldDef::Whole ? pValue.toUtf8() : TAnsiCodePage::Encode(pValue).left(wSize);
}

QString TMemTable::Decode(int pField, const QByteArray& pValue) const {
  return FFields[size_t(pField)].Size == TFieldDef::Whole ? QString::fromUtf8(pValue) : TAnsiCodePage::Decode(pValue);
}

void TMemTable::Post() {
  CheckActive();
  if (!FAppending)
    return;
  FAppending = false;
  // The counter is not reset by Open or Close, so a RecId is not used again after the table is
  // emptied.
  FBuffer.RecId = ++FLastRecId;
  FRecords.push_back(std::move(FBuffer));
  FCurrent = int(FRecords.size()) - 1;
  FEof = false;
  Notify(TChange::Inserted, FCurrent);
  Notify(TChange::CurrentMoved, FCurrent);
}

void TMemTable::Delete() {
  CheckActive();
  if (FRecords.empty())
    throw TException(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(FName));
  const int wRemoved = FCurrent;
  FRecords.erase(FRecords.begin() + wRemoved);
  // With three rows, removing row 1 leaves the cursor at 1, now the following record. Removing row
  // 2 moves it back to 1 and sets the end flag, so a loop that deletes until Eof() stops. With no
  // rows left, CurrentRow() gives -1.
  if (FCurrent >= int(FRecords.size())) {
    FCurrent = std::max(0, int(FRecords.size()) - 1);
    FEof = true;
  }
  Notify(TChange::Removed, wRemoved);
  Notify(TChange::CurrentMoved, CurrentRow());
}

void TMemTable::First() {
  CheckActive();
  FCurrent = 0;
  FEof = FRecords.empty();
  Notify(TChange::CurrentMoved, CurrentRow());
}

void TMemTable::Next() {
  CheckActive();
  if (FCurrent + 1 < int(FRecords.size())) {
    ++FCurrent;
    Notify(TChange::CurrentMoved, FCurrent);
  } else {
    // The cursor stays on the last record and no change is told; only the flag ends a loop.
    FEof = true;
  }
}

void TMemTable::SetCurrentRow(int pRow) {
  // Ignoring the row that is already current keeps a listener that answers CurrentMoved by setting
  // that row from looping.
  if (!FActive || pRow < 0 || pRow >= int(FRecords.size()) || pRow == FCurrent)
    return;
  FCurrent = pRow;
  FEof = false;
  Notify(TChange::CurrentMoved, FCurrent);
}

QString TMemTable::Field(const QString& pField) const {
  // Looked up first, so an unknown name raises even when there is no record.
  const int wIndex = FieldIndex(pField);
  if (!HasCurrentRecord())
    return QString();
  return Decode(wIndex, FRecords[size_t(FCurrent)].Values[size_t(wIndex)]);
}

QString TMemTable::FieldAt(int pRow, int pField) const {
  // Neither index is checked: pRow must be below RecordCount() and pField below the number of
  // fields.
  return Decode(pField, FRecords[size_t(pRow)].Values[size_t(pField)]);
}

int TMemTable::Subscribe(TListener pListener) {
  const int wId = FNextListenerId++;
  FListeners.emplace(wId, std::move(pListener));
  return wId;
}

void TMemTable::Unsubscribe(int pId) {
  FListeners.erase(pId);
}
