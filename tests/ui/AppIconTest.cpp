// The menu's icon is the login dialog's key picture: packaging/icons/zentavo.svg,
// rendered as the package renders it (rsvg-convert), against the picture
// the dialog paints.
#include "ui/Login.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

QImage RenderIcon(int pSize) {
  const QString wSvg = qEnvironmentVariable("ZENTAVO_SOURCE_DIR") + QStringLiteral("/packaging/icons/zentavo.svg");
  QProcess wRsvg;
  wRsvg.start(QStringLiteral("rsvg-convert"),
              {QStringLiteral("--width=%1").arg(pSize), QStringLiteral("--height=%1").arg(pSize), wSvg});
  if (!wRsvg.waitForFinished(30000) || wRsvg.exitCode() != 0)
    ADD_FAILURE() << "rsvg-convert failed: " << wRsvg.readAllStandardError().toStdString();
  return QImage::fromData(wRsvg.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_ARGB32);
}

// Per pixel, the largest difference of the four channels (colour weighted
// by coverage, so edges compare as they are seen on any background).
std::vector<int> Differences(const QImage& pA, const QImage& pB) {
  const QImage wA = pA.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage wB = pB.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  std::vector<int> wResult;
  for (int y = 0; y < wA.height(); ++y)
    for (int x = 0; x < wA.width(); ++x) {
      const QRgb a = wA.pixel(x, y), b = wB.pixel(x, y);
      wResult.push_back(std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}));
    }
  return wResult;
}

TEST(AppIconTest, TheIconIsTheLoginDialogsKeyPicture) {
  const QImage wKey = TfrmLogin::KeyPicture().toImage();
  const QImage wIcon = RenderIcon(wKey.width());
  ASSERT_EQ(wIcon.size(), wKey.size());

  // Two renderers smooth edges differently, so a few edge pixels may
  // differ a little; a changed shape, place or colour changes many.
  const std::vector<int> wDiff = Differences(wIcon, wKey);
  const auto wClearlyDifferent = std::count_if(wDiff.begin(), wDiff.end(), [](int d) { return d > 48; });
  const auto wSlightlyDifferent = std::count_if(wDiff.begin(), wDiff.end(), [](int d) { return d > 12; });
  EXPECT_LE(wClearlyDifferent, 4) << "pixels differing by more than 48 of 255";
  EXPECT_LE(wSlightlyDifferent, 40) << "pixels differing by more than 12 of 255";
  // ... and the comparison is not between two empty pictures.
  int wCovered = 0;
  for (int y = 0; y < wKey.height(); ++y)
    for (int x = 0; x < wKey.width(); ++x)
      wCovered += qAlpha(wKey.pixel(x, y)) > 0;
  EXPECT_GT(wCovered, 150) << "pixels the key covers";
}

}  // namespace
