#include "data/CardJournal.h"

#include "platform/Database.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// Each step takes the schema from its version to the next; the first one
// makes the journal from an empty file.
const char* const cMigrations[] = {
    // 0 -> 1
    "CREATE TABLE cards ("
    " attachment_id TEXT PRIMARY KEY NOT NULL,"
    " state TEXT NOT NULL CHECK (state IN ('waiting','submitting','submitted','printed','reported')),"
    " printer TEXT NOT NULL DEFAULT '',"
    " job_id INTEGER NOT NULL DEFAULT 0,"
    " mark TEXT NOT NULL DEFAULT '',"
    " first_seen_at TEXT NOT NULL,"
    " submitted_at TEXT,"
    " printed_at TEXT,"
    " reported_at TEXT,"
    " changed_at TEXT NOT NULL,"
    " last_error TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX cards_state ON cards (state, changed_at);",
};
static_assert(std::size(cMigrations) == TCardJournal::SchemaVersion);

QString Now() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

TCardState StateOf(const QString& pName) {
  if (pName == u"submitting")
    return TCardState::Submitting;
  if (pName == u"submitted")
    return TCardState::Submitted;
  if (pName == u"printed")
    return TCardState::Printed;
  if (pName == u"reported")
    return TCardState::Reported;
  return TCardState::Waiting;
}

const char* const cColumns = "attachment_id, state, printer, job_id, mark, last_error, changed_at";

TCardEntry EntryOf(const TStatement& pRow) {
  TCardEntry wEntry;
  wEntry.AttachId = pRow.Text(0);
  wEntry.State = StateOf(pRow.Text(1));
  wEntry.Printer = pRow.Text(2);
  wEntry.JobId = static_cast<int>(pRow.Int(3));
  wEntry.Mark = pRow.Text(4);
  wEntry.LastError = pRow.Text(5);
  wEntry.ChangedAt = QDateTime::fromString(pRow.Text(6), Qt::ISODateWithMs);
  return wEntry;
}

QString Reason(const std::exception& pError) {
  // The database layer names the file already; the line names it once.
  QString wText = ExceptionMessage(pError);
  const qsizetype wColon = wText.indexOf(QStringLiteral(": "));
  return wColon >= 0 ? wText.mid(wColon + 2) : wText;
}

}  // namespace

QString TCardJournal::StateName(TCardState pState) {
  switch (pState) {
    case TCardState::Waiting: return QStringLiteral("waiting");
    case TCardState::Submitting: return QStringLiteral("submitting");
    case TCardState::Submitted: return QStringLiteral("submitted");
    case TCardState::Printed: return QStringLiteral("printed");
    case TCardState::Reported: return QStringLiteral("reported");
  }
  return QStringLiteral("waiting");
}

TCardJournal::TCardJournal(const QString& pFileName, int pFileMode) : FFileName(pFileName) {
  const QString cCannotOpen = QStringLiteral(
      "A kártyanapló (%1) nem nyitható meg: %2. A figyelés nem indul; ellenőrizze a fájlt és a mappa "
      "jogosultságait, majd indítsa újra a figyelést.");
  // A new journal gets its mode before SQLite writes a byte (its -wal and
  // -shm files take the same mode).
  const QByteArray wName = pFileName.toLocal8Bit();
  const int wFd = ::open(wName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, pFileMode);
  if (wFd >= 0) {
    // Exactly this mode, whatever the umask.
    [[maybe_unused]] const int wChanged = ::fchmod(wFd, mode_t(pFileMode));
    ::close(wFd);
  } else if (errno != EEXIST)
    throw EJournalError(cCannotOpen.arg(pFileName, QString::fromLocal8Bit(std::strerror(errno))));

  try {
    FDb = std::make_unique<TDatabase>(pFileName, false);
    // Anything but an empty file or our own journal is left alone.
    const qint64 wAppId = FDb->QueryInt("PRAGMA application_id").value_or(0);
    const qint64 wTables = FDb->QueryInt("SELECT count(*) FROM sqlite_schema").value_or(0);
    if (wAppId != ApplicationId && (wAppId != 0 || wTables != 0))
      throw EJournalError(
          QStringLiteral(
              "A(z) %1 fájl nem a Zentavo kártyanaplója. A figyelés nem indul; nevezze át vagy tegye máshová a "
              "fájlt (a program új naplót kezd), majd indítsa újra a figyelést.")
              .arg(pFileName));
    const qint64 wVersion = FDb->QueryInt("PRAGMA user_version").value_or(0);
    if (wVersion > SchemaVersion)
      throw EJournalError(
          QStringLiteral("A kártyanaplót (%1) a Zentavo egy újabb változata írta (%2. séma). A figyelés nem indul; "
                         "használja az újabb programot.")
              .arg(pFileName)
              .arg(wVersion));

    FDb->Exec("PRAGMA journal_mode=WAL");
    FDb->Exec("PRAGMA synchronous=FULL");
    if (wVersion < SchemaVersion) {
      TTransaction wTransaction(*FDb);
      for (qint64 v = wVersion; v < SchemaVersion; ++v)
        FDb->Exec(cMigrations[v]);
      FDb->Exec(QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=%2")
                    .arg(ApplicationId)
                    .arg(SchemaVersion)
                    .toUtf8()
                    .constData());
      wTransaction.Commit();
    }
  } catch (const EJournalError&) {
    throw;
  } catch (const EDatabaseError& wError) {
    if (wError.Code() == SQLITE_NOTADB)
      throw EJournalError(
          QStringLiteral(
              "A(z) %1 fájl nem a Zentavo kártyanaplója. A figyelés nem indul; nevezze át vagy tegye máshová a "
              "fájlt (a program új naplót kezd), majd indítsa újra a figyelést.")
              .arg(pFileName));
    throw EJournalError(cCannotOpen.arg(pFileName, Reason(wError)));
  }
}

TCardJournal::~TCardJournal() = default;

std::optional<TCardEntry> TCardJournal::Find(const QString& pAttachId) {
  TStatement wQuery(*FDb, QStringLiteral("SELECT %1 FROM cards WHERE attachment_id = ?1")
                              .arg(QLatin1String(cColumns))
                              .toUtf8()
                              .constData());
  wQuery.Bind(1, pAttachId);
  if (!wQuery.Step())
    return std::nullopt;
  return EntryOf(wQuery);
}

std::vector<TCardEntry> TCardJournal::InStates(std::initializer_list<TCardState> pStates) {
  std::vector<TCardEntry> wEntries;
  TStatement wQuery(*FDb, QStringLiteral("SELECT %1 FROM cards WHERE state = ?1 ORDER BY changed_at")
                              .arg(QLatin1String(cColumns))
                              .toUtf8()
                              .constData());
  for (TCardState wState : pStates) {
    wQuery.Reset();
    wQuery.Bind(1, StateName(wState));
    while (wQuery.Step())
      wEntries.push_back(EntryOf(wQuery));
  }
  return wEntries;
}

void TCardJournal::BeginSubmit(const QString& pAttachId, const QString& pPrinter, const QString& pMark) {
  const QString wNow = Now();
  TTransaction wTransaction(*FDb);
  TStatement wUpsert(*FDb,
                     "INSERT INTO cards (attachment_id, state, printer, job_id, mark, first_seen_at, changed_at)"
                     " VALUES (?1, 'submitting', ?2, 0, ?3, ?4, ?4)"
                     " ON CONFLICT (attachment_id) DO UPDATE SET state = 'submitting', printer = ?2, job_id = 0,"
                     " mark = ?3, submitted_at = NULL, printed_at = NULL, reported_at = NULL, changed_at = ?4");
  wUpsert.Bind(1, pAttachId).Bind(2, pPrinter).Bind(3, pMark).Bind(4, wNow).Run();
  wTransaction.Commit();
}

void TCardJournal::SetJob(const QString& pAttachId, int pJobId) {
  TTransaction wTransaction(*FDb);
  TStatement wUpdate(*FDb, "UPDATE cards SET job_id = ?2, changed_at = ?3 WHERE attachment_id = ?1");
  wUpdate.Bind(1, pAttachId).Bind(2, qint64(pJobId)).Bind(3, Now()).Run();
  wTransaction.Commit();
}

void TCardJournal::SetState(const QString& pAttachId, TCardState pState, const QString& pError) {
  const char* wSql = nullptr;
  switch (pState) {
    case TCardState::Waiting:
      wSql =
          "UPDATE cards SET state = 'waiting', job_id = 0, changed_at = ?2, last_error = ?3 WHERE attachment_id = ?1";
      break;
    case TCardState::Submitting:
      wSql = "UPDATE cards SET state = 'submitting', changed_at = ?2, last_error = ?3 WHERE attachment_id = ?1";
      break;
    case TCardState::Submitted:
      wSql =
          "UPDATE cards SET state = 'submitted', submitted_at = ?2, changed_at = ?2, last_error = ?3"
          " WHERE attachment_id = ?1";
      break;
    case TCardState::Printed:
      wSql =
          "UPDATE cards SET state = 'printed', printed_at = ?2, changed_at = ?2, last_error = ?3"
          " WHERE attachment_id = ?1";
      break;
    case TCardState::Reported:
      wSql =
          "UPDATE cards SET state = 'reported', reported_at = ?2, changed_at = ?2, last_error = ?3"
          " WHERE attachment_id = ?1";
      break;
  }
  TTransaction wTransaction(*FDb);
  TStatement wUpdate(*FDb, wSql);
  wUpdate.Bind(1, pAttachId).Bind(2, Now()).Bind(3, pError).Run();
  wTransaction.Commit();
}

int TCardJournal::Prune(const QDateTime& pBefore) {
  TTransaction wTransaction(*FDb);
  TStatement wDelete(*FDb, "DELETE FROM cards WHERE state IN ('reported', 'waiting') AND changed_at < ?1");
  wDelete.Bind(1, pBefore.toUTC().toString(Qt::ISODateWithMs)).Run();
  const int wRemoved = static_cast<int>(FDb->Changes());
  wTransaction.Commit();
  return wRemoved;
}
