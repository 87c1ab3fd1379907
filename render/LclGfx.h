// TGfx on Qt: a QPainter on the main window's off-screen image.
#pragma once

#include <QFont>
#include <QImage>
#include <QStaticText>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ByteCache.h"
#include "DravGfx.h"

class QPainter;

class TLclGfx : public TGfx {
public:
  // The caches' bounds. Faces: every card at the two sizes a game draws at
  // 2560 x 1440 (hand 364 x 516 and seats 74 x 105, 39 MiB) with a little
  // to spare, so that no deal resamples inside a frame there. Sprites:
  // twice the busiest frame's at that size (3 MB), so that an animation's
  // passing shapes come and go while the board's stay. Laid-out text: some
  // 2000 strings, more than a whole game's log.
  static constexpr size_t FaceBudget = 40u << 20;
  static constexpr size_t SpriteBudget = 8u << 20;
  static constexpr size_t TextBudget = 2u << 20;

  TLclGfx();
  ~TLclGfx() override;

  // The surface drawn on, set by the owner before every drawing pass; not owned.
  QPainter* Canvas = nullptr;

  void FillRect(double x, double y, double w, double h, TColor color) override;
  void FillRectAlpha(double x, double y, double w, double h, TColor color, double alpha) override;
  void FillRoundRect(double x, double y, double w, double h, double radius, TColor color) override;
  void StrokeRoundRect(double x, double y, double w, double h, double radius, double width,
                       TColor color) override;
  void FillCircle(double cx, double cy, double r, TColor color) override;
  void StrokeCircle(double cx, double cy, double r, double width, TColor color) override;
  void Line(double x1, double y1, double x2, double y2, double width, TColor color) override;
  void FillPolygon(const TPointFArray& points, TColor color) override;
  void Text(double x, double y, const std::string& s, double size, TColor color, TTextAlign align,
            bool bold) override;
  double TextWidth(const std::string& s, double size, bool bold) override;
  void DrawCard(int32_t card, double x, double y, double w, double h) override;
  void SetClip(double x, double y, double w, double h) override;
  void ResetClip() override;

  // Resource name of a card face, e.g. CARD_CLUBS_01 for card 0.
  static QString CardResourceName(int32_t card);

  // The costly work done so far: faces resampled, shapes rasterised into
  // sprites, strings laid out. A frame that does none of it is cheap.
  int ScaledFaceCount() const { return FScaledMade; }
  int SpriteCount() const { return FSpritesMade; }
  int TextLayoutCount() const { return FTextsMade; }

  struct TCacheUse {
    size_t Bytes = 0;
    size_t Budget = 0;
    size_t Count = 0;
  };
  TCacheUse FaceCache() const { return Use(FFaces); }
  TCacheUse SpriteCache() const { return Use(FSprites); }
  TCacheUse TextCache() const { return Use(FTexts); }

  // A card size the coming frames will draw though none has drawn it yet
  // (the hand, before a game starts): warmed like the sizes drawn.
  void ExpectCardSize(double w, double h, double dpr);
  // Resamples one face not yet cached at the two sizes used most recently,
  // so that a deal does not resample five faces inside one frame. Meant for
  // idle moments; false when there is nothing left to do, or when those
  // sizes' whole decks would not fit the budget (warming would only evict
  // what it made before).
  bool WarmOneFace();
  // Every face WarmOneFace would make, made at once on a few threads.
  void WarmAllFaces();
  // Makes ready what the first frame needs before anyone waits for it:
  // draws it once on target (fonts, strings and sprites then made), then
  // every face of the sizes in use.
  void Prepare(QImage& target, const std::function<void(TGfx&)>& draw);

private:
  // A face's size in device pixels and the ratio it is drawn at.
  struct TFaceSize {
    int W = 0;
    int H = 0;
    int DprMilli = 1000;
    bool operator==(const TFaceSize&) const = default;
  };
  struct TFaceKey {
    int32_t Card = 0;
    TFaceSize Size;
    bool operator==(const TFaceKey&) const = default;
  };
  struct TFaceKeyHash {
    size_t operator()(const TFaceKey& k) const;
  };

  template <class Cache>
  static TCacheUse Use(const Cache& c) {
    return {c.Bytes(), c.Budget(), c.Count()};
  }

  // Antialiased circles are costly to rasterise and a frame draws hundreds
  // of them in a handful of sizes and colours: each is drawn once into a
  // small image and then copied. Circle boxes sit on whole pixels, so the
  // copy is exactly what direct drawing would give.
  void DrawCircleSprite(double cx, double cy, double r, int pen, TColor color);
  // The same for any shape: key names the shape (size, colour, pen) relative
  // to its whole-pixel box at (x, y) of w x h; paint draws it there at (0, 0).
  static constexpr int64_t MaxSpriteArea = 200 * 200;
  // A circle has no straight part to fill solid, and a ring's image is
  // mostly clear pixels, which copying skips: larger ones still pay.
  static constexpr int64_t MaxCircleSpriteArea = 400 * 400;
  template <class Paint>
  void DrawSprite(const std::string& key, int x, int y, int w, int h, Paint paint,
                  int64_t maxArea = MaxSpriteArea);
  // The cached image of a shape, made on first use.
  template <class Paint>
  QImage Sprite(const std::string& key, int w, int h, Paint paint);
  // The corners of a large rounded rectangle on box, each a square of the
  // given side, copied from the sprite of a small one that shape(side)
  // paints; the caller draws the straight rest. False, with nothing drawn,
  // where that would not pay or not come out exact.
  template <class Shape>
  bool DrawRoundCorners(const QRect& box, int corner, const std::string& key, Shape shape);

  double DeviceRatio() const;
  static TFaceSize FaceSizeFor(double w, double h, double dpr);
  const QImage& Source(int32_t card);
  QImage Face(int32_t card, TFaceSize size);
  QImage MakeFace(int32_t card, TFaceSize size);
  void TouchSize(TFaceSize size);
  std::vector<TFaceSize> WarmSizes() const;

  const QFont& FontFor(double size, bool bold);
  // Laying text out is the costly part of drawing it, and a frame shows the
  // same few dozen strings again and again: each string, size and weight is
  // laid out once.
  struct TTextEntry {
    QStaticText Layout;
    double Width = 0;
    double Height = 0;  // of the font's line: ascent plus descent
  };
  TTextEntry TextFor(const std::string& s, double size, bool bold);

  TByteCache<TFaceKey, QImage, TFaceKeyHash> FFaces{FaceBudget};
  TByteCache<std::string, QImage> FSprites{SpriteBudget};
  TByteCache<std::string, TTextEntry> FTexts{TextBudget};

  // The full-size face last read, in one reused image: faces are made from
  // it once per size, so keeping all 52 (32 MB) would buy nothing, and
  // reading into the same pixels spares a fresh allocation each time.
  QImage FSource;
  int32_t FSourceCard = -1;
  // Sizes drawn (or expected) lately, the latest last; faces of a size that
  // drops off go with it.
  std::vector<TFaceSize> FSizes;
  int FScaledMade = 0;
  int FSpritesMade = 0;
  int FTextsMade = 0;
  QFont FFont;
  int FFontPixels = 0;
  bool FFontBold = false;
};
