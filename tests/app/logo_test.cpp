// The window's icon file as Qt reads it, and its copy beside the built program.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <filesystem>
#include <set>

#include "support/temp_folder.h"

namespace veltrin {
namespace {

// The build passes the source folder in as a macro, so the test reads the icon from the source
// tree whatever the working directory is.
const std::filesystem::path kLogo = std::filesystem::path(VELTRIN_SOURCE_DIR) / "logo.ico";

QString logo_path() { return QString::fromStdString(kLogo.string()); }

TEST(LogoTest, HoldsEverySizeAsADiscOnATransparentSquare) {
  QImageReader reader(logo_path());
  ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
  ASSERT_EQ(reader.imageCount(), 4);
  // A set, so the order of the images in the file does not matter. With exactly four images
  // required above, the four expected sizes also mean that no size occurs twice.
  std::set<int> sizes;
  std::set<QRgb>
      disc_colours;  // one: every size drawn alike, none flipped or with channels swapped
  for (int index = 0; index < reader.imageCount(); ++index) {
    ASSERT_TRUE(reader.jumpToImage(index));
    QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << "image " << index << ": " << reader.errorString().toStdString();
    ASSERT_EQ(image.width(), image.height());
    sizes.insert(image.width());
    // Pixels count from 0. At 16 px `last` is 15, the middle column is 7, and the two rows
    // compared below are 4 and 10.
    int last = image.width() - 1;
    for (QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)})
      EXPECT_EQ(qAlpha(image.pixel(corner)), 0)
          << image.width() << " px, corner " << corner.x() << "," << corner.y();
    // The middle column crosses the disc above the V's point and the V's point itself.
    disc_colours.insert(image.pixel(last / 2, image.height() / 4));
    EXPECT_NE(image.pixel(last / 2, image.height() / 4),
              image.pixel(last / 2, image.height() * 2 / 3))
        << image.width() << " px: no mark on the disc";
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));
  // Fatal, because the next line dereferences the set's first element.
  ASSERT_EQ(disc_colours.size(), 1u);
  EXPECT_EQ(qAlpha(*disc_colours.begin()), 255);
}

TEST(LogoTest, IconOffersEverySize) {
  // Qt picks its platform plugin while the application object is constructed, so the variable must
  // be set before that. A value already in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 0;
  QGuiApplication application(argc, nullptr);
  QIcon icon(logo_path());
  ASSERT_FALSE(icon.isNull());
  std::set<int> sides;
  for (QSize size : icon.availableSizes()) sides.insert(size.width());
  EXPECT_EQ(sides, (std::set<int>{16, 32, 48, 256}));
}

TEST(LogoTest, LiesBesideTheBuiltProgram) {
  std::filesystem::path beside = std::filesystem::path(VELTRIN_PROGRAM).parent_path() / "logo.ico";
  ASSERT_TRUE(std::filesystem::exists(beside));
  // Compared inside EXPECT_TRUE so that a mismatch prints the path and not the bytes of two binary
  // files.
  EXPECT_TRUE(test::read_file(beside) == test::read_file(kLogo)) << beside << " is out of date";
}

}  // namespace
}  // namespace veltrin
