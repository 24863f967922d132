#include "platform/Database.h"

#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

namespace {

QString SqliteText(sqlite3* pHandle, int pCode) {
  // The connection's message says more than the code's generic text, when
  // it belongs to this failure.
  if (pHandle && sqlite3_errcode(pHandle) == pCode)
    return QString::fromUtf8(sqlite3_errmsg(pHandle));
  return QString::fromUtf8(sqlite3_errstr(pCode));
}

}  // namespace

// --- TDatabase ---

void TDatabase::TClose::operator()(sqlite3* pHandle) const noexcept {
  // Statements are finalised by their owners first; v2 copes with any left.
  sqlite3_close_v2(pHandle);
}

TDatabase::TDatabase(const QString& pFileName, bool pCreate) : FFileName(pFileName) {
  sqlite3* wHandle = nullptr;
  const int wFlags =
      SQLITE_OPEN_READWRITE | (pCreate ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int wCode = sqlite3_open_v2(pFileName.toUtf8().constData(), &wHandle, wFlags, nullptr);
  FHandle.reset(wHandle);
  if (wCode != SQLITE_OK)
    Raise(wCode);
  // One program at a time uses the file (the folder lock); a short wait
  // covers a checkpoint of an earlier run still finishing.
  sqlite3_busy_timeout(wHandle, 2000);
}

TDatabase::TDatabase(const QString& pFileName, TReadOnly) : FFileName(pFileName) {
  // A WAL database's file alone is whole only while no connection is open,
  // and then there is no -wal file; SQLite would make one (and a -shm)
  // even for a reader, so such a file is read as it stands. With a -wal
  // there, the writer's WAL is read through the -shm as usual.
  QByteArray wUri = QUrl::fromLocalFile(pFileName).toEncoded() + "?mode=ro";
  if (!QFileInfo::exists(pFileName + QStringLiteral("-wal")))
    wUri += "&immutable=1";
  sqlite3* wHandle = nullptr;
  const int wCode =
      sqlite3_open_v2(wUri.constData(), &wHandle,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  FHandle.reset(wHandle);
  if (wCode != SQLITE_OK)
    Raise(wCode);
  // The last connection to close would otherwise fold the WAL into the file.
  sqlite3_db_config(wHandle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(wHandle, 2000);
}

TDatabase::~TDatabase() = default;

void TDatabase::Raise(int pCode) const {
  const int wPrimary = pCode & 0xff;
  throw EDatabaseError(QStringLiteral("%1: %2").arg(FFileName, SqliteText(FHandle.get(), pCode)), wPrimary);
}

void TDatabase::Exec(const char* pSql) {
  char* wError = nullptr;
  const int wCode = sqlite3_exec(FHandle.get(), pSql, nullptr, nullptr, &wError);
  if (wCode != SQLITE_OK) {
    const QString wText = wError ? QString::fromUtf8(wError) : SqliteText(FHandle.get(), wCode);
    sqlite3_free(wError);
    throw EDatabaseError(QStringLiteral("%1: %2").arg(FFileName, wText), wCode & 0xff);
  }
}

std::optional<qint64> TDatabase::QueryInt(const char* pSql) {
  TStatement wQuery(*this, pSql);
  if (!wQuery.Step() || wQuery.IsNull(0))
    return std::nullopt;
  return wQuery.Int(0);
}

qint64 TDatabase::Changes() const {
  return sqlite3_changes64(FHandle.get());
}

// --- TStatement ---

TStatement::TStatement(TDatabase& pDatabase, const char* pSql) : FDatabase(pDatabase) {
  const int wCode = sqlite3_prepare_v2(pDatabase.Handle(), pSql, -1, &FStatement, nullptr);
  if (wCode != SQLITE_OK)
    pDatabase.Raise(wCode);
}

TStatement::~TStatement() {
  sqlite3_finalize(FStatement);
}

void TStatement::Raise(int pCode) const {
  FDatabase.Raise(pCode);
}

TStatement& TStatement::Bind(int pIndex, const QString& pText) {
  const QByteArray wUtf8 = pText.toUtf8();
  const int wCode = sqlite3_bind_text(FStatement, pIndex, wUtf8.constData(), int(wUtf8.size()), SQLITE_TRANSIENT);
  if (wCode != SQLITE_OK)
    Raise(wCode);
  return *this;
}

TStatement& TStatement::Bind(int pIndex, qint64 pValue) {
  const int wCode = sqlite3_bind_int64(FStatement, pIndex, pValue);
  if (wCode != SQLITE_OK)
    Raise(wCode);
  return *this;
}

TStatement& TStatement::BindNull(int pIndex) {
  const int wCode = sqlite3_bind_null(FStatement, pIndex);
  if (wCode != SQLITE_OK)
    Raise(wCode);
  return *this;
}

bool TStatement::Step() {
  const int wCode = sqlite3_step(FStatement);
  if (wCode == SQLITE_ROW)
    return true;
  if (wCode == SQLITE_DONE)
    return false;
  Raise(wCode);
}

void TStatement::Run() {
  while (Step()) {
  }
}

void TStatement::Reset() {
  sqlite3_reset(FStatement);
  sqlite3_clear_bindings(FStatement);
}

QString TStatement::Text(int pColumn) const {
  const auto* wText = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, pColumn));
  return wText ? QString::fromUtf8(wText, sqlite3_column_bytes(FStatement, pColumn)) : QString();
}

qint64 TStatement::Int(int pColumn) const {
  return sqlite3_column_int64(FStatement, pColumn);
}

bool TStatement::IsNull(int pColumn) const {
  return sqlite3_column_type(FStatement, pColumn) == SQLITE_NULL;
}

// --- TTransaction ---

TTransaction::TTransaction(TDatabase& pDatabase) : FDatabase(pDatabase) {
  FDatabase.Exec("BEGIN IMMEDIATE");
}

TTransaction::~TTransaction() {
  if (!FDone)
    sqlite3_exec(FDatabase.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TTransaction::Commit() {
  FDatabase.Exec("COMMIT");
  FDone = true;
}
