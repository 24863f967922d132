#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The user's regional formats: short date, long time and decimal separator,
// taken from the system locale. Under the C/POSIX locale, which has none of
// its own, the Hungarian formats are used.
class TRegionalFormats {
public:
  TRegionalFormats() = default;
  explicit TRegionalFormats(const QLocale& pLocale);

  // The formats of the system locale, read once per run (tests may replace them).
  static const TRegionalFormats& Current();
  static void SetCurrent(const TRegionalFormats& pFormats);

  QString ShortDateFormat() const { return FShortDateFormat; }
  QString LongTimeFormat() const { return FLongTimeFormat; }
  QChar DecimalSeparator() const { return FDecimalSeparator; }

  QString FormatShortDate(const QDate& pDate) const;
  QString FormatLongTime(const QTime& pTime) const;
  // Date, a blank and time; only the date when the time is exactly midnight.
  QString FormatDateTime(const QDateTime& pMoment) const;

private:
  QLocale FLocale = QLocale::c();
  QString FShortDateFormat;
  QString FLongTimeFormat;
  QChar FDecimalSeparator;
};
