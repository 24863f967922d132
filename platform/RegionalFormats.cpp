/*
 * Builds one set of date, time and decimal formats from a locale in the constructor, then formats
 * dates and times through that same locale. Current hands out the set stored by SetCurrent when
 * there is one, and otherwise a set built from the system locale on first use.
 */
#include "platform/RegionalFormats.h"

#include <optional>

namespace {

// Qt's long time formats end in a time-zone field ("t"), which the stamp
// does not carry: drop it with the blanks around it, outside quoted text.
QString WithoutTimeZone(const QString& pFormat) {
  QString wResult;
  bool wQuoted = false;
  for (QChar wChar : pFormat) {
    if (wChar == u'\'')
      wQuoted = !wQuoted;
    if (!wQuoted && wChar == u't')
      continue;
    wResult += wChar;
  }
  // Dropping the field leaves its blank behind: "H:mm:ss t" becomes "H:mm:ss " in the loop and
  // "H:mm:ss" here.
  return wResult.simplified();
}

std::optional<TRegionalFormats>& Override() {
  static std::optional<TRegionalFormats> wFormats;
  return wFormats;
}

}  // namespace

TRegionalFormats::TRegionalFormats(const QLocale& pLocale) {
  QLocale wLocale = pLocale;
  if (wLocale.language() == QLocale::C)
    wLocale = QLocale(QLocale::Hungarian, QLocale::Hungary);
  FLocale = wLocale;
  FShortDateFormat = wLocale.dateFormat(QLocale::ShortFormat);
  FLongTimeFormat = WithoutTimeZone(wLocale.timeFormat(QLocale::LongFormat));
  // Only the first character is kept; the empty check comes first because at(0) needs at least
  // one.
  FDecimalSeparator = wLocale.decimalPoint().isEmpty() ? QChar(u'.') : wLocale.decimalPoint().at(0);
}

const TRegionalFormats& TRegionalFormats::Current() {
  // Tested on every call, so SetCurrent takes effect even after the system set was built.
  if (Override())
    return *Override();
  static const TRegionalFormats wSystem{QLocale::system()};
  return wSystem;
}

void TRegionalFormats::SetCurrent(const TRegionalFormats& pFormats) {
  Override() = pFormats;
}

QString TRegionalFormats::FormatShortDate(const QDate& pDate) const {
  return FLocale.toString(pDate, FShortDateFormat);
}

QString TRegionalFormats::FormatLongTime(const QTime& pTime) const {
  return FLocale.toString(pTime, FLongTimeFormat);
}

QString TRegionalFormats::FormatDateTime(const QDateTime& pMoment) const {
  const QString wDate = FormatShortDate(pMoment.date());
  if (pMoment.time() == QTime(0, 0))
    return wDate;
  return wDate + u' ' + FormatLongTime(pMoment.time());
}
