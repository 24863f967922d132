/*
 * Keeps one row per card in a SQLite file and follows the card from its first listing through the
 * print job to its report or closing. Opening the journal checks whose file it is and brings the
 * schema up to date before any card is read or written. BeginSubmit starts an attempt, SetJob ties
 * the job's number to it, ApplyJobEvents and NoteJob record what is heard of the job, and SetState
 * moves the card on. Readers turn rows into TCardEntry through one shared column list. Times are
 * stored as UTC text that sorts in time order, and the queries by day and by change depend on
 * that. Writers each work in a transaction of their own.
 */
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
    // 1 -> 2: uncertain and closed cards, what the scheduler said of a
    // job, the operator's decision, when the service last listed a card;
    // the program's own small values.
    "CREATE TABLE cards2 ("
    " attachment_id TEXT PRIMARY KEY NOT NULL,"
    " state TEXT NOT NULL CHECK (state IN"
    "  ('waiting','submitting','submitted','printed','reported','uncertain','closed')),"
    " printer TEXT NOT NULL DEFAULT '',"
    " job_id INTEGER NOT NULL DEFAULT 0,"
    " mark TEXT NOT NULL DEFAULT '',"
    " job_name TEXT NOT NULL DEFAULT '',"
    " job_state INTEGER NOT NULL DEFAULT 0,"
    " job_reasons TEXT NOT NULL DEFAULT '',"
    " job_started INTEGER NOT NULL DEFAULT 0,"
    " events_heard INTEGER NOT NULL DEFAULT 0,"
    " events_void INTEGER NOT NULL DEFAULT 0,"
    " decision TEXT NOT NULL DEFAULT '' CHECK (decision IN ('','printed','reprint')),"
    " overdue_logged INTEGER NOT NULL DEFAULT 0,"
    " first_seen_at TEXT NOT NULL,"
    " listed_at TEXT,"
    " sent_at TEXT,"
    " submitted_at TEXT,"
    " printed_at TEXT,"
    " reported_at TEXT,"
    " changed_at TEXT NOT NULL,"
    " last_error TEXT NOT NULL DEFAULT '');"
    "INSERT INTO cards2 (attachment_id, state, printer, job_id, mark, first_seen_at, listed_at, sent_at,"
    " submitted_at, printed_at, reported_at, changed_at, last_error)"
    " SELECT attachment_id, state, printer, job_id, mark, first_seen_at, changed_at, submitted_at,"
    " submitted_at, printed_at, reported_at, changed_at, last_error FROM cards;"
    "DROP TABLE cards;"
    "ALTER TABLE cards2 RENAME TO cards;"
    "CREATE INDEX cards_state ON cards (state, changed_at);"
    "CREATE INDEX cards_job ON cards (job_id);"
    "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);",
    // 2 -> 3: the card's holder and its first listing; the cards of a day
    // found by their last change. An old row's first listing is the
    // earliest the journal knew of it: its listed_at is the last listing,
    // which comes after its report.
    "ALTER TABLE cards ADD COLUMN user_name TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE cards ADD COLUMN first_listed_at TEXT;"
    "UPDATE cards SET first_listed_at = min(first_seen_at, coalesce(listed_at, first_seen_at));"
    "CREATE INDEX cards_changed ON cards (changed_at);",
};
// Entry v takes version v to v + 1, so the array's length is the newest version. A script added
// without raising SchemaVersion, or the reverse, does not compile.
static_assert(std::size(cMigrations) == TCardJournal::SchemaVersion);

// UTC with milliseconds has a fixed width, so comparing two stamps as text in SQL also compares
// them in time. Local time would break that order when the clocks change.
QString Now() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// The states StateOf can recognise. One left out here would still be written by its name but read
// back as Waiting.
constexpr TCardState cStates[] = {TCardState::Waiting, TCardState::Submitting, TCardState::Submitted,
                                  TCardState::Printed, TCardState::Reported,   TCardState::Uncertain,
                                  TCardState::Closed};

// Finds the state by comparing with StateName, so the names are spelled in one place for both
// directions. A name that matches none reads as Waiting.
TCardState StateOf(const QString& pName) {
  for (TCardState wState : cStates)
    if (TCardJournal::StateName(wState) == pName)
      return wState;
  return TCardState::Waiting;
}

TCardDecision DecisionOf(const QString& pName) {
  if (pName == u"printed")
    return TCardDecision::Printed;
  if (pName == u"reprint")
    return TCardDecision::Reprint;
  return TCardDecision::None;
}

// EntryOf reads these by position, 0 for attachment_id to 17 for user_name. A column added
// anywhere but at the end shifts the numbers there.
const char* const cColumns =
    "attachment_id, state, printer, job_id, mark, last_error, changed_at, job_name, job_state, job_reasons,"
    " job_started, decision, overdue_logged, sent_at, printed_at, listed_at, first_listed_at, user_name";

// NULL means the step has not happened yet and becomes an invalid QDateTime, which callers can
// test with isValid().
QDateTime TimeOf(const TStatement& pRow, int pColumn) {
  return pRow.IsNull(pColumn) ? QDateTime() : QDateTime::fromString(pRow.Text(pColumn), Qt::ISODateWithMs);
}

// Expects a row selected with cColumns, already stepped to. The numbers below are positions in
// that list.
TCardEntry EntryOf(const TStatement& pRow) {
  TCardEntry wEntry;
  wEntry.AttachId = pRow.Text(0);
  wEntry.State = StateOf(pRow.Text(1));
  wEntry.Printer = pRow.Text(2);
  wEntry.JobId = static_cast<int>(pRow.Int(3));
  wEntry.Mark = pRow.Text(4);
  wEntry.LastError = pRow.Text(5);
  wEntry.ChangedAt = TimeOf(pRow, 6);
  wEntry.JobName = pRow.Text(7);
  wEntry.JobState = static_cast<int>(pRow.Int(8));
  wEntry.JobReasons = pRow.Text(9);
  wEntry.JobStarted = pRow.Int(10) != 0;
  wEntry.Decision = DecisionOf(pRow.Text(11));
  wEntry.OverdueLogged = pRow.Int(12) != 0;
  wEntry.SentAt = TimeOf(pRow, 13);
  wEntry.PrintedAt = TimeOf(pRow, 14);
  wEntry.ListedAt = TimeOf(pRow, 15);
  wEntry.FirstListedAt = TimeOf(pRow, 16);
  wEntry.UserName = pRow.Text(17);
  return wEntry;
}

// Writes a time in the same form as Now(), so that a bound value compares correctly with the
// stored text.
QString Iso(const QDateTime& pTime) {
  return pTime.toUTC().toString(Qt::ISODateWithMs);
}

// Cuts the text after its first colon and space: "a.db: disk full" has the colon at 4 and gives
// "disk full" from 6. A text without one is returned whole.
QString Reason(const std::exception& pError) {
  // The database layer names the file already; the line names it once.
  QString wText = ExceptionMessage(pError);
  const qsizetype wColon = wText.indexOf(QStringLiteral(": "));
  return wColon >= 0 ? wText.mid(wColon + 2) : wText;
}

}  // namespace

// These names are stored in the file, and the SQL in this class and the table's CHECK spell them
// out again. A new or changed name needs a migration that rebuilds the table, as SQLite cannot
// alter a CHECK in place.
QString TCardJournal::StateName(TCardState pState) {
  switch (pState) {
    case TCardState::Waiting: return QStringLiteral("waiting");
    case TCardState::Submitting: return QStringLiteral("submitting");
    case TCardState::Submitted: return QStringLiteral("submitted");
    case TCardState::Printed: return QStringLiteral("printed");
    case TCardState::Reported: return QStringLiteral("reported");
    case TCardState::Uncertain: return QStringLiteral("uncertain");
    case TCardState::Closed: return QStringLiteral("closed");
  }
  return QStringLiteral("waiting");
}

// The words shown to people, not stored. Submitting and Submitted read the same, so the text
// cannot be turned back into a state.
QString TCardJournal::StateWords(TCardState pState) {
  switch (pState) {
    case TCardState::Waiting: return QStringLiteral("várakozik");
    case TCardState::Submitting:
    case TCardState::Submitted: return QStringLiteral("nyomtatás alatt");
    case TCardState::Printed: return QStringLiteral("kinyomtatva");
    case TCardState::Reported: return QStringLiteral("megjelölve");
    case TCardState::Uncertain: return QStringLiteral("döntésre vár");
    case TCardState::Closed: return QStringLiteral("lezárva");
  }
  return QString();
}

// Joins whatever is known and leaves out the rest: job 12 on printer P1 with state 9 and no error
// gives "12. feladat (P1), elkészült". A job state outside 3 to 9, such as the 0 of a fresh row,
// adds no word.
QString TCardJournal::JobWords(const TCardEntry& pEntry) {
  QStringList wParts;
  if (pEntry.JobId > 0)
    wParts << QStringLiteral("%1. feladat (%2)").arg(pEntry.JobId).arg(pEntry.Printer);
  switch (pEntry.JobState) {
    case 3: wParts << QStringLiteral("várakozott"); break;
    case 4: wParts << QStringLiteral("visszatartva"); break;
    case 5: wParts << QStringLiteral("nyomtatás közben"); break;
    case 6: wParts << QStringLiteral("megállt"); break;
    case 7: wParts << QStringLiteral("törölve"); break;
    case 8: wParts << QStringLiteral("megszakítva"); break;
    case 9: wParts << QStringLiteral("elkészült"); break;
    default: break;
  }
  if (!pEntry.LastError.isEmpty())
    wParts << pEntry.LastError;
  return wParts.join(QStringLiteral(", "));
}

// The order matters: the file gets its mode, then its owner and version are checked, and only then
// is anything written to it. Each failure leaves as EJournalError with a text for the operator.
TCardJournal::TCardJournal(const QString& pFileName, int pFileMode) : FFileName(pFileName) {
  const QString cCannotOpen = QStringLiteral(
      "A kártyanapló (%1) nem nyitható meg: %2. A figyelés nem indul; ellenőrizze a fájlt és a mappa "
      "jogosultságait, majd indítsa újra a figyelést.");
  // A new journal gets its mode before SQLite writes a byte (its -wal and
  // -shm files take the same mode).
  const QByteArray wName = pFileName.toLocal8Bit();
  // O_EXCL lets only the call that creates the file set its mode; an existing one gives EEXIST and
  // keeps the mode it has. The descriptor is closed before SQLite opens the file, because closing
  // any descriptor of a file drops the process's POSIX locks on it.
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
    // A new file reads as version 0 and so runs every migration. A higher version than ours is
    // refused, since the scripts only lead forward.
    const qint64 wVersion = FDb->QueryInt("PRAGMA user_version").value_or(0);
    if (wVersion > SchemaVersion)
      throw EJournalError(
          QStringLiteral("A kártyanaplót (%1) a Zentavo egy újabb változata írta (%2. séma). A figyelés nem indul; "
                         "használja az újabb programot.")
              .arg(pFileName)
              .arg(wVersion));

    // The journal mode cannot be switched to WAL inside a transaction, so this comes before the
    // migration.
    FDb->Exec("PRAGMA journal_mode=WAL");
    // In WAL mode FULL syncs the log at each commit, so a state once committed survives a power
    // cut; with NORMAL the latest commits could be lost. The setting belongs to the connection and
    // is made at each opening.
    FDb->Exec("PRAGMA synchronous=FULL");
    if (wVersion < SchemaVersion) {
      // The scripts and the version stamp are committed together, so tables and number always
      // agree. From version 1 the loop runs entries 1 and 2, and the stamp then says 3.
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
    // The texts thrown above are complete already and pass unchanged; only errors of the database
    // layer are given a wording below.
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

// Takes over a connection that is already open and checked; it neither creates, checks nor
// migrates anything.
TCardJournal::TCardJournal(const QString& pFileName, std::unique_ptr<TDatabase> pDb)
    : FFileName(pFileName), FDb(std::move(pDb)) {}

// A read-only connection cannot migrate, so the version must match exactly: an older journal is
// refused as well as a newer one, where the writing constructor would upgrade the older.
std::unique_ptr<TCardJournal> TCardJournal::OpenReadOnly(const QString& pFileName) {
  try {
    auto wDb = std::make_unique<TDatabase>(pFileName, TDatabase::TReadOnly{});
    if (wDb->QueryInt("PRAGMA application_id").value_or(0) != ApplicationId)
      throw EJournalError(QStringLiteral("A(z) %1 fájl nem a Zentavo kártyanaplója.").arg(pFileName));
    const qint64 wVersion = wDb->QueryInt("PRAGMA user_version").value_or(0);
    if (wVersion != SchemaVersion)
      throw EJournalError(QStringLiteral("A kártyanapló (%1) %2. sémájú, ez a program a(z) %3. sémát olvassa; a "
                                         "figyelés indítása frissíti.")
                              .arg(pFileName)
                              .arg(wVersion)
                              .arg(SchemaVersion));
    return std::unique_ptr<TCardJournal>(new TCardJournal(pFileName, std::move(wDb)));
  } catch (const EJournalError&) {
    throw;
  } catch (const EDatabaseError& wError) {
    if (wError.Code() == SQLITE_NOTADB)
      throw EJournalError(QStringLiteral("A(z) %1 fájl nem a Zentavo kártyanaplója.").arg(pFileName));
    throw EJournalError(QStringLiteral("A kártyanapló (%1) nem olvasható: %2.").arg(pFileName, Reason(wError)));
  }
}

// Defined here, where TDatabase is a complete type, as the unique_ptr that owns it needs to delete
// it.
TCardJournal::~TCardJournal() = default;

// The id is the primary key, so there is one row or none; a card the journal does not know gives
// nullopt.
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

// Runs one query per state, so the result is grouped in the order the caller names the states,
// oldest change first within each group. It is not sorted by time as a whole.
std::vector<TCardEntry> TCardJournal::InStates(std::initializer_list<TCardState> pStates) {
  std::vector<TCardEntry> wEntries;
  TStatement wQuery(*FDb, QStringLiteral("SELECT %1 FROM cards WHERE state = ?1 ORDER BY changed_at")
                              .arg(QLatin1String(cColumns))
                              .toUtf8()
                              .constData());
  for (TCardState wState : pStates) {
    // A statement that has been stepped must be reset before SQLite accepts new values for it; the
    // same holds for the other loops that reuse one.
    wQuery.Reset();
    wQuery.Bind(1, StateName(wState));
    while (wQuery.Step())
      wEntries.push_back(EntryOf(wQuery));
  }
  return wEntries;
}

// Every state but Reported and Closed, the two in which a card needs nothing more.
std::vector<TCardEntry> TCardJournal::OpenCards() {
  return InStates(
      {TCardState::Waiting, TCardState::Submitting, TCardState::Submitted, TCardState::Printed, TCardState::Uncertain});
}

// Starts an attempt, for a new card or again for a known one. Everything learned of the former job
// is wiped, so its number, events and decision cannot be taken for the new one's. The first
// listing, the holder's name and the last error of a known card stay.
void TCardJournal::BeginSubmit(const QString& pAttachId, const QString& pPrinter, const QString& pMark,
                               const QString& pJobName) {
  const QString wNow = Now();
  TTransaction wTransaction(*FDb);
  TStatement wUpsert(*FDb,
                     "INSERT INTO cards (attachment_id, state, printer, job_id, mark, job_name, first_seen_at,"
                     " listed_at, first_listed_at, sent_at, changed_at)"
                     " VALUES (?1, 'submitting', ?2, 0, ?3, ?5, ?4, ?4, ?4, ?4, ?4)"
                     " ON CONFLICT (attachment_id) DO UPDATE SET state = 'submitting', printer = ?2, job_id = 0,"
                     " mark = ?3, job_name = ?5, job_state = 0, job_reasons = '', job_started = 0,"
                     " events_heard = 0, events_void = 0, decision = '',"
                     " overdue_logged = 0, sent_at = ?4, submitted_at = NULL, printed_at = NULL, reported_at = NULL,"
                     " changed_at = ?4");
  // One time serves all the time columns, so sent_at and changed_at are equal. ApplyJobEvents
  // later compares sent_at with the start of gapless listening.
  wUpsert.Bind(1, pAttachId).Bind(2, pPrinter).Bind(3, pMark).Bind(4, wNow).Bind(5, pJobName).Run();
  wTransaction.Commit();
}

// Until this is called the row has job_id 0, and events, which look for a card by job number,
// cannot find it. The state stays as it is, and an unknown card changes nothing.
void TCardJournal::SetJob(const QString& pAttachId, int pJobId) {
  TTransaction wTransaction(*FDb);
  TStatement wUpdate(*FDb, "UPDATE cards SET job_id = ?2, changed_at = ?3 WHERE attachment_id = ?1");
  wUpdate.Bind(1, pAttachId).Bind(2, qint64(pJobId)).Bind(3, Now()).Run();
  wTransaction.Commit();
}

// Does not check which state the card comes from; that is up to the caller. The error text is
// replaced each time, so a call with an empty one clears the former error.
void TCardJournal::SetState(const QString& pAttachId, TCardState pState, const QString& pError) {
  const char* wSql = nullptr;
  switch (pState) {
    // Dropping the job number cuts the card off from its former job, whose later events then match
    // no row.
    case TCardState::Waiting:
      wSql =
          "UPDATE cards SET state = 'waiting', job_id = 0, decision = '', changed_at = ?2, last_error = ?3"
          " WHERE attachment_id = ?1";
      break;
    // An earlier decision is cleared, since it answered an earlier doubt. The job number stays, so
    // JobWords can still name the job.
    case TCardState::Uncertain:
      wSql =
          "UPDATE cards SET state = 'uncertain', decision = '', changed_at = ?2, last_error = ?3"
          " WHERE attachment_id = ?1";
      break;
    case TCardState::Closed:
      wSql = "UPDATE cards SET state = 'closed', changed_at = ?2, last_error = ?3 WHERE attachment_id = ?1";
      break;
    case TCardState::Submitting:
      wSql = "UPDATE cards SET state = 'submitting', changed_at = ?2, last_error = ?3 WHERE attachment_id = ?1";
      break;
    case TCardState::Submitted:
      wSql =
          "UPDATE cards SET state = 'submitted', submitted_at = ?2, changed_at = ?2, last_error = ?3"
          " WHERE attachment_id = ?1";
      break;
    // The overdue mark is lowered too, so one set before printing does not count for the time
    // after it.
    case TCardState::Printed:
      wSql =
          "UPDATE cards SET state = 'printed', printed_at = ?2, decision = '', overdue_logged = 0, changed_at = ?2,"
          " last_error = ?3 WHERE attachment_id = ?1";
      break;
    case TCardState::Reported:
      wSql =
          "UPDATE cards SET state = 'reported', reported_at = ?2, changed_at = ?2, last_error = ?3"
          " WHERE attachment_id = ?1";
      break;
  }
  // Each state above sets wSql; one added to the enumeration needs its own case, as the pointer
  // starts out null.
  TTransaction wTransaction(*FDb);
  TStatement wUpdate(*FDb, wSql);
  wUpdate.Bind(1, pAttachId).Bind(2, Now()).Bind(3, pError).Run();
  wTransaction.Commit();
}

// job_started only rises: max(1, 0) keeps 1 when a later note says the job is not running.
// changed_at is left alone, so a note does not move the card to another day or into ChangedSince.
void TCardJournal::NoteJob(const QString& pAttachId, const TJobNote& pNote) {
  TTransaction wTransaction(*FDb);
  TStatement wUpdate(*FDb,
                     "UPDATE cards SET job_state = ?2, job_reasons = ?3, job_started = max(job_started, ?4)"
                     " WHERE attachment_id = ?1");
  wUpdate.Bind(1, pAttachId).Bind(2, qint64(pNote.State)).Bind(3, pNote.Reasons).Bind(4, qint64(pNote.Started)).Run();
  wTransaction.Commit();
}

// The state is tested in the UPDATE itself, so a card that has left Uncertain meanwhile is not
// touched and the call returns false. SQLite counts matched rows, so repeating the same decision
// still returns true.
bool TCardJournal::Decide(const QString& pAttachId, TCardDecision pDecision) {
  TTransaction wTransaction(*FDb);
  TStatement wUpdate(*FDb, "UPDATE cards SET decision = ?2 WHERE attachment_id = ?1 AND state = 'uncertain'");
  wUpdate.Bind(1, pAttachId)
      .Bind(2, pDecision == TCardDecision::Printed   ? QStringLiteral("printed")
               : pDecision == TCardDecision::Reprint ? QStringLiteral("reprint")
                                                     : QString())
      .Run();
  // Holds the count of the latest changing statement on the connection, so it is read before
  // anything else is written.
  const bool wChanged = FDb->Changes() > 0;
  wTransaction.Commit();
  return wChanged;
}

// The mark stays until BeginSubmit or the move to Printed lowers it.
void TCardJournal::SetOverdueLogged(const QString& pAttachId) {
  TTransaction wTransaction(*FDb);
  TStatement wUpdate(*FDb, "UPDATE cards SET overdue_logged = 1 WHERE attachment_id = ?1");
  wUpdate.Bind(1, pAttachId).Run();
  wTransaction.Commit();
}

// Only updates: ids without a row are passed over, and NoteListed is what adds them. The fresh
// listed_at keeps a card from Prune for as long as it is still listed.
void TCardJournal::MarkListed(const QStringList& pAttachIds) {
  if (pAttachIds.isEmpty())
    return;
  const QString wNow = Now();
  TTransaction wTransaction(*FDb);
  TStatement wUpdate(*FDb, "UPDATE cards SET listed_at = ?2 WHERE attachment_id = ?1");
  for (const QString& wId : pAttachIds) {
    wUpdate.Reset();
    wUpdate.Bind(1, wId).Bind(2, wNow).Run();
  }
  wTransaction.Commit();
}

// Adds unknown cards as waiting. For a known card only an empty holder's name is filled in, and
// only when a name is given; its state and times stay, and listed_at is moved by MarkListed.
void TCardJournal::NoteListed(const QStringList& pAttachIds, const QString& pUserName) {
  if (pAttachIds.isEmpty())
    return;
  const QString wNow = Now();
  TTransaction wTransaction(*FDb);
  TStatement wInsert(*FDb,
                     "INSERT INTO cards (attachment_id, state, first_seen_at, listed_at, first_listed_at, changed_at,"
                     " user_name) VALUES (?1, 'waiting', ?2, ?2, ?2, ?2, ?3)"
                     " ON CONFLICT (attachment_id) DO UPDATE SET user_name = ?3 WHERE ?3 <> '' AND user_name = ''");
  for (const QString& wId : pAttachIds) {
    wInsert.Reset();
    wInsert.Bind(1, wId).Bind(2, wNow).Bind(3, pUserName).Run();
  }
  wTransaction.Commit();
}

std::vector<QDate> TCardJournal::Days() {
  // From the newest change back, one step of the index per day.
  std::vector<QDate> wDays;
  // max() over no rows still returns one row, holding NULL, which is why the loop tests IsNull as
  // well as Step.
  TStatement wNewest(*FDb, "SELECT max(changed_at) FROM cards");
  TStatement wBefore(*FDb, "SELECT max(changed_at) FROM cards WHERE changed_at < ?1");
  TStatement* wQuery = &wNewest;
  while (wQuery->Step() && !wQuery->IsNull(0)) {
    // Days are local while the stored times are UTC: at UTC+2 a change at 22:30 UTC on 1 May
    // belongs to 2 May.
    const QDate wDay = TimeOf(*wQuery, 0).toLocalTime().date();
    if (!wDay.isValid())
      break;
    wDays.push_back(wDay);
    wQuery = &wBefore;
    wQuery->Reset();
    // The next search ends where this day begins, so days without changes are skipped. After 3 May
    // the bound is that day's midnight, and if the newest change before it is from 1 May, that day
    // comes next.
    wQuery->Bind(1, Iso(wDay.startOfDay()));
  }
  return wDays;
}

// Returns a page of the local day, newest first. pAfter is the last entry of the page before, or
// null for the first page. The id breaks ties between cards changed in the same millisecond: with
// c, b and a at one time and a limit of 2, the first page holds c and b, and the next, after b,
// holds a.
std::vector<TCardEntry> TCardJournal::DayCards(const QDate& pDay, int pLimit, const TCardEntry* pAfter) {
  std::vector<TCardEntry> wEntries;
  // Down the index from the day's end, or from the last row taken: a page
  // costs its own rows, however far into the day it is.
  TStatement wQuery(*FDb, QStringLiteral("SELECT %1 FROM cards WHERE changed_at >= ?1 AND changed_at <= ?2"
                                         " AND (changed_at < ?2 OR attachment_id < ?3)"
                                         " ORDER BY changed_at DESC, attachment_id DESC LIMIT ?4")
                              .arg(QLatin1String(cColumns))
                              .toUtf8()
                              .constData());
  // The day runs to the next local midnight, exclusive, which also fits days of 23 or 25 hours. A
  // limit of 0 or less is passed as -1, which SQLite takes as no limit.
  wQuery.Bind(1, Iso(pDay.startOfDay()))
      .Bind(2, pAfter ? Iso(pAfter->ChangedAt) : Iso(pDay.addDays(1).startOfDay()))
      .Bind(3, pAfter ? pAfter->AttachId : QString())
      .Bind(4, qint64(pLimit > 0 ? pLimit : -1));
  while (wQuery.Step())
    wEntries.push_back(EntryOf(wQuery));
  return wEntries;
}

// An empty journal gives an invalid time. Writes that leave changed_at alone, such as NoteJob,
// Decide and MarkListed, do not show here.
QDateTime TCardJournal::LastChange() {
  TStatement wQuery(*FDb, "SELECT max(changed_at) FROM cards");
  return wQuery.Step() ? TimeOf(wQuery, 0) : QDateTime();
}

// The bound is inclusive, so passing the time of the last change seen returns that card again,
// along with others stamped in the same millisecond.
std::vector<TCardEntry> TCardJournal::ChangedSince(const QDateTime& pSince) {
  std::vector<TCardEntry> wEntries;
  TStatement wQuery(*FDb,
                    QStringLiteral("SELECT %1 FROM cards WHERE changed_at >= ?1 ORDER BY changed_at, attachment_id")
                        .arg(QLatin1String(cColumns))
                        .toUtf8()
                        .constData());
  wQuery.Bind(1, Iso(pSince));
  while (wQuery.Step())
    wEntries.push_back(EntryOf(wQuery));
  return wEntries;
}

// The events and the number of the next one are committed together, so the stored position never
// runs ahead of what the cards have taken in. Only the job columns change; moving the card's state
// is left to SetState.
void TCardJournal::ApplyJobEvents(const std::vector<TJobNote>& pNotes, const QDateTime& pTrustedSince,
                                  int pNextSequence) {
  TTransaction wTransaction(*FDb);
  // Events come in order: each one says what the job is now. Only a card
  // in flight, sent while the events were heard without a gap, and whose
  // job has that number and that name takes an event as its job's. Its
  // job's events begin with the job's creation: a second creation under
  // that number is another job's (the scheduler lost ours and counts
  // again), and from then on nothing heard of the number is the card's.
  TStatement wReused(*FDb,
                     "UPDATE cards SET events_void = 1 WHERE job_id = ?1 AND events_heard = 1"
                     " AND state IN ('submitting', 'submitted')");
  TStatement wUpdate(*FDb,
                     "UPDATE cards SET job_state = ?2, job_reasons = ?3, job_started = max(job_started, ?4),"
                     " events_heard = 1"
                     " WHERE job_id = ?1 AND job_name = ?5 AND state IN ('submitting', 'submitted')"
                     " AND sent_at >= ?6 AND events_void = 0");
  const QString wSince = Iso(pTrustedSince);
  for (const TJobNote& wNote : pNotes) {
    // This must come before the update. At the card's own creation events_heard is still 0, so
    // nothing is voided and the update then sets it to 1. A second creation under that number
    // finds 1 and voids the card, and the update no longer matches. In the other order a card
    // would be voided by its own creation.
    if (wNote.Created) {
      wReused.Reset();
      wReused.Bind(1, qint64(wNote.JobId)).Run();
    }
    wUpdate.Reset();
    wUpdate.Bind(1, qint64(wNote.JobId))
        .Bind(2, qint64(wNote.State))
        .Bind(3, wNote.Reasons)
        .Bind(4, qint64(wNote.Started))
        .Bind(5, wNote.JobName)
        .Bind(6, wSince)
        .Run();
  }
  // Stored even when there are no notes, so the position still moves on.
  TStatement wMeta(*FDb, "INSERT OR REPLACE INTO meta (key, value) VALUES ('events.next', ?1)");
  wMeta.Bind(1, QString::number(pNextSequence)).Run();
  wTransaction.Commit();
}

QString TCardJournal::Meta(const QString& pKey) {
  TStatement wQuery(*FDb, "SELECT value FROM meta WHERE key = ?1");
  wQuery.Bind(1, pKey);
  return wQuery.Step() ? wQuery.Text(0) : QString();
}

// Has its own transaction, so ApplyJobEvents and SetLastCycle write the table directly within
// theirs.
void TCardJournal::SetMeta(const QString& pKey, const QString& pValue) {
  TTransaction wTransaction(*FDb);
  TStatement wUpdate(*FDb, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
  wUpdate.Bind(1, pKey).Bind(2, pValue).Run();
  wTransaction.Commit();
}

// The three values are committed as one, so the end of one cycle is not stored beside the count or
// failure of another.
void TCardJournal::SetLastCycle(const TCycleOutcome& pCycle) {
  TTransaction wTransaction(*FDb);
  TStatement wUpdate(*FDb, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
  wUpdate.Bind(1, QStringLiteral("cycle.ended")).Bind(2, Iso(pCycle.Ended)).Run();
  wUpdate.Reset();
  wUpdate.Bind(1, QStringLiteral("cycle.printed")).Bind(2, QString::number(pCycle.Printed)).Run();
  wUpdate.Reset();
  wUpdate.Bind(1, QStringLiteral("cycle.failure")).Bind(2, pCycle.LastFailure).Run();
  wTransaction.Commit();
}

std::optional<TCycleOutcome> TCardJournal::LastCycle() {
  // The end time also tells whether a cycle was ever recorded; without it there is no outcome to
  // return.
  const QString wEnded = Meta(QStringLiteral("cycle.ended"));
  if (wEnded.isEmpty())
    return std::nullopt;
  TCycleOutcome wCycle;
  wCycle.Ended = QDateTime::fromString(wEnded, Qt::ISODateWithMs);
  wCycle.Printed = Meta(QStringLiteral("cycle.printed")).toInt();
  wCycle.LastFailure = Meta(QStringLiteral("cycle.failure"));
  return wCycle;
}

// Counts cards by their present state, each once however often it changed. A state without cards
// is missing from the map rather than 0.
std::map<TCardState, int> TCardJournal::CountChangedSince(const QDateTime& pSince) {
  std::map<TCardState, int> wCounts;
  TStatement wQuery(*FDb, "SELECT state, count(*) FROM cards WHERE changed_at >= ?1 GROUP BY state");
  wQuery.Bind(1, Iso(pSince));
  while (wQuery.Step())
    wCounts[StateOf(wQuery.Text(0))] = static_cast<int>(wQuery.Int(1));
  return wCounts;
}

// Cards still in flight, printed but unreported, or uncertain are kept at any age. The others must
// be old by both last change and last listing: one reported on 1 May but listed on 20 May outlives
// a cutoff of 10 May. Were it removed while still listed, NoteListed would add it again as
// waiting.
int TCardJournal::Prune(const QDateTime& pBefore) {
  TTransaction wTransaction(*FDb);
  TStatement wDelete(*FDb,
                     "DELETE FROM cards WHERE state IN ('reported', 'closed', 'waiting') AND changed_at < ?1"
                     " AND coalesce(listed_at, changed_at) < ?1");
  wDelete.Bind(1, Iso(pBefore)).Run();
  const int wRemoved = static_cast<int>(FDb->Changes());
  wTransaction.Commit();
  return wRemoved;
}
