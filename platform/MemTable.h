#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <vector>

struct TFieldDef {
  // The size of an identifier's field: its text is kept as it is given,
  // neither cut nor passed through the code page.
  static constexpr int Whole = 0;

  QString Name;
  int Size;              // in characters; longer values are cut
  QString DisplayLabel;  // empty: the field name is shown
};

// An in-memory table with a cursor, in the manner of a memory dataset:
// records in append order, text fields of fixed size held in the ANSI code
// page (or Whole, held as given), a hidden automatic RecId, open/close, append-set-post, delete,
// first/next with an end flag.
class TMemTable {
public:
  enum class TChange { Reset, Inserted, Removed, CurrentMoved };
  using TListener = std::function<void(TChange pChange, int pRow)>;

  TMemTable(QString pName, std::vector<TFieldDef> pFields);

  const QString& Name() const { return FName; }
  const std::vector<TFieldDef>& Fields() const { return FFields; }

  void Open();   // an empty table
  void Close();  // discards every record
  bool Active() const { return FActive; }

  // Starts a new record; SetField fills it; Post adds it at the end and
  // makes it current.
  void Append();
  void SetField(const QString& pField, const QString& pValue);
  void Post();

  // Removes the current record; the following one becomes current, or the
  // new last one when the last was removed.
  void Delete();

  void First();
  void Next();
  bool Eof() const { return FEof; }

  int RecordCount() const { return int(FRecords.size()); }
  bool HasCurrentRecord() const { return FActive && !FRecords.empty(); }
  // Field of the current record (empty when there is none).
  QString Field(const QString& pField) const;

  // Row access for grids.
  int CurrentRow() const { return HasCurrentRecord() ? FCurrent : -1; }
  void SetCurrentRow(int pRow);
  QString FieldAt(int pRow, int pField) const;
  int RecIdAt(int pRow) const { return FRecords[size_t(pRow)].RecId; }

  int Subscribe(TListener pListener);
  void Unsubscribe(int pId);

private:
  struct TRecord {
    int RecId = 0;
    std::vector<QByteArray> Values;  // in the ANSI code page; Whole fields in UTF-8
  };

  int FieldIndex(const QString& pField) const;
  QString Decode(int pField, const QByteArray& pValue) const;
  void CheckActive() const;
  void Notify(TChange pChange, int pRow);

  QString FName;
  std::vector<TFieldDef> FFields;
  std::vector<TRecord> FRecords;
  bool FActive = false;
  bool FAppending = false;
  TRecord FBuffer;
  int FCurrent = 0;
  bool FEof = true;
  int FLastRecId = 0;
  std::map<int, TListener> FListeners;
  int FNextListenerId = 1;
};
