/*
 * Asks CUPS which print queues exist and what one of them can do. Queues reads the whole list from
 * a single IPP response. Capabilities opens one queue and gathers its papers, its sides and its
 * further options, which come from the PPD where the queue has one and otherwise from its IPP
 * attributes. ParseResolution reads back the resolution text that IppValue writes. Handles are
 * kept in owning wrappers, so an exception on the way releases them.
 */
#include "platform/PrinterInfo.h"

#include "platform/CupsHandles.h"
#include "platform/Exceptions.h"

// The driver's own options are only in its PPD: libcups marks the PPD API
// deprecated, yet CUPS 2.4 offers no other way to read them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <memory>

namespace {

// CUPS gives media sizes in hundredths of a millimetre, 2540 to the inch: a width of 21000 (A4)
// becomes about 595.28 points.
constexpr double cPointsPerHmm = 72.0 / 2540.0;

struct TPpdClose {
  void operator()(ppd_file_t* pPpd) const noexcept { ppdClose(pPpd); }
};
using TPpd = std::unique_ptr<ppd_file_t, TPpdClose>;

using cups::ConnectOrThrow;
using cups::OpenDest;
using cups::TDestDetails;

TQueueState StateOf(int pState) {
  switch (pState) {
    case IPP_PSTATE_PROCESSING: return TQueueState::Processing;
    case IPP_PSTATE_STOPPED: return TQueueState::Stopped;
    // Idle also stands for a state value that is not known here.
    default: return TQueueState::Idle;
  }
}

// The paper size and duplex options have controls of their own in the
// choice; these are every name a PPD gives them under.
bool CoveredElsewhere(const char* pKeyword) {
  for (const char* wCovered : {"PageSize", "PageRegion", "Duplex", "EFDuplex", "KD03Duplex", "JCLDuplex"})
    if (strcmp(pKeyword, wCovered) == 0)
      return true;
  return false;
}

// Both name and text must match: a PPD's own group that is named General but has another text
// keeps that text as its heading.
QString GroupText(const ppd_group_t& pGroup) {
  // libcups files options outside any group under its own "General".
  if (strcmp(pGroup.name, "General") == 0 && strcmp(pGroup.text, "General") == 0)
    return QString();
  return QString::fromUtf8(pGroup.text);
}

void AddPpdGroup(const ppd_group_t& pGroup, const QString& pText, std::vector<TDriverOption>& pOptions) {
  for (int i = 0; i < pGroup.num_options; ++i) {
    const ppd_option_t& wPpdOption = pGroup.options[i];
    if (CoveredElsewhere(wPpdOption.keyword) || wPpdOption.num_choices < 1)
      continue;
    TDriverOption wOption;
    wOption.Group = pText;
    wOption.Name = QString::fromUtf8(wPpdOption.keyword);
    // A PPD may leave the text empty; the keyword then serves as the label, and the choices below
    // do the same with theirs.
    wOption.Text = QString::fromUtf8(wPpdOption.text[0] ? wPpdOption.text : wPpdOption.keyword);
    for (int j = 0; j < wPpdOption.num_choices; ++j) {
      const ppd_choice_t& wChoice = wPpdOption.choices[j];
      // a custom value needs parameters the choice cannot ask for
      if (strcmp(wChoice.choice, "Custom") == 0)
        continue;
      wOption.Choices.push_back(
          {QString::fromUtf8(wChoice.choice), QString::fromUtf8(wChoice.text[0] ? wChoice.text : wChoice.choice)});
    }
    wOption.Default = QString::fromUtf8(wPpdOption.defchoice);
    // An option that had nothing but a custom value has no choices left and is not offered.
    if (!wOption.Choices.empty())
      pOptions.push_back(std::move(wOption));
  }
  // Nested groups end up in the same flat list, after the options of the group around them and
  // under the subgroup's own text.
  for (int i = 0; i < pGroup.num_subgroups; ++i)
    AddPpdGroup(pGroup.subgroups[i], QString::fromUtf8(pGroup.subgroups[i].text), pOptions);
}

// The queue's PPD, or null for a queue without one (a raw or driverless queue).
TPpd OpenPpd(http_t* pHttp, const QString& pName) {
  // For a queue without a PPD this gives null, and Capabilities then turns to the IPP attributes.
  const char* wFile = cupsGetPPD2(pHttp, pName.toUtf8().constData());
  if (!wFile)
    return nullptr;
  // libcups leaves its copy in TMPDIR.
  const QByteArray wPath(wFile);
  TPpd wPpd(ppdOpenFile(wPath.constData()));
  // Removed whether or not it could be parsed. ppdOpenFile has read it into memory by then, so
  // localizing needs no file.
  QFile::remove(QString::fromLocal8Bit(wPath));
  if (wPpd) {
    ppdLocalize(wPpd.get());
  }
  return wPpd;
}

// An IPP value as the job option carries it.
QString IppValue(ipp_attribute_t* pAttr, int pIndex) {
  switch (ippGetValueTag(pAttr)) {
    case IPP_TAG_ENUM:
    case IPP_TAG_INTEGER: return QString::number(ippGetInteger(pAttr, pIndex));
    case IPP_TAG_RESOLUTION: {
      ipp_res_t wUnits;
      int wY = 0;
      int wX = ippGetResolution(pAttr, pIndex, &wY, &wUnits);
      // Per-centimetre values are turned into dpi: 118 * 2.54 = 299.72 becomes 300. Equal axes
      // give "300dpi", different ones "600x300dpi".
      if (wUnits == IPP_RES_PER_CM) {
        wX = static_cast<int>(std::lround(wX * 2.54));
        wY = static_cast<int>(std::lround(wY * 2.54));
      }
      return wX == wY ? QStringLiteral("%1dpi").arg(wX) : QStringLiteral("%1x%2dpi").arg(wX).arg(wY);
    }
    case IPP_TAG_KEYWORD:
    case IPP_TAG_NAME:
    case IPP_TAG_NAMELANG: return QString::fromUtf8(ippGetString(pAttr, pIndex, nullptr));
    // Other value types have no text form here; AddIppOptions skips the empty string.
    default: return QString();
  }
}

// A driverless queue's job attributes that a card printer may offer
// beyond paper and sides.
void AddIppOptions(const TDestDetails& pDest, std::vector<TDriverOption>& pOptions) {
  http_t* wHttp = pDest.Http.get();
  cups_dest_t* wDest = pDest.Dest.get();
  cups_dinfo_t* wInfo = pDest.Info.get();
  for (const char* wName :
       {"print-color-mode", "print-quality", "printer-resolution", "media-source", "media-type", "output-bin"}) {
    ipp_attribute_t* wSupported = cupsFindDestSupported(wHttp, wDest, wInfo, wName);
    // With fewer than two values there is nothing to choose. The count is tested again at the end,
    // since values without a text form drop out on the way.
    if (!wSupported || ippGetCount(wSupported) < 2)
      continue;
    TDriverOption wOption;
    wOption.Name = QString::fromUtf8(wName);
    wOption.Text = QString::fromUtf8(cupsLocalizeDestOption(wHttp, wDest, wInfo, wName));
    for (int i = 0; i < ippGetCount(wSupported); ++i) {
      const QString wValue = IppValue(wSupported, i);
      if (wValue.isEmpty())
        continue;
      QString wText = QString::fromUtf8(cupsLocalizeDestValue(wHttp, wDest, wInfo, wName, wValue.toUtf8().constData()));
      // When CUPS has no translation it hands the number back, so the enum's standard name is
      // shown instead: for print-quality, 4 becomes "normal". The option's value stays the number.
      if (ippGetValueTag(wSupported) == IPP_TAG_ENUM && wText == wValue)
        wText = QString::fromUtf8(ippEnumString(wName, ippGetInteger(wSupported, i)));
      wOption.Choices.push_back({wValue, wText});
    }
    if (ipp_attribute_t* wDefault = cupsFindDestDefault(wHttp, wDest, wInfo, wName))
      wOption.Default = IppValue(wDefault, 0);
    if (wOption.Choices.size() >= 2)
      pOptions.push_back(std::move(wOption));
  }
}

}  // namespace

std::vector<TPrinterQueue> TPrinterInfo::Queues() {
  cups::THttp wHttp = ConnectOrThrow();
  ipp_t* wRequest = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char* const cAttrs[] = {"printer-name", "printer-state", "printer-state-message", "printer-location",
                                       "printer-make-and-model"};
  ippAddStrings(wRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", std::size(cAttrs), nullptr,
                cAttrs);
  ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  // cupsDoRequest frees the request, so only the response gets an owner.
  const cups::TIpp wResponse(cupsDoRequest(wHttp.get(), wRequest, "/"));
  std::vector<TPrinterQueue> wQueues;
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
    return wQueues;  // no printer installed
  if (!wResponse || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
    throw TException(QStringLiteral("Cannot list the printers. %1").arg(cups::LastErrorText()));

  // With no name given CUPS looks up the default printer. This comes after the checks above
  // because it makes requests of its own, which may change what cupsLastError reports.
  cups::TDest wDefault(cupsGetNamedDest(wHttp.get(), nullptr, nullptr));
  const QString wDefaultName = wDefault ? QString::fromUtf8(wDefault->name) : QString();

  TPrinterQueue wQueue;
  // Stores the printer gathered so far and starts an empty one, so that a state or location
  // missing from the next printer is not inherited from this one. Without a name nothing is
  // stored.
  auto wFlush = [&] {
    if (!wQueue.Name.isEmpty()) {
      wQueue.IsDefault = wQueue.Name == wDefaultName;
      wQueues.push_back(std::move(wQueue));
    }
    wQueue = TPrinterQueue();
  };
  for (ipp_attribute_t* wAttr = ippFirstAttribute(wResponse.get()); wAttr; wAttr = ippNextAttribute(wResponse.get())) {
    const char* wName = ippGetName(wAttr);
    if (!wName) {  // the separator between two printers
      wFlush();
      continue;
    }
    // The response opens with operation attributes such as the charset, which describe no printer.
    if (ippGetGroupTag(wAttr) != IPP_TAG_PRINTER)
      continue;
    if (strcmp(wName, "printer-name") == 0)
      wQueue.Name = cups::TextOf(wAttr);
    else if (strcmp(wName, "printer-state") == 0)
      wQueue.State = StateOf(ippGetInteger(wAttr, 0));
    else if (strcmp(wName, "printer-state-message") == 0)
      wQueue.StateMessage = cups::TextOf(wAttr);
    else if (strcmp(wName, "printer-location") == 0)
      wQueue.Location = cups::TextOf(wAttr);
    else if (strcmp(wName, "printer-make-and-model") == 0)
      wQueue.MakeAndModel = cups::TextOf(wAttr);
  }
  // The last printer need not be followed by a separator. If one did come, wQueue is empty again
  // and nothing is stored twice.
  wFlush();
  return wQueues;
}

TQueueCapabilities TPrinterInfo::Capabilities(const QString& pName) {
  const TDestDetails wDest = OpenDest(pName);
  http_t* wHttp = wDest.Http.get();
  cups_dest_t* wCupsDest = wDest.Dest.get();
  cups_dinfo_t* wInfo = wDest.Info.get();
  TQueueCapabilities wCaps;
  const TPpd wPpd = OpenPpd(wHttp, QString::fromUtf8(wCupsDest->name));

  const int wCount = cupsGetDestMediaCount(wHttp, wCupsDest, wInfo, CUPS_MEDIA_FLAGS_DEFAULT);
  for (int i = 0; i < wCount; ++i) {
    cups_size_t wSize{};
    if (!cupsGetDestMediaByIndex(wHttp, wCupsDest, wInfo, i, CUPS_MEDIA_FLAGS_DEFAULT, &wSize))
      continue;
    TQueuePaper wPaper;
    wPaper.Media = QString::fromUtf8(wSize.media);
    wPaper.SizePt = QSizeF(wSize.width * cPointsPerHmm, wSize.length * cPointsPerHmm);
    // The same media name may come up more than once; the first entry is kept, as the name is what
    // tells papers apart.
    bool wSeen = false;
    for (const TQueuePaper& wOther : wCaps.Papers)
      wSeen = wSeen || wOther.Media == wPaper.Media;
    if (wSeen)
      continue;
    wPaper.Text = QString::fromUtf8(cupsLocalizeDestMedia(wHttp, wCupsDest, wInfo, CUPS_MEDIA_FLAGS_DEFAULT, &wSize));
    // The driver's own name for the size, where it has one.
    if (wPpd) {
      ppd_option_t* wPageSize = ppdFindOption(wPpd.get(), "PageSize");
      for (int j = 0; j < wPpd->num_sizes; ++j) {
        const ppd_size_t& wPpdSize = wPpd->sizes[j];
        // PPD sizes are often rounded to whole points, hence the half point of tolerance: A4 is
        // 595.28 x 841.89 here and 595 x 842 in a PPD.
        if (std::abs(wPpdSize.width - wPaper.SizePt.width()) > 0.5 ||
            std::abs(wPpdSize.length - wPaper.SizePt.height()) > 0.5)
          continue;
        if (const ppd_choice_t* wChoice = wPageSize ? ppdFindChoice(wPageSize, wPpdSize.name) : nullptr)
          wPaper.Text = QString::fromUtf8(wChoice->text);
        // The first size that fits ends the search, even without a choice of that name; the text
        // from CUPS then stays.
        break;
      }
    }
    wCaps.Papers.push_back(std::move(wPaper));
  }
  cups_size_t wDefault{};
  if (cupsGetDestMediaDefault(wHttp, wCupsDest, wInfo, CUPS_MEDIA_FLAGS_DEFAULT, &wDefault))
    wCaps.DefaultMedia = QString::fromUtf8(wDefault.media);

  ipp_attribute_t* wSides = cupsFindDestSupported(wHttp, wCupsDest, wInfo, "sides");
  for (const QString& wSide : cups::Keywords(wSides))
    wCaps.TwoSided = wCaps.TwoSided || wSide.startsWith(QStringLiteral("two-sided"));
  wCaps.DefaultSides = cups::TextOf(cupsFindDestDefault(wHttp, wCupsDest, wInfo, "sides"));
  // A default is stated in every case, and a queue that offers no two-sided printing gets
  // "one-sided" whatever it reports.
  if (!wCaps.TwoSided || wCaps.DefaultSides.isEmpty())
    wCaps.DefaultSides = QStringLiteral("one-sided");

  // The two sources are never mixed, so an option does not appear both under its PPD keyword and
  // under its IPP name.
  if (wPpd) {
    wCaps.FromDriver = true;
    for (int i = 0; i < wPpd->num_groups; ++i)
      AddPpdGroup(wPpd->groups[i], GroupText(wPpd->groups[i]), wCaps.Options);
  } else {
    AddIppOptions(wDest, wCaps.Options);
  }
  return wCaps;
}

// "600x300dpi" gives 600 and 300, "300dpi" gives 300 for both. A text of another form leaves pX
// and pY untouched. A number too large for an int is read as 0 and the result is false, but the
// two have been overwritten by then, so they count only when the result is true.
bool TPrinterInfo::ParseResolution(const QString& pValue, int& pX, int& pY) {
  static const QRegularExpression cDpi(QStringLiteral("^(\\d+)(?:x(\\d+))?dpi$"));
  const QRegularExpressionMatch wDpi = cDpi.match(pValue);
  if (!wDpi.hasMatch())
    return false;
  pX = wDpi.captured(1).toInt();
  pY = wDpi.captured(2).isEmpty() ? pX : wDpi.captured(2).toInt();
  return pX > 0 && pY > 0;
}

#pragma GCC diagnostic pop
