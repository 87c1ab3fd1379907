// Drawing through TLclGfx into an off-screen image, checked pixel by pixel
// where a broken implementation would show.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <cmath>
#include <limits>

#include "LclGfx.h"
#include "MitchellResample.h"

namespace {

// Draws through TLclGfx onto a 200 x 200 sheet of one paper colour and then reads pixels, or the
// bounds of all changed pixels, back from the image. The fixture ends its painter for each reading
// and starts it again, so drawing and checking can alternate within a test. Colour and rectangle
// helpers, card names and the Mitchell resampler are tested directly, without the fixture.
constexpr TColor Paper = 0x102030;

class Canvas : public ::testing::Test {
protected:
  // Tests also call this in mid-run for clean paper. gfx is kept, so the faces it has scaled stay
  // counted.
  void SetUp() override {
    painter.reset();  // one painter per image at a time
    image = QImage(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x10, 0x20, 0x30));
    painter = std::make_unique<QPainter>(&image);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    gfx.Canvas = painter.get();
  }
  TColor At(int x, int y) {
    // Ending the painter completes its work on the image before the pixel is read. The new begin
    // starts from default settings, so the hint is set again and a clip does not carry over.
    painter->end();
    const TColor c = image.pixel(x, y) & 0xFFFFFF;
    painter->begin(&image);
    painter->setRenderHint(QPainter::Antialiasing);
    gfx.Canvas = painter.get();
    return c;
  }
  // Rows or columns (inclusive) where any pixel differs from the paper.
  QRect Ink() {
    painter->end();
    // Start values outside the image: the first ink pixel replaces all four, and x1 still at -1
    // means that nothing was drawn.
    int x0 = 999, y0 = 999, x1 = -1, y1 = -1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if ((image.pixel(x, y) & 0xFFFFFF) != Paper) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    painter->begin(&image);
    painter->setRenderHint(QPainter::Antialiasing);
    gfx.Canvas = painter.get();
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
  }
  // Declared before painter and so destroyed after it, because a painter must be gone before its
  // image.
  QImage image;
  std::unique_ptr<QPainter> painter;
  TLclGfx gfx;
};

}  // namespace

TEST(GfxTypes, PointInRectEdges) {
  // Spans x 10 to 40 and y 20 to 60, near edges included and far edges not. NaN fails because
  // comparisons with it are false.
  const TRectF r = RectF(10, 20, 30, 40);
  EXPECT_TRUE(PtInRectF(r, 10, 20));
  EXPECT_TRUE(PtInRectF(r, 39.99, 59.99));
  EXPECT_FALSE(PtInRectF(r, 40, 30));
  EXPECT_FALSE(PtInRectF(r, 20, 60));
  EXPECT_FALSE(PtInRectF(r, std::numeric_limits<double>::quiet_NaN(), 30));
}

TEST(GfxTypes, ColoursAndBlend) {
  EXPECT_EQ(Rgb(0x12, 0x34, 0x56), 0x123456u);
  EXPECT_EQ(Blend(0x102030, 0xF0E0D0, 0), 0x102030u);
  EXPECT_EQ(Blend(0x102030, 0xF0E0D0, 1), 0xF0E0D0u);
  // Halves go to the even neighbour; rounding them up would turn 2.5 into 3.
  EXPECT_EQ(Blend(0x000000, 0xFFFFFF, 0.5), 0x808080u);  // 127.5 goes to even 128
  EXPECT_EQ(Blend(0x000000, 0x030303, 0.5), 0x020202u);  // 1.5 goes to 2
  EXPECT_EQ(Blend(0x000000, 0x050505, 0.5), 0x020202u);  // 2.5 goes to 2
}

TEST_F(Canvas, RectanglesRoundTheirFarCornerFromTheSum) {
  // The right edge is 10.4 + 10.2 = 20.6, rounded to 21 and exclusive. Rounding the width by
  // itself would give 10 + 10 = 20 and lose column 20.
  gfx.FillRect(10.4, 10.6, 10.2, 10.2, 0xFF0000);  // x 10..20, y 11..20
  EXPECT_EQ(Ink(), QRect(QPoint(10, 11), QPoint(20, 20)));
  EXPECT_EQ(At(15, 15), 0xFF0000u);
}

TEST_F(Canvas, TranslucentFillThresholds) {
  // Plain blending would raise red by 0.003 * 239 = 0.7, a visible step, and at 0.997 would stop
  // at 254. The thresholds turn these into no drawing and a solid fill.
  gfx.FillRectAlpha(0, 0, 50, 50, 0xFFFFFF, 0.003);
  EXPECT_TRUE(Ink().isNull());
  gfx.FillRectAlpha(0, 0, 50, 50, 0xFFFFFF, 0.997);
  EXPECT_EQ(At(25, 25), 0xFFFFFFu);
  gfx.FillRectAlpha(60, 0, 50, 50, 0xFFFFFF, 0.5);
  const TColor half = At(80, 20);
  EXPECT_NEAR(static_cast<int>(half >> 16), (0x10 + 0xFF) / 2, 2);
  EXPECT_NEAR(static_cast<int>(half & 255), (0x30 + 0xFF) / 2, 2);
}

TEST_F(Canvas, CirclesAndThinPens) {
  gfx.FillCircle(50, 50, 10, 0x00FF00);
  EXPECT_EQ(At(50, 50), 0x00FF00u);
  EXPECT_EQ(At(50, 44), 0x00FF00u);
  EXPECT_EQ(At(50, 64), Paper);
  gfx.StrokeCircle(150, 50, 20, 0.2, 0xFFFFFF);  // still one pixel wide
  const QRect ink = Ink();
  EXPECT_GE(ink.right(), 165);
  EXPECT_EQ(At(150, 50), Paper);  // an outline only
  EXPECT_NE(At(150, 30), Paper);  // the top of the outline
  // Two pixels inside the top of the outline, which shows that the widened pen is still thin.
  EXPECT_EQ(At(150, 32), Paper);
}

TEST_F(Canvas, ClipRestrictsUntilReset) {
  gfx.SetClip(20, 20, 10, 10);
  gfx.FillRect(0, 0, 200, 200, 0xFFFFFF);
  EXPECT_EQ(Ink(), QRect(20, 20, 10, 10));
  gfx.ResetClip();
  gfx.FillRect(0, 0, 200, 200, 0xFFFFFF);
  EXPECT_EQ(Ink(), QRect(0, 0, 200, 200));
}

TEST_F(Canvas, TextIsCentredOnYAndAligned) {
  EXPECT_FALSE(QFontInfo(QFont(QStringLiteral("sans-serif"))).family().isEmpty());
  EXPECT_EQ(gfx.TextWidth("", 14, false), 0);
  EXPECT_EQ(gfx.TextWidth("Hello", 4, false), gfx.TextWidth("Hello", 6, false));  // 6 px at least
  // Bold may be just as wide as plain, as in a font without a wider bold; 0.01 absorbs rounding.
  EXPECT_GT(gfx.TextWidth("Hello", 14, true), gfx.TextWidth("Hello", 14, false) - 0.01);
  struct Case { TTextAlign align; };
  for (TTextAlign align : {taLeft, taCenter, taRight}) {
    // Without clean paper, Ink would take in the texts of the earlier alignments.
    SetUp();
    const double w = gfx.TextWidth("Ag", 30, false);
    gfx.Text(100, 100, "Ag", 30, 0xFFFFFF, align, false);
    const QRect ink = Ink();
    ASSERT_FALSE(ink.isNull());
    // Glyph ink sits inside the font box, which is centred on y = 100.
    EXPECT_NEAR((ink.top() + ink.bottom()) / 2.0, 100, 5) << align;
    // The edges follow from TextWidth, so the ink checks the measured width too.
    const double left = align == taLeft ? 100 : align == taCenter ? 100 - w / 2 : 100 - w;
    EXPECT_NEAR(ink.left(), left, 4) << align;
    EXPECT_NEAR(ink.right(), left + w, 4) << align;
  }
}

// The suit is code / 13 and the rank code % 13 + 1: 38 gives suit 2, hearts, and rank 13.
TEST(CardNames, ResourceNamesFollowTheCardCode) {
  EXPECT_EQ(TLclGfx::CardResourceName(0), "CARD_CLUBS_01");
  EXPECT_EQ(TLclGfx::CardResourceName(13), "CARD_DIAMONDS_01");
  EXPECT_EQ(TLclGfx::CardResourceName(38), "CARD_HEARTS_13");
  EXPECT_EQ(TLclGfx::CardResourceName(39), "CARD_SPADES_01");
  EXPECT_EQ(TLclGfx::CardResourceName(51), "CARD_SPADES_13");
}

TEST_F(Canvas, CardsAreScaledOncePerSize) {
  gfx.DrawCard(0, 10, 10, 5, 7);  // never narrower than 8 pixels
  QRect ink = Ink();
  EXPECT_EQ(ink.left(), 10);
  EXPECT_LE(ink.right(), 17);
  EXPECT_GE(ink.right(), 16);
  SetUp();
  gfx.DrawCard(13, 10, 10, 60, 85);
  gfx.DrawCard(13, 100, 10, 60, 85);
  EXPECT_EQ(gfx.ScaledFaceCount(), 2);  // the 8-pixel face and one at 60 x 85
  gfx.DrawCard(13, 10, 100, 61, 86);
  EXPECT_EQ(gfx.ScaledFaceCount(), 3);
  ink = Ink();
  EXPECT_EQ(ink.right(), 159);
  // The face's rounded corner stays (nearly) transparent, its middle is white.
  EXPECT_LT(At(10, 10) >> 16, 0x40u);
  const TColor mid = At(40, 30);
  EXPECT_GT(mid >> 16, 0xC0u);
}

TEST_F(Canvas, FacesAreWarmedForTheSizesInUse) {
  gfx.DrawCard(0, 10, 10, 60, 85);
  gfx.DrawCard(5, 100, 10, 30, 43);
  EXPECT_EQ(gfx.ScaledFaceCount(), 2);
  int warmed = 0;
  while (gfx.WarmOneFace()) ++warmed;
  EXPECT_EQ(warmed, 2 * 52 - 2);  // every face at both sizes, once
  gfx.DrawCard(17, 10, 10, 60, 85);
  gfx.DrawCard(33, 100, 10, 30, 43);
  EXPECT_EQ(gfx.ScaledFaceCount(), 104);  // nothing left to resample
}

TEST(Mitchell, FlatStaysFlatAndNothingRings) {
  QImage flat(37, 53, QImage::Format_ARGB32);
  flat.fill(QColor(200, 40, 90));
  for (QSize size : {QSize(11, 16), QSize(80, 120), QSize(37, 53)}) {
    // Shrinking, enlarging and keeping the size must return the exact colour, which needs weights
    // that add up to one at the borders too.
    const QImage out = ResampleMitchell(flat, size.width(), size.height()).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) ASSERT_EQ(out.pixel(x, y), qRgb(200, 40, 90)) << x << "," << y;
  }
  // A hard black/white edge overshoots with a cubic; the result is clamped,
  // and a transparent source stays fully transparent.
  QImage edge(40, 40, QImage::Format_ARGB32);
  edge.fill(Qt::black);
  for (int y = 0; y < 40; ++y)
    for (int x = 20; x < 40; ++x) edge.setPixel(x, y, 0xFFFFFFFF);
  const QImage big = ResampleMitchell(edge, 97, 97);
  for (int y = 0; y < 97; ++y)
    for (int x = 0; x < 97; ++x) ASSERT_EQ(qAlpha(big.pixel(x, y)), 255);
  QImage clear(30, 30, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  const QImage out = ResampleMitchell(clear, 13, 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 13; ++x) ASSERT_EQ(out.pixel(x, y), 0u);
}

TEST(Mitchell, KernelAndPremultipliedEdges) {
  // At whole distances the weights are 1/18, 16/18 and 1/18, which add up to 1.
  EXPECT_NEAR(MitchellKernel(0), 16.0 / 18.0, 1e-12);
  EXPECT_NEAR(MitchellKernel(1), 1.0 / 18.0, 1e-12);
  EXPECT_EQ(MitchellKernel(2), 0);
  // A white card on transparent ground: shrunk, its soft edge must stay
  // white (un-premultiplied), not turn grey.
  QImage src(100, 100, QImage::Format_ARGB32);
  src.fill(Qt::transparent);
  for (int y = 20; y < 80; ++y)
    for (int x = 20; x < 80; ++x) src.setPixel(x, y, 0xFFFFFFFF);
  // The card's edge lands inside a pixel, at 20 * 23 / 100 = 4.6, which is what makes the border
  // soft.
  const QImage small = ResampleMitchell(src, 23, 23).convertToFormat(QImage::Format_ARGB32);
  int soft = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 23; ++x) {
      const QRgb p = small.pixel(x, y);
      if (qAlpha(p) > 20 && qAlpha(p) < 235) {
        ++soft;
        EXPECT_GT(qRed(p), 235) << x << "," << y;
      }
    }
  // Without soft pixels the colour check in the loop would never have run.
  EXPECT_GT(soft, 8);
  EXPECT_EQ(qAlpha(small.pixel(11, 11)), 255);
  EXPECT_EQ(small.pixel(11, 11), 0xFFFFFFFFu);
  EXPECT_EQ(qAlpha(small.pixel(0, 0)), 0);
}

int main(int argc, char** argv) {
  // The platform has to be set before QGuiApplication is built, which loads it; a value from the
  // environment is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
