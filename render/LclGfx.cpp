#include "LclGfx.h"

#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Board.h"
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

// Card sizes whose faces are kept: the hand and the seats' cards, and room
// for the sizes just before a resize.
constexpr size_t KeptSizes = 4;
constexpr int MinCardPixels = 8;
// What a cached image costs besides its pixels and key: the cache's nodes
// and the image's header.
constexpr size_t EntryOverhead = 256;
// A laid-out string weighs about 400 bytes and 14 a character (its text,
// glyphs and their positions; measured on the heap): with the cache's own
// nodes, 512 and 16.
constexpr size_t TextEntryBytes = 512;
constexpr size_t TextBytesPerChar = 16;

size_t ImageBytes(const QImage& image, size_t keyBytes) {
  return static_cast<size_t>(image.sizeInBytes()) + keyBytes + EntryOverhead;
}

}  // namespace

TLclGfx::TLclGfx() {
  VaskelInitResources();
  FFont.setFamilies({QStringLiteral("sans-serif")});
  FFont.setStyleHint(QFont::SansSerif);
  // Grey antialiasing always, also on the window's opaque back buffer where
  // the desktop may ask for the colour-fringed kind: text then looks as on
  // the image the first frame is prepared on, whose glyphs it reuses.
  FFont.setStyleStrategy(QFont::NoSubpixelAntialias);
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
QImage TLclGfx::Sprite(const std::string& key, int w, int h, Paint paint) {
  const double dpr = DeviceRatio();
  const std::string full = key + '@' + std::to_string(qRound(dpr * 1000));
  if (const QImage* sprite = FSprites.Find(full)) return *sprite;
  QImage sprite(qCeil(w * dpr), qCeil(h * dpr), QImage::Format_ARGB32_Premultiplied);
  sprite.setDevicePixelRatio(dpr);
  sprite.fill(Qt::transparent);
  {
    QPainter p(&sprite);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
  }
  ++FSpritesMade;
  FSprites.Put(full, sprite, ImageBytes(sprite, full.capacity()));
  return sprite;
}

template <class Paint>
void TLclGfx::DrawSprite(const std::string& key, int x, int y, int w, int h, Paint paint,
                         int64_t maxArea) {
  if (w <= 0 || h <= 0) return;
  // Copying a large image with alpha costs more than drawing a mostly solid
  // shape: big ones are drawn directly, the same way.
  if (static_cast<int64_t>(w) * h > maxArea) {
    Canvas->save();
    Canvas->translate(x, y);
    paint(*Canvas);
    Canvas->restore();
    return;
  }
  Canvas->drawImage(QPoint(x, y), Sprite(key, w, h, paint));
}

template <class Shape>
bool TLclGfx::DrawRoundCorners(const QRect& box, int corner, const std::string& key, Shape shape) {
  const double dpr = DeviceRatio();
  if (static_cast<int64_t>(box.width()) * box.height() <= MaxSpriteArea || dpr != std::floor(dpr) ||
      2 * corner > box.width() || 2 * corner > box.height())
    return false;
  if (corner == 0) return true;
  // A small one with the same corners and a little straight edge between.
  const int side = 2 * corner + 2;
  const QImage small = Sprite(key + "s" + std::to_string(side), side, side, shape(side));
  const int far = side - corner;
  const int right = box.right() + 1 - corner, bottom = box.bottom() + 1 - corner;
  const auto copy = [&](int x, int y, int sx, int sy) {
    Canvas->drawImage(QRectF(x, y, corner, corner), small,
                      QRectF(sx * dpr, sy * dpr, corner * dpr, corner * dpr));
  };
  copy(box.x(), box.y(), 0, 0);
  copy(right, box.y(), far, 0);
  copy(box.x(), bottom, 0, far);
  copy(right, bottom, far, far);
  return true;
}

double TLclGfx::DeviceRatio() const {
  return Canvas && Canvas->device() ? Canvas->device()->devicePixelRatioF() : 1.0;
}

// A rounded rectangle on whole pixels is straight, and so each pixel fully
// covered or not at all, outside the squares at its corners: a large one
// is drawn as those corners, copied from a small one's sprite, and solid
// bars, where rasterising its whole outline took half a frame's time.
void TLclGfx::FillRoundRect(double x, double y, double w, double h, double radius, TColor color) {
  const QRect box = Corners(x, y, w, h);
  const double r = Px(2 * radius) / 2.0;
  const std::string key = "rr" + std::to_string(qRound(r * 2)) + "c" + std::to_string(color);
  const auto shape = [&](int bw, int bh) {
    return [=](QPainter& p) {
      p.setPen(Qt::NoPen);
      p.setBrush(ToQColor(color));
      p.drawRoundedRect(QRectF(0, 0, bw, bh), r, r);
    };
  };
  const int k = qCeil(r);
  if (DrawRoundCorners(box, k, key, [&](int side) { return shape(side, side); })) {
    // Between the corners top to bottom, and the sides between them.
    const QColor c = ToQColor(color);
    const int middle = box.height() - 2 * k;
    Canvas->fillRect(box.adjusted(k, 0, -k, 0), c);
    Canvas->fillRect(QRect(box.x(), box.y() + k, k, middle), c);
    Canvas->fillRect(QRect(box.right() + 1 - k, box.y() + k, k, middle), c);
    return;
  }
  DrawSprite(key + "b" + std::to_string(box.width()) + "x" + std::to_string(box.height()), box.x(),
             box.y(), box.width(), box.height(), shape(box.width(), box.height()));
}

void TLclGfx::StrokeRoundRect(double x, double y, double w, double h, double radius, double width,
                              TColor color) {
  const QRect box = Corners(x, y, w, h);
  const int pw = PenWidth(width);
  const double r = std::max(0.0, Px(2 * radius) / 2.0 - pw / 2.0);
  const std::string key =
      "sr" + std::to_string(qRound(r * 2)) + "p" + std::to_string(pw) + "c" + std::to_string(color);
  const auto shape = [&](int bw, int bh) {
    return [=](QPainter& p) {
      p.setPen(QPen(ToQColor(color), pw));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(InsetForPen(QRectF(0, 0, bw, bh), pw), r, r);
    };
  };
  // Past its corners the outline is four bars of the pen's width.
  const int k = qCeil(pw / 2.0 + r);
  if (DrawRoundCorners(box, k, key, [&](int side) { return shape(side, side); })) {
    const QColor c = ToQColor(color);
    const int across = box.width() - 2 * k, down = box.height() - 2 * k;
    Canvas->fillRect(QRect(box.x() + k, box.y(), across, pw), c);
    Canvas->fillRect(QRect(box.x() + k, box.bottom() + 1 - pw, across, pw), c);
    Canvas->fillRect(QRect(box.x(), box.y() + k, pw, down), c);
    Canvas->fillRect(QRect(box.right() + 1 - pw, box.y() + k, pw, down), c);
    return;
  }
  DrawSprite(key + "b" + std::to_string(box.width()) + "x" + std::to_string(box.height()), box.x(),
             box.y(), box.width(), box.height(), shape(box.width(), box.height()));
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
  }, MaxCircleSpriteArea);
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

TLclGfx::TTextEntry TLclGfx::TextFor(const std::string& s, double size, bool bold) {
  const int pixels = std::max(6, Px(size));
  std::string key = s;
  key += '\x1f';
  key += std::to_string(bold ? -pixels : pixels);
  if (const TTextEntry* e = FTexts.Find(key)) return *e;
  const QFont& font = FontFor(size, bold);
  const QFontMetricsF fm(font);
  const QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  TTextEntry e;
  e.Width = s.empty() ? 0 : fm.horizontalAdvance(text);
  e.Height = fm.height();
  e.Layout.setText(text);
  e.Layout.setTextFormat(Qt::PlainText);
  e.Layout.setPerformanceHint(QStaticText::AggressiveCaching);
  // Laid out now, for the surface's scale (a painter's translation does not
  // matter to a static text), rather than at its first drawing.
  QTransform scale;
  if (Canvas) {
    const QTransform m = Canvas->deviceTransform();
    scale = QTransform(m.m11(), m.m12(), m.m21(), m.m22(), 0, 0);
  }
  e.Layout.prepare(scale, font);
  ++FTextsMade;
  const size_t bytes = TextEntryBytes + TextBytesPerChar * static_cast<size_t>(text.size());
  FTexts.Put(key, e, key.capacity() + bytes);
  return e;
}

void TLclGfx::Text(double x, double y, const std::string& s, double size, TColor color,
                   TTextAlign align, bool bold) {
  const TTextEntry e = TextFor(s, size, bold);
  if (align == taCenter) x -= e.Width * 0.5;
  if (align == taRight) x -= e.Width;
  Canvas->setFont(FontFor(size, bold));
  Canvas->setPen(ToQColor(color));
  // A static text's position is the top of its line, where the ascent starts.
  Canvas->drawStaticText(QPointF(Px(x), Px(y - e.Height * 0.5)), e.Layout);
}

double TLclGfx::TextWidth(const std::string& s, double size, bool bold) {
  if (s.empty()) return 0;
  return TextFor(s, size, bold).Width;
}

QString TLclGfx::CardResourceName(int32_t card) {
  static const char* const Suits[SuitCount] = {"CLUBS", "DIAMONDS", "HEARTS", "SPADES"};
  return QStringLiteral("CARD_%1_%2")
      .arg(QLatin1String(Suits[CardSuit(card) & 3]))
      .arg(CardRank(card), 2, 10, QLatin1Char('0'));
}

size_t TLclGfx::TFaceKeyHash::operator()(const TFaceKey& k) const {
  const auto u = [](int v) { return static_cast<uint64_t>(v); };
  return std::hash<uint64_t>()((u(k.Card) << 56) ^ (u(k.Size.W) << 36) ^ (u(k.Size.H) << 16) ^
                               u(k.Size.DprMilli));
}

TLclGfx::TFaceSize TLclGfx::FaceSizeFor(double w, double h, double dpr) {
  // On a high-density surface the face is resampled at device pixels and
  // tagged with the ratio, so it is drawn at its logical size, crisp.
  const int iw = std::max(MinCardPixels, Px(w));
  const int ih = std::max(MinCardPixels, Px(h));
  if (dpr == 1.0) return {iw, ih, 1000};
  return {qRound(iw * dpr), qRound(ih * dpr), qRound(dpr * 1000)};
}

const QImage& TLclGfx::Source(int32_t card) {
  if (card != FSourceCard) {
    FSourceCard = card;
    QImageReader reader(QStringLiteral(":/") + CardResourceName(card), "PNG");
    if (!reader.read(&FSource)) FSource = QImage();
  }
  return FSource;
}

QImage TLclGfx::MakeFace(int32_t card, TFaceSize size) {
  QImage face = ResampleMitchell(Source(card), size.W, size.H);
  if (size.DprMilli != 1000) face.setDevicePixelRatio(size.DprMilli / 1000.0);
  ++FScaledMade;
  FFaces.Put({card, size}, face, ImageBytes(face, 0));
  return face;
}

QImage TLclGfx::Face(int32_t card, TFaceSize size) {
  TouchSize(size);
  if (const QImage* face = FFaces.Find({card, size})) return *face;
  if (Source(card).isNull()) return QImage();
  return MakeFace(card, size);
}

void TLclGfx::TouchSize(TFaceSize size) {
  if (!FSizes.empty() && FSizes.back() == size) return;
  const auto it = std::find(FSizes.begin(), FSizes.end(), size);
  if (it != FSizes.end()) {
    std::rotate(it, it + 1, FSizes.end());
    return;
  }
  FSizes.push_back(size);
  if (FSizes.size() <= KeptSizes) return;
  // A size not drawn lately (the window was resized) takes its faces along
  // rather than leave them to age out.
  const TFaceSize gone = FSizes.front();
  FSizes.erase(FSizes.begin());
  FFaces.EraseIf([&](const TFaceKey& k) { return k.Size == gone; });
}

void TLclGfx::ExpectCardSize(double w, double h, double dpr) { TouchSize(FaceSizeFor(w, h, dpr)); }

std::vector<TLclGfx::TFaceSize> TLclGfx::WarmSizes() const {
  const size_t n = std::min<size_t>(2, FSizes.size());
  std::vector<TFaceSize> sizes(FSizes.end() - static_cast<std::ptrdiff_t>(n), FSizes.end());
  size_t decks = 0;
  for (const TFaceSize& s : sizes)
    decks += DeckSize * (static_cast<size_t>(s.W) * static_cast<size_t>(s.H) * 4 + EntryOverhead);
  if (decks > FFaces.Budget()) sizes.clear();
  return sizes;
}

bool TLclGfx::WarmOneFace() {
  const std::vector<TFaceSize> sizes = WarmSizes();
  // Card by card, so that each full-size face is read once for all sizes.
  for (int32_t card = 0; card < DeckSize; ++card)
    for (const TFaceSize& size : sizes) {
      if (FFaces.Contains({card, size}) || Source(card).isNull()) continue;
      MakeFace(card, size);
      return true;
    }
  return false;
}

void TLclGfx::WarmAllFaces() {
  const std::vector<TFaceSize> sizes = WarmSizes();
  struct TJob {
    int32_t Card;
    std::vector<QImage> Faces;  // one per size; stays null where cached
    std::vector<bool> Wanted;
  };
  std::vector<TJob> jobs;
  for (int32_t card = 0; card < DeckSize; ++card) {
    TJob job{card, std::vector<QImage>(sizes.size()), std::vector<bool>(sizes.size())};
    bool any = false;
    for (size_t i = 0; i < sizes.size(); ++i)
      any |= job.Wanted[i] = !FFaces.Contains({card, sizes[i]});
    if (any) jobs.push_back(std::move(job));
  }
  // Reading and resampling touch nothing shared, so a few threads take the
  // cards in turn, each with its own full-size face; the cache is filled
  // here afterwards.
  std::atomic<size_t> next{0};
  const auto work = [&] {
    QImage source;
    for (size_t j = next++; j < jobs.size(); j = next++) {
      QImageReader reader(QStringLiteral(":/") + CardResourceName(jobs[j].Card), "PNG");
      if (!reader.read(&source)) continue;
      for (size_t i = 0; i < sizes.size(); ++i)
        if (jobs[j].Wanted[i]) jobs[j].Faces[i] = ResampleMitchell(source, sizes[i].W, sizes[i].H);
    }
  };
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  const size_t helpers = std::min<size_t>(jobs.size() / 8, cores - 1);
  std::vector<std::thread> pool;
  for (size_t k = 0; k < helpers; ++k) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  for (TJob& job : jobs)
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (job.Faces[i].isNull()) continue;
      if (sizes[i].DprMilli != 1000) job.Faces[i].setDevicePixelRatio(sizes[i].DprMilli / 1000.0);
      ++FScaledMade;
      FFaces.Put({job.Card, sizes[i]}, job.Faces[i], ImageBytes(job.Faces[i], 0));
    }
}

void TLclGfx::Prepare(QImage& target, const std::function<void(TGfx&)>& draw) {
  {
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPainter* const owner = Canvas;
    Canvas = &painter;
    draw(*this);
    Canvas = owner;
  }
  WarmAllFaces();
}

void TLclGfx::DrawCard(int32_t card, double x, double y, double w, double h) {
  if (card < 0 || card > 51) return;
  const QImage face = Face(card, FaceSizeFor(w, h, DeviceRatio()));
  if (face.isNull()) {
    // The faces are built into the program; should one ever be missing,
    // show a blank card rather than nothing.
    const int iw = std::max(MinCardPixels, Px(w)), ih = std::max(MinCardPixels, Px(h));
    FillRoundRect(x, y, iw, ih, iw * 0.06, 0xFBF8F0);
    StrokeRoundRect(x, y, iw, ih, iw * 0.06, 1, 0x6B6257);
    return;
  }
  Canvas->drawImage(QPoint(Px(x), Px(y)), face);
}

void TLclGfx::SetClip(double x, double y, double w, double h) {
  Canvas->setClipRect(Corners(x, y, w, h));
}

void TLclGfx::ResetClip() { Canvas->setClipping(false); }
