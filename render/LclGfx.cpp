#include "LclGfx.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "MitchellResample.h"
#include "VaskelResources.h"

namespace {

// Pixel positions round half to even, like every other rounding here.
int Px(double v) { return static_cast<int>(std::lrint(v)); }

QColor ToQColor(TColor c, int alpha = 255) {
  return QColor(static_cast<int>((c >> 16) & 255), static_cast<int>((c >> 8) & 255),
                static_cast<int>(c & 255), alpha);
}

// The far corner is rounded from the sum, not from a rounded width, so that
// neighbouring rectangles meet without gaps or overlaps.
QRect Corners(double x, double y, double w, double h) {
  const int x1 = Px(x), y1 = Px(y);
  return QRect(x1, y1, Px(x + w) - x1, Px(y + h) - y1);
}

int PenWidth(double width) { return std::max(1, Px(width)); }

// A stroke of pen width pw lies inside the shape's box, as the fills do.
QRectF InsetForPen(const QRectF& r, int pw) {
  const double half = pw / 2.0;
  return r.adjusted(half, half, -half, -half);
}

constexpr int KeptSizes = 4;
constexpr size_t MaxSprites = 512;
constexpr int64_t MaxSpriteArea = 200 * 200;
constexpr size_t MaxTexts = 2048;
constexpr int MinCardPixels = 8;

}  // namespace

TLclGfx::TLclGfx() {
  VaskelInitResources();
  FFont.setFamilies({QStringLiteral("sans-serif")});
  FFont.setStyleHint(QFont::SansSerif);
}

TLclGfx::~TLclGfx() = default;

void TLclGfx::FillRect(double x, double y, double w, double h, TColor color) {
  Canvas->fillRect(Corners(x, y, w, h), ToQColor(color));
}

void TLclGfx::FillRectAlpha(double x, double y, double w, double h, TColor color, double alpha) {
  if (alpha <= 0.004) return;
  if (alpha >= 0.996) {
    FillRect(x, y, w, h, color);
    return;
  }
  Canvas->fillRect(Corners(x, y, w, h), ToQColor(color, Px(alpha * 255)));
}

template <class Paint>
void TLclGfx::DrawSprite(const std::string& key, int x, int y, int w, int h, Paint paint) {
  if (w <= 0 || h <= 0) return;
  // Copying a large image with alpha costs more than drawing a mostly solid
  // shape: big ones are drawn directly, the same way.
  if (static_cast<int64_t>(w) * h > MaxSpriteArea) {
    Canvas->save();
    Canvas->translate(x, y);
    paint(*Canvas);
    Canvas->restore();
    return;
  }
  const double dpr = Canvas->device() ? Canvas->device()->devicePixelRatioF() : 1.0;
  if (FSprites.size() > MaxSprites) TrimSprites();
  TSprite& entry = FSprites[key + '@' + std::to_string(qRound(dpr * 1000))];
  entry.LastUse = ++FSpriteClock;
  QImage& sprite = entry.Image;
  if (sprite.isNull()) {
    sprite = QImage(qCeil(w * dpr), qCeil(h * dpr), QImage::Format_ARGB32_Premultiplied);
    sprite.setDevicePixelRatio(dpr);
    sprite.fill(Qt::transparent);
    QPainter p(&sprite);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
  }
  Canvas->drawImage(QPoint(x, y), sprite);
}

void TLclGfx::TrimSprites() {
  std::vector<uint64_t> uses;
  uses.reserve(FSprites.size());
  for (const auto& [key, sprite] : FSprites) uses.push_back(sprite.LastUse);
  auto middle = uses.begin() + static_cast<std::ptrdiff_t>(uses.size() / 2);
  std::nth_element(uses.begin(), middle, uses.end());
  const uint64_t cut = *middle;
  for (auto it = FSprites.begin(); it != FSprites.end();)
    it = it->second.LastUse < cut ? FSprites.erase(it) : std::next(it);
}

void TLclGfx::FillRoundRect(double x, double y, double w, double h, double radius, TColor color) {
  const QRect box = Corners(x, y, w, h);
  const double r = Px(2 * radius) / 2.0;
  const std::string key = "rr" + std::to_string(box.width()) + "x" + std::to_string(box.height()) +
                          "r" + std::to_string(qRound(r * 2)) + "c" + std::to_string(color);
  DrawSprite(key, box.x(), box.y(), box.width(), box.height(), [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(color));
    p.drawRoundedRect(QRectF(0, 0, box.width(), box.height()), r, r);
  });
}

void TLclGfx::StrokeRoundRect(double x, double y, double w, double h, double radius, double width,
                              TColor color) {
  const QRect box = Corners(x, y, w, h);
  const int pw = PenWidth(width);
  const double r = std::max(0.0, Px(2 * radius) / 2.0 - pw / 2.0);
  const std::string key = "sr" + std::to_string(box.width()) + "x" + std::to_string(box.height()) +
                          "r" + std::to_string(qRound(r * 2)) + "p" + std::to_string(pw) + "c" +
                          std::to_string(color);
  DrawSprite(key, box.x(), box.y(), box.width(), box.height(), [&](QPainter& p) {
    p.setPen(QPen(ToQColor(color), pw));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(InsetForPen(QRectF(0, 0, box.width(), box.height()), pw), r, r);
  });
}

void TLclGfx::FillCircle(double cx, double cy, double r, TColor color) {
  DrawCircleSprite(cx, cy, r, 0, color);
}

void TLclGfx::StrokeCircle(double cx, double cy, double r, double width, TColor color) {
  DrawCircleSprite(cx, cy, r, PenWidth(width), color);
}

void TLclGfx::DrawCircleSprite(double cx, double cy, double r, int pen, TColor color) {
  const int x1 = Px(cx - r), y1 = Px(cy - r);
  const int w = Px(cx + r) + 1 - x1, h = Px(cy + r) + 1 - y1;
  const std::string key = "c" + std::to_string(w) + "x" + std::to_string(h) + "p" +
                          std::to_string(pen) + "c" + std::to_string(color);
  DrawSprite(key, x1, y1, w, h, [&](QPainter& p) {
    if (pen == 0) {
      p.setPen(Qt::NoPen);
      p.setBrush(ToQColor(color));
      p.drawEllipse(QRectF(0, 0, w, h));
    } else {
      p.setPen(QPen(ToQColor(color), pen));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(InsetForPen(QRectF(0, 0, w, h), pen));
    }
  });
}

void TLclGfx::Line(double x1, double y1, double x2, double y2, double width, TColor color) {
  const int pw = PenWidth(width);
  // Odd pens run through pixel centres, so straight lines stay sharp.
  const double o = pw % 2 ? 0.5 : 0.0;
  Canvas->setPen(QPen(ToQColor(color), pw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  Canvas->drawLine(QPointF(Px(x1) + o, Px(y1) + o), QPointF(Px(x2) + o, Px(y2) + o));
}

void TLclGfx::FillPolygon(const TPointFArray& points, TColor color) {
  if (points.empty()) return;
  // Whole-pixel vertices; the one-pixel edge runs through pixel centres.
  int x0 = Px(points[0].X), y0 = Px(points[0].Y), x1 = x0, y1 = y0;
  std::string key = "pg" + std::to_string(color);
  for (const TPointF& p : points) {
    const int px = Px(p.X), py = Px(p.Y);
    x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
  }
  QPolygonF poly;
  poly.reserve(static_cast<qsizetype>(points.size()));
  for (const TPointF& p : points) {
    const int px = Px(p.X) - x0, py = Px(p.Y) - y0;
    key += ',' + std::to_string(px) + ' ' + std::to_string(py);
    poly << QPointF(px + 1.5, py + 1.5);
  }
  // Antialiased polygons are slow to rasterise, and the board's are the
  // same every frame: each shape is drawn once, one pixel of margin round it.
  DrawSprite(key, x0 - 1, y0 - 1, x1 - x0 + 3, y1 - y0 + 3, [&](QPainter& p) {
    p.setPen(QPen(ToQColor(color), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(ToQColor(color));
    p.drawPolygon(poly);
  });
}

const QFont& TLclGfx::FontFor(double size, bool bold) {
  const int pixels = std::max(6, Px(size));
  if (pixels != FFontPixels || bold != FFontBold) {
    FFont.setPixelSize(pixels);
    FFont.setBold(bold);
    FFontPixels = pixels;
    FFontBold = bold;
  }
  return FFont;
}

TLclGfx::TTextEntry& TLclGfx::TextFor(const std::string& s, double size, bool bold) {
  const int pixels = std::max(6, Px(size));
  if (FTexts.size() > MaxTexts) FTexts.clear();
  std::string key = s;
  key += '\x1f';
  key += std::to_string(bold ? -pixels : pixels);
  TTextEntry& e = FTexts[key];
  if (!e.Prepared) {
    const QFont& font = FontFor(size, bold);
    const QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    e.Width = s.empty() ? 0 : QFontMetricsF(font).horizontalAdvance(text);
    e.Layout.setText(text);
    e.Layout.setTextFormat(Qt::PlainText);
    e.Layout.setPerformanceHint(QStaticText::AggressiveCaching);
    e.Prepared = true;
  }
  return e;
}

void TLclGfx::Text(double x, double y, const std::string& s, double size, TColor color,
                   TTextAlign align, bool bold) {
  TTextEntry& e = TextFor(s, size, bold);
  const QFont& font = FontFor(size, bold);
  const QFontMetricsF fm(font);
  const double h = fm.height();  // the height of "Ag": ascent plus descent
  if (align == taCenter) x -= e.Width * 0.5;
  if (align == taRight) x -= e.Width;
  Canvas->setFont(font);
  Canvas->setPen(ToQColor(color));
  // A static text's position is the top of its line, where the ascent starts.
  Canvas->drawStaticText(QPointF(Px(x), Px(y - h * 0.5)), e.Layout);
}

double TLclGfx::TextWidth(const std::string& s, double size, bool bold) {
  if (s.empty()) return 0;
  return TextFor(s, size, bold).Width;
}

QString TLclGfx::CardResourceName(int32_t card) {
  static const char* const Suits[4] = {"CLUBS", "DIAMONDS", "HEARTS", "SPADES"};
  return QStringLiteral("CARD_%1_%2")
      .arg(QLatin1String(Suits[(card / 13) & 3]))
      .arg(card % 13 + 1, 2, 10, QLatin1Char('0'));
}

const QImage& TLclGfx::Source(int32_t card) {
  QImage& src = FSources[static_cast<size_t>(card)];
  if (src.isNull()) {
    src = QImage(QStringLiteral(":/") + CardResourceName(card));
    if (!src.isNull()) src = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  return src;
}

const QImage& TLclGfx::Scaled(int32_t card, int w, int h) {
  TScaledSet& set = FScaled[{w, h}];
  set.LastUse = ++FUseClock;
  QImage& face = set.Faces[static_cast<size_t>(card)];
  if (face.isNull()) {
    face = ResampleMitchell(Source(card), w, h);
    ++FScaledMade;
  }
  if (FScaled.size() > KeptSizes) {
    auto oldest = std::min_element(FScaled.begin(), FScaled.end(), [](const auto& a, const auto& b) {
      return a.second.LastUse < b.second.LastUse;
    });
    FScaled.erase(oldest);
  }
  return face;
}

bool TLclGfx::WarmOneFace() {
  std::vector<std::pair<uint64_t, std::pair<int, int>>> recent;
  for (const auto& [size, set] : FScaled) recent.push_back({set.LastUse, size});
  std::sort(recent.rbegin(), recent.rend());
  if (recent.size() > 2) recent.resize(2);
  for (const auto& [use, size] : recent) {
    TScaledSet& set = FScaled[size];
    for (int32_t card = 0; card < 52; ++card) {
      if (!set.Faces[static_cast<size_t>(card)].isNull() || Source(card).isNull()) continue;
      set.Faces[static_cast<size_t>(card)] = ResampleMitchell(Source(card), size.first, size.second);
      ++FScaledMade;
      return true;
    }
  }
  return false;
}

void TLclGfx::DrawCard(int32_t card, double x, double y, double w, double h) {
  if (card < 0 || card > 51) return;
  const int iw = std::max(MinCardPixels, Px(w));
  const int ih = std::max(MinCardPixels, Px(h));
  if (Source(card).isNull()) {
    // The faces are built into the program; should one ever be missing,
    // show a blank card rather than nothing.
    FillRoundRect(x, y, iw, ih, iw * 0.06, 0xFBF8F0);
    StrokeRoundRect(x, y, iw, ih, iw * 0.06, 1, 0x6B6257);
    return;
  }
  // On a high-density surface the face is resampled at device pixels and
  // tagged with the ratio, so it is drawn at its logical size, crisp.
  const double dpr = Canvas->device() ? Canvas->device()->devicePixelRatioF() : 1.0;
  if (dpr == 1.0) {
    Canvas->drawImage(QPoint(Px(x), Px(y)), Scaled(card, iw, ih));
    return;
  }
  QImage face = Scaled(card, qRound(iw * dpr), qRound(ih * dpr));
  face.setDevicePixelRatio(dpr);
  Canvas->drawImage(QPoint(Px(x), Px(y)), face);
}

void TLclGfx::SetClip(double x, double y, double w, double h) {
  Canvas->setClipRect(Corners(x, y, w, h));
}

void TLclGfx::ResetClip() { Canvas->setClipping(false); }
