/*
 * Checks the program's drawn pictures and colours offscreen: that each listed picture comes out at
 * any asked size, is visibly drawn, has distinct hover and pressed looks only where its entry says
 * so, and draws finer at twice the scale; and that flat pictures, title buttons, confirmation
 * captions, text colours and the program icon meet their rules. One QGuiApplication is made for
 * the whole suite, since captions need fonts. Small helpers test for opaque pixels, count distinct
 * colours and compute the contrast ratio between two colours.
 */
#include "ui/qt/pictures.h"

#include <cmath>
#include <set>
#include <string>

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

using lumetra::ui::qt::colour;
using lumetra::ui::qt::Look;
using lumetra::ui::qt::picture;
using lumetra::ui::qt::pictures;
using lumetra::ui::qt::program_icon;

// Captions need fonts, and fonts need an application object.
class Pictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An existing application object is reused; otherwise the offscreen platform is chosen unless
    // the environment already names one, so no display is needed.
    if (QGuiApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // argc and argv are static because QGuiApplication keeps referring to them while it lives; the
    // app is a function static and lasts until the program exits.
    static int argc = 1;
    static char name[] = "pictures_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
  }
};

// Drawn: something in the image is (nearly) opaque.
bool drawn(const QImage& image, QRect area = {}) {
  // A null area means the whole image; any other area is scanned including its right and bottom
  // edges.
  if (area.isNull()) area = image.rect();
  // Alpha over 200 of 255 counts as drawn, so faint anti-aliased edges alone do not.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qAlpha(image.pixel(x, y)) > 200) return true;
  return false;
}

int distinct_colours(const QImage& image) {
  // Counts unique ARGB values; a flat fill gives 1.
  std::set<QRgb> seen;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
  return int(seen.size());
}

// WCAG relative luminance and contrast ratio: text under 4.5 to 1 is hard to read.
double luminance(const QColor& c) {
  auto channel = [](double v) {
    // Converts a 0 to 1 sRGB channel to linear light before weighting.
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  // Always at least 1: white on black gives (1 + 0.05) / (0 + 0.05) = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(Pictures, EveryPictureHasItsSizeAndIsDrawnAndButtonsShowTheirLooks) {
  // Exactly 18 pictures are listed; adding or removing one changes this count.
  ASSERT_EQ(pictures().size(), 18u);
  for (const auto& info : pictures()) {
    SCOPED_TRACE(std::string(info.name));
    const QImage normal = picture(info.name, info.size);
    ASSERT_FALSE(normal.isNull());
    EXPECT_EQ(normal.size(), info.size);
    EXPECT_TRUE(drawn(normal));
    // Seven and three pixels larger, so a picture must take any size, not only its own.
    const QSize other(info.size.width() + 7, info.size.height() + 3);
    EXPECT_EQ(picture(info.name, other).size(), other);
    const QImage hover = picture(info.name, info.size, Look::hover);
    const QImage pressed = picture(info.name, info.size, Look::pressed);
    // has_looks decides: either all three looks differ from each other, or hover and pressed equal
    // the normal picture.
    if (info.has_looks) {
      EXPECT_NE(hover, normal);
      EXPECT_NE(pressed, normal);
      EXPECT_NE(pressed, hover);
    } else {
      EXPECT_EQ(hover, normal);
      EXPECT_EQ(pressed, normal);
    }
  }
}

TEST_F(Pictures, AtTwiceTheScaleEveryPictureHasTwiceThePixelsDrawnAsFinely) {
  for (const auto& info : pictures()) {
    SCOPED_TRACE(std::string(info.name));
    const QImage once = picture(info.name, info.size);
    const QImage twice = picture(info.name, info.size, Look::normal, 2);
    ASSERT_EQ(twice.size(), info.size * 2);
    EXPECT_EQ(twice.devicePixelRatio(), 2);
    // The logical size stays the 1x size, so layouts place the 2x image the same.
    EXPECT_EQ(twice.deviceIndependentSize(), QSizeF(info.size));
    // The same picture: each pixel at 1x is about the average of its four at 2x.
    int far = 0;
    for (int y = 0; y < info.size.height(); ++y)
      for (int x = 0; x < info.size.width(); ++x) {
        int alpha = 0;
        // d walks the 2 by 2 block: d % 2 is the column, d / 2 the row; d = 3 reads (2x + 1, 2y +
        // 1).
        for (int d = 0; d < 4; ++d) alpha += qAlpha(twice.pixel(2 * x + d % 2, 2 * y + d / 2));
        // A pixel is far when the block's average alpha differs from its 1x alpha by more than 96.
        far += std::abs(alpha / 4 - qAlpha(once.pixel(x, y))) > 96;
      }
    // Fewer than 1 in 50 pixels may be far: for 29 by 29, 841 / 50 = 16, so at most 15.
    EXPECT_LT(far, info.size.width() * info.size.height() / 50);
  }
  // Not the 1x picture made bigger: the glyph's edges take more distinct shades.
  EXPECT_GT(distinct_colours(picture("button.close", {29, 29}, Look::normal, 2)),
            distinct_colours(picture("button.close", {29, 29}).scaled(58, 58)));
}

TEST_F(Pictures, FlatPicturesSayTheirColour) {
  int flat = 0;
  for (const auto& info : pictures()) {
    const QColor colour = lumetra::ui::qt::flat_colour(info.name);
    // An invalid colour means the picture is not flat.
    if (!colour.isValid()) continue;
    ++flat;
    // Checked at its own size and at a tiny 3 by 5: a flat picture is one colour at any size.
    for (QSize size : {info.size, QSize(3, 5)}) {
      const QImage image = picture(info.name, size);
      EXPECT_EQ(distinct_colours(image), 1) << info.name;
      EXPECT_EQ(image.pixelColor(0, 0), colour) << info.name;
    }
  }
  EXPECT_EQ(flat, 2);  // the main window's body and the menu's border
  EXPECT_FALSE(lumetra::ui::qt::flat_colour("main.title_bar").isValid());
  EXPECT_FALSE(lumetra::ui::qt::flat_colour("no.such.picture").isValid());
}

TEST_F(Pictures, UnknownNamesAndEmptySizesGiveNullImages) {
  // An unlisted name gives a null image, and so does a zero width for a listed one.
  EXPECT_TRUE(picture("button.maximise", {29, 29}).isNull());
  EXPECT_TRUE(picture("button.close", {0, 29}).isNull());
  EXPECT_TRUE(program_icon(0).isNull());
  EXPECT_FALSE(colour("no.such.role").isValid());
}

TEST_F(Pictures, TitleButtonsAreTransparentAroundTheGlyphSoAnyBarShowsThrough) {
  for (const char* name :
       {"button.shelf", "button.search", "button.menu", "button.minimise", "button.close"}) {
    const QImage image = picture(name, {29, 29});
    // The corner is fully transparent while the middle 15 by 15 holds the glyph.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << name;
    EXPECT_TRUE(drawn(image, QRect(7, 7, 15, 15))) << name;
  }
}

TEST_F(Pictures, CaptionsAreDrawnIntoTheConfirmationButtons) {
  for (const char* name : {"confirm.ok", "confirm.cancel"}) {
    const QImage image = picture(name, {80, 26});
    // The face is sampled at (6, 13), left of the caption; in x 25 to 54, y 5 to 20, more than 40
    // pixels must differ from it.
    const QRgb face = image.pixel(6, 13);
    int caption = 0;
    for (int x = 25; x < 55; ++x)
      for (int y = 5; y < 21; ++y) caption += image.pixel(x, y) != face;
    EXPECT_GT(caption, 40) << name;
  }
}

TEST_F(Pictures, TextColoursAreReadableOnTheirBackgrounds) {
  const struct {
    const char *text, *back;
  } pairs[] = {
      {"window.text", "body.background"}, {"edit.text", "edit.background"},
      {"button.text", "button.face"},     {"button.text", "button.pressed"},
      {"selection.text", "selection"},    {"list.header.text", "list.header"},
      {"menu.text", "menu.background"},   {"menu.text", "menu.hover"},
      {"dialog.text", "body.background"}, {"about.text", "list.background"},
  };
  for (const auto& pair : pairs)
    EXPECT_GE(contrast(colour(pair.text), colour(pair.back)), 4.5)
        << pair.text << " on " << pair.back;
  const QImage bar = picture("main.title_bar", {1000, 70});
  // The title bar is a picture, not a named colour, so its pixel at (100, 35) is the background
  // compared.
  EXPECT_GE(contrast(colour("title.text"), bar.pixelColor(100, 35)), 4.5);
}

TEST_F(Pictures, TheIconIsASquareTileWithClearCorners) {
  for (int size : {16, 48, 256}) {
    const QImage icon = program_icon(size);
    ASSERT_EQ(icon.size(), QSize(size, size));
    // Corner alpha below 128, centre fully opaque, and more than three colours, so the tile is no
    // flat block.
    EXPECT_LT(qAlpha(icon.pixel(0, 0)), 128) << size;
    EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255) << size;
    EXPECT_GT(distinct_colours(icon), 3) << size;
  }
}

}  // namespace
