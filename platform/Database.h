#pragma once

#include "platform/Exceptions.h"

#include <QString>

#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// A failed database call. Message() names the file and SQLite's reason;
// Code() is SQLite's primary result code (SQLITE_NOTADB, SQLITE_FULL, ...).
class EDatabaseError : public TException {
public:
  EDatabaseError(QString pMessage, int pCode) : TException(std::move(pMessage)), FCode(pCode) {}
  int Code() const noexcept { return FCode; }

private:
  int FCode;
};

class TDatabase;

// One prepared statement, finalised with the object. Parameters and
// columns are numbered from 1 and 0, as SQLite numbers them.
class TStatement {
public:
  TStatement(TDatabase& pDatabase, const char* pSql);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& Bind(int pIndex, const QString& pText);
  TStatement& Bind(int pIndex, qint64 pValue);
  TStatement& BindNull(int pIndex);
  // True while a row is there to read; false once the statement is done.
  bool Step();
  // Step() once and expect no row (INSERT, UPDATE, DELETE).
  void Run();
  // Ready for new bindings and a fresh run.
  void Reset();

  QString Text(int pColumn) const;
  qint64 Int(int pColumn) const;
  bool IsNull(int pColumn) const;

private:
  [[noreturn]] void Raise(int pCode) const;
  TDatabase& FDatabase;
  sqlite3_stmt* FStatement = nullptr;
};

// An SQLite database file, open for the object's life. Every change goes
// through a transaction (TTransaction) so that a crash leaves either the
// state before it or the state after it.
class TDatabase {
public:
  // Opens (and with pCreate creates) the file.
  // Raises EDatabaseError when it cannot be opened.
  TDatabase(const QString& pFileName, bool pCreate);
  // Opens the file read-only, for a reader beside the program that writes
  // it: a writer's WAL is read, nothing is written, and closing makes no
  // checkpoint. Raises EDatabaseError when it cannot be opened.
  struct TReadOnly {};
  TDatabase(const QString& pFileName, TReadOnly);
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  const QString& FileName() const { return FFileName; }
  // Runs one or more statements that return nothing of interest.
  void Exec(const char* pSql);
  // The first column of the first row of a query, empty when no row.
  std::optional<qint64> QueryInt(const char* pSql);
  qint64 Changes() const;

  sqlite3* Handle() const { return FHandle.get(); }
  // "<file>: <SQLite's message>", for errors raised on this database.
  [[noreturn]] void Raise(int pCode) const;

private:
  struct TClose {
    void operator()(sqlite3* pHandle) const noexcept;
  };
  QString FFileName;
  std::unique_ptr<sqlite3, TClose> FHandle;
};

// BEGIN IMMEDIATE for its life; Commit() makes it stick, leaving without it
// rolls back.
class TTransaction {
public:
  explicit TTransaction(TDatabase& pDatabase);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();

private:
  TDatabase& FDatabase;
  bool FDone = false;
};
