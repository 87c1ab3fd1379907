// TGfx on Qt: a QPainter on the main window's off-screen image.
#pragma once

#include <QFont>
#include <QImage>
#include <QStaticText>
#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <memory>

#include "DravGfx.h"

class QPainter;

class TLclGfx : public TGfx {
public:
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
  // Number of faces resampled so far (each size and card once while cached).
  int ScaledFaceCount() const { return FScaledMade; }
  // Resamples one face not yet drawn at the two sizes used most recently, so
  // that a deal does not resample five faces inside one frame. Meant for idle
  // moments; false when there is nothing left to do.
  bool WarmOneFace();

private:
  struct TScaledSet {
    std::array<QImage, 52> Faces;
    uint64_t LastUse = 0;
  };

  // Antialiased circles are costly to rasterise and a frame draws hundreds
  // of them in a handful of sizes and colours: each is drawn once into a
  // small image and then copied. Circle boxes sit on whole pixels, so the
  // copy is exactly what direct drawing would give.
  void DrawCircleSprite(double cx, double cy, double r, int pen, TColor color);
  // The same for any shape: key names the shape (size, colour, pen) relative
  // to its whole-pixel box at (x, y) of w x h; paint draws it there at (0, 0).
  template <class Paint>
  void DrawSprite(const std::string& key, int x, int y, int w, int h, Paint paint);

  const QImage& Source(int32_t card);
  const QImage& Scaled(int32_t card, int w, int h);
  const QFont& FontFor(double size, bool bold);
  // Laying text out is the costly part of drawing it, and a frame shows the
  // same few dozen strings again and again: each string, size and weight is
  // laid out once.
  struct TTextEntry {
    QStaticText Layout;
    double Width = 0;
    bool Prepared = false;
  };
  TTextEntry& TextFor(const std::string& s, double size, bool bold);
  std::unordered_map<std::string, TTextEntry> FTexts;

  std::array<QImage, 52> FSources;
  // Faces by size. The hand and the cards on the board are drawn at two
  // sizes in every frame, so a few sizes are kept rather than one.
  std::map<std::pair<int, int>, TScaledSet> FScaled;
  uint64_t FUseClock = 0;
  int FScaledMade = 0;
  struct TSprite {
    QImage Image;
    uint64_t LastUse = 0;
  };
  // When full, the older half goes: shapes of a passing animation leave,
  // the board's stay.
  void TrimSprites();
  std::unordered_map<std::string, TSprite> FSprites;
  uint64_t FSpriteClock = 0;
  QFont FFont;
  int FFontPixels = 0;
  bool FFontBold = false;
};
