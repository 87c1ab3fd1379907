// The drawing caches are bounded by bytes: filled far past their budgets
// they stay within them, and what is drawn again and again (the board's
// shapes, the play bar's words, the hand's faces) is never made twice.
#include <gtest/gtest.h>

#include <QPainter>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "LclGfx.h"
#include "MitchellResample.h"

namespace {

class Surface : public ::testing::Test {
protected:
  void SetUp() override {
    painter = std::make_unique<QPainter>(&image);
    gfx.Canvas = painter.get();
  }
  void TearDown() override {
    gfx.Canvas = nullptr;
    painter.reset();
  }
  QImage image{400, 400, QImage::Format_ARGB32_Premultiplied};
  std::unique_ptr<QPainter> painter;
  TLclGfx gfx;
};

bool Within(const TLclGfx::TCacheUse& u) { return u.Bytes <= u.Budget; }

}  // namespace

TEST(ByteCache, EvictsTheLeastRecentlyUsedToStayWithinItsBytes) {
  TByteCache<int, std::string> cache(100);
  cache.Put(1, "a", 40);
  cache.Put(2, "b", 40);
  ASSERT_NE(cache.Find(1), nullptr);  // 1 is now the most recent
  cache.Put(3, "c", 40);
  EXPECT_EQ(cache.Bytes(), 80u);
  EXPECT_TRUE(cache.Contains(1));
  EXPECT_FALSE(cache.Contains(2));
  cache.Put(3, "c again", 50);  // replaced, not counted twice
  EXPECT_EQ(cache.Bytes(), 90u);
  EXPECT_EQ(*cache.Find(3), "c again");
  cache.Put(4, "too heavy", 101);  // never kept, and nothing leaves for it
  EXPECT_FALSE(cache.Contains(4));
  EXPECT_EQ(cache.Count(), 2u);
  cache.Put(5, "all", 100);
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(cache.Bytes(), 100u);
}

TEST_F(Surface, FacesStayWithinTheirBudgetAndTheHandStays) {
  // Faces of 600 x 850 weigh 2 MB: the deck is more than twice the budget.
  // The hand's card is drawn between every two new faces.
  const double w = 600, h = 850;
  gfx.DrawCard(51, 0, 0, w, h);
  const int handMade = gfx.ScaledFaceCount();
  for (int32_t card = 0; card < 51; ++card) {
    gfx.DrawCard(card, 0, 0, w, h);
    gfx.DrawCard(51, 0, 0, w, h);
    ASSERT_TRUE(Within(gfx.FaceCache())) << card;
  }
  EXPECT_EQ(gfx.ScaledFaceCount(), handMade + 51);  // the hand's face was never made again
  EXPECT_GT(gfx.FaceCache().Bytes, gfx.FaceCache().Budget * 9 / 10);
  // The faces drawn last are kept, the first ones gave way.
  const int made = gfx.ScaledFaceCount();
  gfx.DrawCard(50, 0, 0, w, h);
  EXPECT_EQ(gfx.ScaledFaceCount(), made);
  gfx.DrawCard(0, 0, 0, w, h);
  EXPECT_EQ(gfx.ScaledFaceCount(), made + 1);
  // The whole deck would not fit: warming would only evict what it made,
  // so it does nothing.
  EXPECT_FALSE(gfx.WarmOneFace());
  EXPECT_EQ(gfx.ScaledFaceCount(), made + 1);
}

TEST_F(Surface, SpritesStayWithinTheirBudgetAndTheBoardsStay) {
  // Rounded squares of 190 pixels weigh 141 KB: 120 of them pass 16 MB.
  gfx.FillCircle(50, 50, 20, 0x336699);  // a hole of the board, in every frame
  const int boardMade = gfx.SpriteCount();
  for (int i = 0; i < 120; ++i) {
    gfx.FillRoundRect(0, 0, 190, 190, 12, static_cast<TColor>(i));
    gfx.FillCircle(50, 50, 20, 0x336699);
    ASSERT_TRUE(Within(gfx.SpriteCache())) << i;
  }
  EXPECT_EQ(gfx.SpriteCount(), boardMade + 120);
  EXPECT_GT(gfx.SpriteCache().Bytes, gfx.SpriteCache().Budget * 9 / 10);
  const int made = gfx.SpriteCount();
  gfx.FillRoundRect(0, 0, 190, 190, 12, 119);
  EXPECT_EQ(gfx.SpriteCount(), made);
  gfx.FillRoundRect(0, 0, 190, 190, 12, 0);
  EXPECT_EQ(gfx.SpriteCount(), made + 1);
}

TEST_F(Surface, LaidOutTextStaysWithinItsBudgetAndTheButtonsStay) {
  // Log lines of 400 characters: 1000 of them weigh some 7 MB.
  gfx.Text(10, 10, "New game", 14, 0xFFFFFF, taLeft, true);
  const int buttonMade = gfx.TextLayoutCount();
  const std::string filler(390, 'x');
  for (int i = 0; i < 1000; ++i) {
    gfx.Text(10, 30, filler + std::to_string(i), 12, 0xFFFFFF, taLeft, false);
    gfx.Text(10, 10, "New game", 14, 0xFFFFFF, taLeft, true);
    ASSERT_TRUE(Within(gfx.TextCache())) << i;
  }
  EXPECT_EQ(gfx.TextLayoutCount(), buttonMade + 1000);
  EXPECT_GT(gfx.TextCache().Bytes, gfx.TextCache().Budget * 9 / 10);
  const int made = gfx.TextLayoutCount();
  EXPECT_GT(gfx.TextWidth(filler + "999", 12, false), 0);
  EXPECT_EQ(gfx.TextLayoutCount(), made);
  EXPECT_GT(gfx.TextWidth(filler + "0", 12, false), 0);
  EXPECT_EQ(gfx.TextLayoutCount(), made + 1);
}

// Whatever gave way to newer entries is made again when it is next drawn,
// and comes out exactly as the first time.
TEST_F(Surface, WhatIsMadeAgainAfterEvictionDrawsTheSamePixels) {
  struct TCase {
    const char* Name;
    std::function<void(TLclGfx&)> Draw;
    std::function<void(TLclGfx&, int)> Other;  // the i-th of many other entries
    int Others;  // more than the cache holds beside the first
    std::function<int(const TLclGfx&)> Made;
  };
  const std::string filler(390, 'x');
  const TCase cases[] = {
      {"face", [](TLclGfx& g) { g.DrawCard(7, 3, 2, 300, 425); },
       [](TLclGfx& g, int i) { g.DrawCard(i % 52, 0, 0, 600, 850); }, 40,
       [](const TLclGfx& g) { return g.ScaledFaceCount(); }},
      {"rounded rectangle", [](TLclGfx& g) { g.FillRoundRect(5, 5, 190, 150, 14, 0x8B2A2A); },
       [](TLclGfx& g, int i) { g.FillRoundRect(0, 0, 190, 190, 12, static_cast<TColor>(i)); }, 120,
       [](const TLclGfx& g) { return g.SpriteCount(); }},
      {"ring", [](TLclGfx& g) { g.StrokeCircle(100, 100, 31.5, 3, 0xD4A017); },
       [](TLclGfx& g, int i) { g.FillRoundRect(0, 0, 190, 190, 12, static_cast<TColor>(i)); }, 120,
       [](const TLclGfx& g) { return g.SpriteCount(); }},
      {"text", [](TLclGfx& g) { g.Text(20, 40, "East discards the 3 of Hearts.", 19, 0xE0E0E0, taLeft, false); },
       [&](TLclGfx& g, int i) { g.Text(0, 300, filler + std::to_string(i), 12, 0, taLeft, false); },
       1000, [](const TLclGfx& g) { return g.TextLayoutCount(); }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TLclGfx fresh;
    fresh.Canvas = painter.get();
    image.fill(Qt::black);
    k.Draw(fresh);
    const QImage first = image.copy();
    const int made = k.Made(fresh);
    for (int i = 0; i < k.Others; ++i) k.Other(fresh, i);
    image.fill(Qt::black);
    const int before = k.Made(fresh);
    k.Draw(fresh);
    EXPECT_EQ(k.Made(fresh), before + 1);  // it had gone, and was made again
    EXPECT_GT(before, made);
    EXPECT_TRUE(image == first);
  }
}

TEST_F(Surface, TheHandsSizeIsWarmedBeforeAnyCardIsDrawnThere) {
  gfx.ExpectCardSize(60, 85, 1.0);  // the hand, from the layout, in the menu
  gfx.DrawCard(5, 0, 0, 30, 43);    // a seat's card
  gfx.WarmAllFaces();
  EXPECT_EQ(gfx.ScaledFaceCount(), 104);  // both whole decks, each face once
  EXPECT_FALSE(gfx.WarmOneFace());
  for (int32_t card = 0; card < 52; ++card) {
    gfx.DrawCard(card, 0, 0, 60, 85);
    gfx.DrawCard(card, 100, 0, 30, 43);
  }
  EXPECT_EQ(gfx.ScaledFaceCount(), 104);
  // Made on the warming threads, the faces are those drawing makes itself.
  const auto draw = [&](TLclGfx& g) {
    image.fill(Qt::transparent);
    g.DrawCard(51, 0, 0, 60, 85);
    g.DrawCard(51, 100, 0, 30, 43);
    return image.copy();
  };
  const QImage warmed = draw(gfx);
  TLclGfx onDemand;
  onDemand.Canvas = painter.get();
  EXPECT_TRUE(draw(onDemand) == warmed);
  EXPECT_EQ(onDemand.ScaledFaceCount(), 2);
}

// Large rounded rectangles come from a small one's corners and solid bars:
// pixel for pixel what drawing the whole outline gives, but for rounding.
TEST(LargeRoundRects, MatchTheWholeOutlineDrawnDirectly) {
  struct TCase {
    double Radius;
    int Pen;  // 0: filled
  };
  const TCase cases[] = {{0, 0}, {12, 0},   {16.5, 0}, {40, 0}, {0, 1},
                         {9, 1}, {16.5, 3}, {34, 4},   {2, 6}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << k.Radius << " pen " << k.Pen);
    QImage split(420, 300, QImage::Format_ARGB32_Premultiplied), whole = split;
    split.fill(Qt::white);
    whole.fill(Qt::white);
    const QRect box(7, 5, 401, 283);
    {
      QPainter p(&split);
      TLclGfx gfx;
      gfx.Canvas = &p;
      if (k.Pen == 0)
        gfx.FillRoundRect(box.x(), box.y(), box.width(), box.height(), k.Radius, 0x8B2A2A);
      else
        gfx.StrokeRoundRect(box.x(), box.y(), box.width(), box.height(), k.Radius, k.Pen, 0x8B2A2A);
    }
    {
      QPainter p(&whole);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(k.Pen == 0 ? QBrush(QColor(0x8B, 0x2A, 0x2A)) : QBrush(Qt::NoBrush));
      p.setPen(k.Pen == 0 ? QPen(Qt::NoPen) : QPen(QColor(0x8B, 0x2A, 0x2A), k.Pen));
      const double half = k.Pen / 2.0;
      const double r = k.Pen == 0 ? k.Radius : std::max(0.0, k.Radius - half);
      p.drawRoundedRect(QRectF(box).adjusted(half, half, -half, -half), r, r);
    }
    // A corner copied from a sprite is blended once more than one drawn
    // directly: a channel may round one step apart.
    int differ = 0;
    for (int y = 0; y < split.height(); ++y)
      for (int x = 0; x < split.width(); ++x) {
        const QRgb a = split.pixel(x, y), b = whole.pixel(x, y);
        differ += std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1 ||
                  std::abs(qBlue(a) - qBlue(b)) > 1;
      }
    EXPECT_EQ(differ, 0);
  }
}

// Faces are made from the card files as they decode, in straight alpha,
// premultiplied row by row: the same as from a premultiplied copy.
TEST(Mitchell, StraightAlphaGivesWhatAPremultipliedCopyGives) {
  QImage straight(61, 83, QImage::Format_ARGB32);
  for (int y = 0; y < straight.height(); ++y)
    for (int x = 0; x < straight.width(); ++x)
      straight.setPixel(x, y, qRgba(x * 4, y * 3, (x * y) & 255, (x * 7 + y * 5) & 255));
  const QImage copy = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (const QSize size : {QSize(17, 23), QSize(61, 83), QSize(130, 170)})
    EXPECT_EQ(ResampleMitchell(straight, size.width(), size.height()),
              ResampleMitchell(copy, size.width(), size.height()));
}
