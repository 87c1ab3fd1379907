// make_cards: draws the 52 card faces and the program icon.
//
//   make_cards OUTDIR [--preview DIR]
//
// writes OUTDIR/cards/card_<suit>_<rank>.png (328 x 465, RGBA, transparent
// rounded corners) and OUTDIR/icons/vaskel*.png plus vaskel.ico.  With
// --preview it also writes contact sheets of the faces at the sizes the table
// uses, for checking the artwork by eye.
//
// Everything is vector drawing with antialiasing; only the rank characters
// come from a font.  The output depends only on Qt's rasteriser and the font,
// so rerunning it on the same machine reproduces the committed files.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCardW = 328;
constexpr int kCardH = 465;
constexpr qreal kCornerRadius = 17.0;

enum class Suit { Clubs, Diamonds, Hearts, Spades };
constexpr std::array<Suit, 4> kSuits = {Suit::Clubs, Suit::Diamonds, Suit::Hearts,
                                        Suit::Spades};
constexpr std::array<const char *, 4> kSuitNames = {"clubs", "diamonds", "hearts", "spades"};

const QColor kRed(0xC0, 0x20, 0x2A);
const QColor kBlack(0x1A, 0x1A, 0x1A);
const QColor kFace(0xFB, 0xFA, 0xF5);
const QColor kEdge(0x8E, 0x8E, 0x8A);
const QColor kInk(0x26, 0x22, 0x20);
const QColor kGold(0xE6, 0xB4, 0x3A);
const QColor kSkin(0xF7, 0xD9, 0xB5);
const QColor kBlue(0x2B, 0x4E, 0xA0);
const QColor kNavy(0x24, 0x30, 0x58);
const QColor kPanel(0xF6, 0xF0, 0xDE);
const QColor kWhite(0xFF, 0xFF, 0xFF);

bool isRed(Suit s) { return s == Suit::Diamonds || s == Suit::Hearts; }
QColor suitColor(Suit s) { return isRed(s) ? kRed : kBlack; }

// ---------------------------------------------------------------------------
// Suit symbols.  Each path is built in a box about 100 units high and then
// centred on its bounding box, so a pip is placed by its centre and height.

QPainterPath centred(QPainterPath path)
{
    const QRectF b = path.boundingRect();
    path.translate(-b.center());
    return path;
}

QPainterPath heartPath()
{
    QPainterPath p;
    p.moveTo(0, 50);
    p.cubicTo(-10, 36, -50, 12, -50, -16);
    p.cubicTo(-50, -36, -37, -46, -24, -46);
    p.cubicTo(-11, -46, -3, -37, 0, -27);
    p.cubicTo(3, -37, 11, -46, 24, -46);
    p.cubicTo(37, -46, 50, -36, 50, -16);
    p.cubicTo(50, 12, 10, 36, 0, 50);
    p.closeSubpath();
    return centred(p);
}

QPainterPath diamondPath()
{
    // Slightly hollow sides read as a playing-card diamond rather than a
    // rotated square.
    QPainterPath p;
    p.moveTo(0, -52);
    p.quadTo(18, -22, 40, 0);
    p.quadTo(18, 22, 0, 52);
    p.quadTo(-18, 22, -40, 0);
    p.quadTo(-18, -22, 0, -52);
    p.closeSubpath();
    return centred(p);
}

QPainterPath spadePath()
{
    QPainterPath p;
    p.moveTo(0, -52);
    p.cubicTo(12, -32, 50, -14, 50, 12);
    p.cubicTo(50, 30, 37, 38, 25, 38);
    p.cubicTo(15, 38, 8, 33, 4, 26);
    p.cubicTo(5, 38, 10, 46, 19, 50);
    p.lineTo(-19, 50);
    p.cubicTo(-10, 46, -5, 38, -4, 26);
    p.cubicTo(-8, 33, -15, 38, -25, 38);
    p.cubicTo(-37, 38, -50, 30, -50, 12);
    p.cubicTo(-50, -14, -12, -32, 0, -52);
    p.closeSubpath();
    return centred(p);
}

// Angle in Qt's arc convention (degrees, 0 at three o'clock, counter-clockwise
// on screen) of point p seen from centre c.
qreal arcAngle(QPointF c, QPointF p)
{
    return qRadiansToDegrees(std::atan2(c.y() - p.y(), p.x() - c.x()));
}

QPointF onCircle(QPointF c, qreal r, qreal deg)
{
    const qreal a = qDegreesToRadians(deg);
    return {c.x() + r * std::cos(a), c.y() - r * std::sin(a)};
}

// The intersection of two equal circles that lies farther from the origin:
// the notch between two lobes of the club.
QPointF outerIntersection(QPointF a, QPointF b, qreal r)
{
    const QPointF d = b - a;
    const qreal len = std::hypot(d.x(), d.y());
    const qreal h = std::sqrt(r * r - len * len / 4);
    const QPointF mid = (a + b) / 2;
    const QPointF perp(-d.y() / len, d.x() / len);
    const QPointF p1 = mid + perp * h, p2 = mid - perp * h;
    return std::hypot(p1.x(), p1.y()) > std::hypot(p2.x(), p2.y()) ? p1 : p2;
}

// Clockwise sweep (negative in Qt's convention) from angle `from` to `to`.
qreal clockwiseSweep(qreal from, qreal to)
{
    qreal s = from - to;
    while (s <= 0)
        s += 360;
    while (s > 360)
        s -= 360;
    return -s;
}

QPainterPath clubPath()
{
    // One outline round three lobes and a flared stem, so the club fills and
    // strokes as a single shape.
    const qreal r = 24;
    const QPointF top(0, -25), left(-26, 11), right(26, 11);
    const QPointF lt = outerIntersection(left, top, r);
    const QPointF tr = outerIntersection(top, right, r);
    const qreal stemAngle = -42; // where the stem leaves the right lobe
    const QPointF rightFoot = onCircle(right, r, 180 - stemAngle);
    const QPointF leftFoot = onCircle(left, r, stemAngle);
    auto box = [r](QPointF c) { return QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r); };

    QPainterPath p;
    p.moveTo(-19, 50);
    p.cubicTo(-10, 46, leftFoot.x() + 1, 40, leftFoot.x(), leftFoot.y());
    p.arcTo(box(left), stemAngle, clockwiseSweep(stemAngle, arcAngle(left, lt)));
    const qreal topStart = arcAngle(top, lt);
    p.arcTo(box(top), topStart, clockwiseSweep(topStart, arcAngle(top, tr)));
    const qreal rightStart = arcAngle(right, tr);
    p.arcTo(box(right), rightStart, clockwiseSweep(rightStart, 180 - stemAngle));
    p.cubicTo(rightFoot.x() - 1, 40, 10, 46, 19, 50);
    p.closeSubpath();
    return centred(p);
}

const QPainterPath &suitPath(Suit s)
{
    static const std::array<QPainterPath, 4> paths = {clubPath(), diamondPath(), heartPath(),
                                                      spadePath()};
    return paths[static_cast<int>(s)];
}

// Height of each symbol's path, so that pips of all suits look the same size.
qreal suitPathHeight(Suit s) { return suitPath(s).boundingRect().height(); }

// Per-suit size trim: the diamond is narrow and the heart wide, so they are
// drawn a little taller and shorter respectively to weigh the same.
qreal suitTrim(Suit s)
{
    switch (s) {
    case Suit::Diamonds: return 1.06;
    case Suit::Hearts: return 0.94;
    default: return 1.0;
    }
}

void drawPip(QPainter &p, Suit s, QPointF centre, qreal height, bool upsideDown,
             const QColor &color)
{
    p.save();
    p.translate(centre);
    if (upsideDown)
        p.rotate(180);
    const qreal k = height * suitTrim(s) / suitPathHeight(s);
    p.scale(k, k);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(suitPath(s));
    p.restore();
}

void drawPip(QPainter &p, Suit s, QPointF centre, qreal height, bool upsideDown = false)
{
    drawPip(p, s, centre, height, upsideDown, suitColor(s));
}

// ---------------------------------------------------------------------------
// Rank characters.

QString rankText(int rank)
{
    switch (rank) {
    case 1: return QStringLiteral("A");
    case 11: return QStringLiteral("J");
    case 12: return QStringLiteral("Q");
    case 13: return QStringLiteral("K");
    default: return QString::number(rank);
    }
}

QFont indexFont()
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(200);
    f.setBold(true);
    return f;
}

// The rank as a path whose cap height is `capHeight`, horizontally centred on
// `centreX` with its top at `top`; squeezed sideways if wider than `maxWidth`
// (the "10").
QPainterPath rankPath(int rank, qreal centreX, qreal top, qreal capHeight, qreal maxWidth)
{
    QFont f = indexFont();
    const QString text = rankText(rank);
    if (text.size() > 1)
        f.setLetterSpacing(QFont::AbsoluteSpacing, -14);
    QPainterPath cap;
    cap.addText(0, 0, f, QStringLiteral("H"));
    const QRectF capBox = cap.boundingRect();

    QPainterPath glyphs;
    glyphs.addText(0, 0, f, text);
    const QRectF box = glyphs.boundingRect();

    const qreal sy = capHeight / capBox.height();
    const qreal sx = std::min(sy, maxWidth / box.width());
    QTransform t;
    t.translate(centreX, top);
    t.scale(sx, sy);
    t.translate(-box.center().x(), -capBox.top());
    return t.map(glyphs);
}

// ---------------------------------------------------------------------------
// Card geometry shared by all faces.

// Corner index: rank above a suit symbol, in a column along the left edge.
constexpr qreal kIndexX = 38;       // centre of the index column
constexpr qreal kIndexTop = 18;     // top of the rank
constexpr qreal kIndexCap = 56;     // cap height of the rank
constexpr qreal kIndexWidth = 58;   // widest the rank may be
constexpr qreal kIndexPipY = 106;   // centre of the index suit symbol
constexpr qreal kIndexPipH = 48;    // its height

// Pip grid of the number cards.
constexpr qreal kPipColL = 110, kPipColC = 164, kPipColR = 218;
constexpr qreal kPipTop = 74, kPipBottom = kCardH - 74;
constexpr qreal kPipH = 58;

// Frame of the court cards' picture.
const QRectF kCourtFrame(74, 24, kCardW - 2 * 74, kCardH - 2 * 24);

QPainterPath cardOutline(qreal inset)
{
    QPainterPath p;
    p.addRoundedRect(QRectF(inset, inset, kCardW - 2 * inset, kCardH - 2 * inset),
                     kCornerRadius - inset, kCornerRadius - inset);
    return p;
}

void drawIndex(QPainter &p, Suit s, int rank)
{
    for (int corner = 0; corner < 2; ++corner) {
        p.save();
        if (corner == 1) {
            p.translate(kCardW / 2.0, kCardH / 2.0);
            p.rotate(180);
            p.translate(-kCardW / 2.0, -kCardH / 2.0);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(suitColor(s));
        p.drawPath(rankPath(rank, kIndexX, kIndexTop, kIndexCap, kIndexWidth));
        drawPip(p, s, QPointF(kIndexX, kIndexPipY), kIndexPipH);
        p.restore();
    }
}

// ---------------------------------------------------------------------------
// Number cards and aces.

struct PipSpot {
    qreal x;
    qreal f; // 0 = top row, 1 = bottom row
};

std::vector<PipSpot> pipLayout(int rank)
{
    const qreal L = kPipColL, C = kPipColC, R = kPipColR;
    std::vector<PipSpot> v;
    auto pair = [&](qreal f) {
        v.push_back({L, f});
        v.push_back({R, f});
    };
    switch (rank) {
    case 2: v = {{C, 0}, {C, 1}}; break;
    case 3: v = {{C, 0}, {C, 0.5}, {C, 1}}; break;
    case 4: pair(0); pair(1); break;
    case 5: pair(0); pair(1); v.push_back({C, 0.5}); break;
    case 6: pair(0); pair(0.5); pair(1); break;
    case 7: pair(0); pair(0.5); pair(1); v.push_back({C, 0.25}); break;
    case 8: pair(0); pair(0.5); pair(1); v.push_back({C, 0.25}); v.push_back({C, 0.75}); break;
    case 9:
        pair(0); pair(1.0 / 3); pair(2.0 / 3); pair(1);
        v.push_back({C, 0.5});
        break;
    case 10:
        pair(0); pair(1.0 / 3); pair(2.0 / 3); pair(1);
        v.push_back({C, 1.0 / 6});
        v.push_back({C, 5.0 / 6});
        break;
    default: break;
    }
    return v;
}

void drawNumberPips(QPainter &p, Suit s, int rank)
{
    for (const PipSpot &spot : pipLayout(rank)) {
        const qreal y = kPipTop + spot.f * (kPipBottom - kPipTop);
        drawPip(p, s, QPointF(spot.x, y), kPipH, spot.f > 0.5);
    }
}

void drawAce(QPainter &p, Suit s)
{
    const QPointF c(kCardW / 2.0, kCardH / 2.0);
    if (s != Suit::Spades) {
        drawPip(p, s, c, 164);
        return;
    }
    // The ace of spades carries the deck's ornament: a ringed medallion with
    // a large spade and a fine inner line.
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kBlack, 3));
    p.drawEllipse(c, 112, 112);
    p.setPen(QPen(kBlack, 1.5));
    p.drawEllipse(c, 104, 104);
    // Beads round the ring, with larger diamonds at the four quarters.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 24; ++i) {
        const QPointF at = onCircle(c, 121, i * 15.0);
        if (i % 6 == 0) {
            p.save();
            p.translate(at);
            p.rotate(90 - i * 15.0);
            const qreal k = 22 / suitPathHeight(Suit::Diamonds);
            p.scale(k, k);
            p.setBrush(kBlack);
            p.drawPath(suitPath(Suit::Diamonds));
            p.restore();
        } else {
            p.setBrush(kBlack);
            p.drawEllipse(at, 3.2, 3.2);
        }
    }
    // Leaf scrolls at the diagonals inside the ring.
    p.setPen(QPen(kBlack, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 4; ++i) {
        p.save();
        p.translate(c);
        p.rotate(45 + 90 * i);
        QPainterPath leaf;
        leaf.moveTo(0, -98);
        leaf.cubicTo(9, -90, 9, -80, 0, -72);
        leaf.cubicTo(-9, -80, -9, -90, 0, -98);
        p.drawPath(leaf);
        p.restore();
    }
    drawPip(p, s, c, 176);
    // Fine inner line following the spade's outline.
    p.translate(c);
    const qreal k = 150 / suitPathHeight(s);
    p.translate(0, 6);
    p.scale(k, k);
    QPen inner(kFace, 2.0 / k);
    p.setPen(inner);
    p.setBrush(Qt::NoBrush);
    p.drawPath(suitPath(s));
    p.restore();
}

// ---------------------------------------------------------------------------
// Court cards.  The figure is drawn for the upper half of the framed panel in
// panel coordinates (0..w across, 0..h down to the centre line) and repeated
// turned by half a turn for the lower half, like a real double-headed card.

struct CourtColors {
    QColor robe;   // main garment
    QColor trim;   // sleeves, hat
    QColor hair;
};

CourtColors courtColors(Suit s, int rank)
{
    CourtColors c;
    c.robe = isRed(s) ? kRed : kNavy;
    c.trim = isRed(s) ? kBlue : QColor(0x3A, 0x7A, 0x52);
    switch (rank) {
    case 13: c.hair = QColor(0x8C, 0x8A, 0x86); break;  // grey-bearded king
    case 12: c.hair = QColor(0xC8, 0x8C, 0x2E); break;  // golden-haired queen
    default: c.hair = QColor(0x6E, 0x40, 0x1E); break;  // dark-haired jack
    }
    return c;
}

QPen inkPen(qreal w = 2.2)
{
    QPen pen(kInk, w);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

void fillInked(QPainter &p, const QPainterPath &path, const QColor &fill, qreal w = 2.2)
{
    p.setPen(inkPen(w));
    p.setBrush(fill);
    p.drawPath(path);
}

void fillInked(QPainter &p, const QRectF &r, const QColor &fill, qreal w = 2.2)
{
    QPainterPath path;
    path.addRect(r);
    fillInked(p, path, fill, w);
}

void fillEllipse(QPainter &p, QPointF c, qreal rx, qreal ry, const QColor &fill, qreal w = 2.2)
{
    QPainterPath path;
    path.addEllipse(c, rx, ry);
    fillInked(p, path, fill, w);
}

// Shoulders and robe reaching down to the centre line.
void drawRobe(QPainter &p, qreal w, qreal h, const CourtColors &cc, Suit s, int rank)
{
    const qreal cx = w / 2;
    QPainterPath robe;
    robe.moveTo(8, h + 4);
    robe.lineTo(8, 176);
    robe.cubicTo(8, 150, 34, 134, cx - 24, 130);
    robe.lineTo(cx + 24, 130);
    robe.cubicTo(w - 34, 134, w - 8, 150, w - 8, 176);
    robe.lineTo(w - 8, h + 4);
    robe.closeSubpath();
    fillInked(p, robe, cc.robe);

    // Sleeves in the second colour, bands of gold down the front.
    QPainterPath sleeveL;
    sleeveL.moveTo(8, h + 4);
    sleeveL.lineTo(8, 176);
    sleeveL.cubicTo(8, 158, 20, 146, 34, 140);
    sleeveL.lineTo(42, h + 4);
    sleeveL.closeSubpath();
    fillInked(p, sleeveL, cc.trim);
    QTransform mirror(-1, 0, 0, 1, w, 0);
    fillInked(p, mirror.map(sleeveL), cc.trim);

    fillInked(p, QRectF(cx - 13, 132, 26, h - 128), kGold);
    // Pattern on the gold band: small suit symbols.
    for (qreal y = 160; y < h; y += 26)
        drawPip(p, s, QPointF(cx, y), 14, false, isRed(s) ? kRed : kBlack);

    // Collar: ermine for the king, a lace ruff for the queen, plain for the jack.
    if (rank == 13) {
        QPainterPath collar;
        collar.moveTo(cx - 40, 132);
        collar.cubicTo(cx - 30, 150, cx + 30, 150, cx + 40, 132);
        collar.cubicTo(cx + 30, 122, cx - 30, 122, cx - 40, 132);
        fillInked(p, collar, kWhite);
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        for (int i = -2; i <= 2; ++i)
            p.drawEllipse(QPointF(cx + i * 14, 137 + (i % 2 ? 1.5 : 0)), 2.2, 3.2);
    } else if (rank == 12) {
        QPainterPath ruff;
        const int n = 7;
        const qreal x0 = cx - 38, step = 76.0 / n;
        ruff.moveTo(x0, 130);
        for (int i = 0; i < n; ++i)
            ruff.quadTo(x0 + (i + 0.5) * step, 150, x0 + (i + 1) * step, 130);
        ruff.cubicTo(cx + 24, 122, cx - 24, 122, x0, 130);
        fillInked(p, ruff, kWhite);
    } else {
        QPainterPath collar;
        collar.moveTo(cx - 30, 130);
        collar.lineTo(cx, 148);
        collar.lineTo(cx + 30, 130);
        collar.cubicTo(cx + 16, 124, cx - 16, 124, cx - 30, 130);
        fillInked(p, collar, kWhite);
    }
}

void drawFace(QPainter &p, QPointF c, int rank)
{
    // Neck first so the chin overlaps it.
    fillInked(p, QRectF(c.x() - 9, c.y() + 18, 18, 16), kSkin);
    fillEllipse(p, c, 23, 27, kSkin);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(c.x() - 9, c.y() - 2), 2.6, 3.0);
    p.drawEllipse(QPointF(c.x() + 9, c.y() - 2), 2.6, 3.0);
    p.setPen(inkPen(1.8));
    p.setBrush(Qt::NoBrush);
    // Brows and nose.
    p.drawLine(QPointF(c.x() - 14, c.y() - 9), QPointF(c.x() - 5, c.y() - 10));
    p.drawLine(QPointF(c.x() + 5, c.y() - 10), QPointF(c.x() + 14, c.y() - 9));
    QPainterPath nose;
    nose.moveTo(c.x(), c.y() - 4);
    nose.quadTo(c.x() - 4, c.y() + 7, c.x() + 2, c.y() + 8);
    p.drawPath(nose);
    // Mouth; the queen's is red.
    QPainterPath mouth;
    mouth.moveTo(c.x() - 6, c.y() + 14);
    mouth.quadTo(c.x(), c.y() + (rank == 12 ? 18 : 16), c.x() + 6, c.y() + 14);
    p.setPen(QPen(rank == 12 ? kRed : kInk, rank == 12 ? 2.6 : 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(mouth);
    // Rosy cheeks.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE8, 0x90, 0x80, 110));
    p.drawEllipse(QPointF(c.x() - 13, c.y() + 7), 4.5, 3.5);
    p.drawEllipse(QPointF(c.x() + 13, c.y() + 7), 4.5, 3.5);
}

void drawKingHead(QPainter &p, QPointF c, const CourtColors &cc)
{
    // Hair behind, face, then beard and moustache over the lower face.
    QPainterPath hair;
    hair.moveTo(c.x() - 26, c.y() - 12);
    hair.cubicTo(c.x() - 34, c.y() + 10, c.x() - 30, c.y() + 26, c.x() - 22, c.y() + 30);
    hair.lineTo(c.x() + 22, c.y() + 30);
    hair.cubicTo(c.x() + 30, c.y() + 26, c.x() + 34, c.y() + 10, c.x() + 26, c.y() - 12);
    hair.closeSubpath();
    fillInked(p, hair, cc.hair);
    drawFace(p, c, 13);
    QPainterPath beard;
    beard.moveTo(c.x() - 23, c.y() + 4);
    beard.cubicTo(c.x() - 22, c.y() + 30, c.x() - 10, c.y() + 44, c.x(), c.y() + 48);
    beard.cubicTo(c.x() + 10, c.y() + 44, c.x() + 22, c.y() + 30, c.x() + 23, c.y() + 4);
    beard.cubicTo(c.x() + 16, c.y() + 20, c.x() - 16, c.y() + 20, c.x() - 23, c.y() + 4);
    fillInked(p, beard, cc.hair);
    QPainterPath moustache;
    moustache.moveTo(c.x(), c.y() + 10);
    moustache.cubicTo(c.x() - 6, c.y() + 8, c.x() - 14, c.y() + 10, c.x() - 16, c.y() + 16);
    moustache.cubicTo(c.x() - 10, c.y() + 14, c.x() - 4, c.y() + 15, c.x(), c.y() + 13);
    moustache.cubicTo(c.x() + 4, c.y() + 15, c.x() + 10, c.y() + 14, c.x() + 16, c.y() + 16);
    moustache.cubicTo(c.x() + 14, c.y() + 10, c.x() + 6, c.y() + 8, c.x(), c.y() + 10);
    fillInked(p, moustache, cc.hair.darker(130), 1.4);
    p.setPen(inkPen(1.8));
    p.drawLine(QPointF(c.x() - 5, c.y() + 21), QPointF(c.x() + 5, c.y() + 21));

    // Crown: three tall points with balls, a jewelled band.
    const qreal base = c.y() - 22, top = base - 44;
    QPainterPath crown;
    crown.moveTo(c.x() - 31, base);
    crown.lineTo(c.x() - 34, top + 8);
    crown.lineTo(c.x() - 16, top + 30);
    crown.lineTo(c.x(), top);
    crown.lineTo(c.x() + 16, top + 30);
    crown.lineTo(c.x() + 34, top + 8);
    crown.lineTo(c.x() + 31, base);
    crown.closeSubpath();
    fillInked(p, crown, kGold);
    fillInked(p, QRectF(c.x() - 32, base - 14, 64, 14), kGold);
    for (qreal dx : {-34.0, 0.0, 34.0})
        fillEllipse(p, QPointF(c.x() + dx, (dx == 0 ? top : top + 8) - 4), 5.5, 5.5, kGold, 1.8);
    fillEllipse(p, QPointF(c.x(), base - 7), 5, 4.5, kRed, 1.5);
    fillEllipse(p, QPointF(c.x() - 19, base - 7), 3.5, 3.5, kBlue, 1.5);
    fillEllipse(p, QPointF(c.x() + 19, base - 7), 3.5, 3.5, kBlue, 1.5);
}

void drawQueenHead(QPainter &p, QPointF c, const CourtColors &cc)
{
    // Long hair falling to the shoulders behind the face.
    QPainterPath hair;
    hair.moveTo(c.x(), c.y() - 32);
    hair.cubicTo(c.x() - 30, c.y() - 32, c.x() - 34, c.y() - 6, c.x() - 34, c.y() + 12);
    hair.cubicTo(c.x() - 34, c.y() + 28, c.x() - 40, c.y() + 36, c.x() - 44, c.y() + 40);
    hair.lineTo(c.x() + 44, c.y() + 40);
    hair.cubicTo(c.x() + 40, c.y() + 36, c.x() + 34, c.y() + 28, c.x() + 34, c.y() + 12);
    hair.cubicTo(c.x() + 34, c.y() - 6, c.x() + 30, c.y() - 32, c.x(), c.y() - 32);
    fillInked(p, hair, cc.hair);
    drawFace(p, c, 12);
    // Fringe swept to the sides.
    QPainterPath fringe;
    fringe.moveTo(c.x() - 23, c.y() - 4);
    fringe.cubicTo(c.x() - 22, c.y() - 22, c.x() - 10, c.y() - 28, c.x(), c.y() - 27);
    fringe.cubicTo(c.x() + 10, c.y() - 28, c.x() + 22, c.y() - 22, c.x() + 23, c.y() - 4);
    fringe.cubicTo(c.x() + 16, c.y() - 16, c.x() + 6, c.y() - 18, c.x(), c.y() - 14);
    fringe.cubicTo(c.x() - 6, c.y() - 18, c.x() - 16, c.y() - 16, c.x() - 23, c.y() - 4);
    fillInked(p, fringe, cc.hair, 1.6);

    // Tiara: a curved band with five pearl-tipped points, the middle one
    // tallest and jewelled.
    const qreal base = c.y() - 22;
    const std::array<QPointF, 5> tips = {QPointF(-21, -13), QPointF(-11, -21), QPointF(0, -31),
                                         QPointF(11, -21), QPointF(21, -13)};
    QPainterPath tiara;
    tiara.moveTo(c.x() - 28, base + 3);
    tiara.lineTo(c.x() - 26, base - 5);
    for (size_t i = 0; i < tips.size(); ++i) {
        tiara.lineTo(c.x() + tips[i].x(), base + tips[i].y());
        if (i + 1 < tips.size()) {
            const qreal vx = (tips[i].x() + tips[i + 1].x()) / 2;
            tiara.lineTo(c.x() + vx, base - 9 + std::abs(vx) * 0.15);
        }
    }
    tiara.lineTo(c.x() + 26, base - 5);
    tiara.lineTo(c.x() + 28, base + 3);
    tiara.quadTo(c.x(), base - 9, c.x() - 28, base + 3);
    tiara.closeSubpath();
    fillInked(p, tiara, kGold, 1.8);
    for (const QPointF &t : tips)
        fillEllipse(p, QPointF(c.x() + t.x(), base + t.y() - 3), 3.2, 3.2, kWhite, 1.3);
    fillEllipse(p, QPointF(c.x(), base - 11), 4.5, 5, kRed, 1.4);
    fillEllipse(p, QPointF(c.x() - 15, base - 4), 2.6, 2.6, kBlue, 1.2);
    fillEllipse(p, QPointF(c.x() + 15, base - 4), 2.6, 2.6, kBlue, 1.2);
}

void drawJackHead(QPainter &p, QPointF c, const CourtColors &cc)
{
    // Short curled hair at the sides of the face.
    QPainterPath hair;
    hair.addEllipse(QPointF(c.x() - 22, c.y() + 2), 9, 15);
    hair.addEllipse(QPointF(c.x() + 22, c.y() + 2), 9, 15);
    hair.setFillRule(Qt::WindingFill);
    fillInked(p, hair, cc.hair);
    drawFace(p, c, 11);

    // Feather first so the cap covers its quill: a long plume sweeping up and
    // back from the hat band.
    const QPointF root(c.x() + 22, c.y() - 30);
    QPainterPath plume;
    plume.moveTo(root);
    plume.cubicTo(root.x() + 4, root.y() - 26, root.x() + 20, root.y() - 42, root.x() + 42, root.y() - 46);
    plume.cubicTo(root.x() + 34, root.y() - 36, root.x() + 30, root.y() - 20, root.x() + 14, root.y() + 4);
    plume.closeSubpath();
    fillInked(p, plume, kWhite);
    p.setPen(inkPen(1.4));
    p.setBrush(Qt::NoBrush);
    QPainterPath quill;
    quill.moveTo(root.x() + 6, root.y());
    quill.cubicTo(root.x() + 11, root.y() - 24, root.x() + 22, root.y() - 38, root.x() + 40, root.y() - 45);
    p.drawPath(quill);
    for (int i = 1; i <= 4; ++i) {
        const qreal t = i / 5.0;
        const QPointF q = quill.pointAtPercent(t);
        p.drawLine(q, q + QPointF(7, 6));
    }

    // Flat cap with a turned-up brim.
    QPainterPath cap;
    cap.moveTo(c.x() - 30, c.y() - 16);
    cap.cubicTo(c.x() - 34, c.y() - 44, c.x() + 30, c.y() - 52, c.x() + 34, c.y() - 20);
    cap.lineTo(c.x() + 30, c.y() - 16);
    cap.closeSubpath();
    fillInked(p, cap, cc.trim);
    QPainterPath brim;
    brim.moveTo(c.x() - 33, c.y() - 12);
    brim.cubicTo(c.x() - 30, c.y() - 26, c.x() + 30, c.y() - 28, c.x() + 34, c.y() - 14);
    brim.cubicTo(c.x() + 30, c.y() - 20, c.x() - 30, c.y() - 20, c.x() - 33, c.y() - 12);
    fillInked(p, brim, kGold, 1.8);
}

// Things held in the hand beside the figure.
void drawKingSceptre(QPainter &p, qreal w, qreal h)
{
    const qreal x = w - 22;
    fillInked(p, QRectF(x - 3.5, 66, 7, h - 66), kGold, 1.8);
    fillEllipse(p, QPointF(x, 60), 10, 10, kGold, 2);
    p.setPen(inkPen(2.4));
    p.drawLine(QPointF(x, 36), QPointF(x, 52));
    p.drawLine(QPointF(x - 7, 43), QPointF(x + 7, 43));
    fillEllipse(p, QPointF(x, 182), 10, 9, kSkin);
}

void drawQueenFlower(QPainter &p, qreal h)
{
    const QPointF bloom(28, 128);
    p.setPen(QPen(QColor(0x2E, 0x6E, 0x32), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(bloom, QPointF(40, h));
    QPainterPath leaf;
    leaf.moveTo(33, 158);
    leaf.cubicTo(20, 152, 14, 160, 12, 168);
    leaf.cubicTo(22, 170, 30, 166, 33, 158);
    fillInked(p, leaf, QColor(0x3C, 0x8A, 0x40), 1.5);
    for (int i = 0; i < 5; ++i)
        fillEllipse(p, onCircle(bloom, 8, 90 + i * 72), 7, 7, QColor(0xE0, 0x4A, 0x6A), 1.6);
    fillEllipse(p, bloom, 5, 5, kGold, 1.4);
    fillEllipse(p, QPointF(38, 186), 10, 9, kSkin);
}

void drawJackHalberd(QPainter &p, qreal h)
{
    const qreal x = 24;
    fillInked(p, QRectF(x - 3, 76, 6, h - 76), QColor(0x8A, 0x5A, 0x2C), 1.8);
    QPainterPath blade;
    blade.moveTo(x, 52);
    blade.lineTo(x + 5, 74);
    blade.lineTo(x - 5, 74);
    blade.closeSubpath();
    fillInked(p, blade, QColor(0xD8, 0xDC, 0xE2), 1.6);
    QPainterPath axe;
    axe.moveTo(x + 3, 80);
    axe.cubicTo(x + 14, 78, x + 18, 88, x + 16, 98);
    axe.cubicTo(x + 10, 94, x + 6, 92, x + 3, 94);
    axe.closeSubpath();
    fillInked(p, axe, QColor(0xD8, 0xDC, 0xE2), 1.6);
    fillEllipse(p, QPointF(x, 182), 10, 9, kSkin);
}

void drawCourtHalf(QPainter &p, Suit s, int rank, qreal w, qreal h)
{
    const CourtColors cc = courtColors(s, rank);
    const QPointF head(w / 2, 98);
    drawRobe(p, w, h, cc, s, rank);
    switch (rank) {
    case 13: drawKingSceptre(p, w, h); break;
    case 12: drawQueenFlower(p, h); break;
    default: drawJackHalberd(p, h); break;
    }
    // Heads are drawn a little larger than the body: at the smallest card
    // size the headgear is what tells the ranks apart.
    p.save();
    p.translate(head);
    p.scale(1.15, 1.15);
    p.translate(-head);
    switch (rank) {
    case 13: drawKingHead(p, head, cc); break;
    case 12: drawQueenHead(p, head, cc); break;
    default: drawJackHead(p, head, cc); break;
    }
    p.restore();
    // Suit symbol in the upper corner of the picture, clear of the feather,
    // sceptre and flower.
    const bool pipRight = rank == 12;
    drawPip(p, s, QPointF(pipRight ? w - 22 : 22, 26), 30);
}

void drawCourt(QPainter &p, Suit s, int rank)
{
    const QRectF f = kCourtFrame;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(kPanel);
    p.drawRect(f);
    const qreal halfH = f.height() / 2;
    for (int half = 0; half < 2; ++half) {
        p.save();
        if (half == 1) {
            p.translate(f.center());
            p.rotate(180);
            p.translate(-f.center());
        }
        p.setClipRect(QRectF(f.left(), f.top(), f.width(), halfH));
        p.translate(f.topLeft());
        drawCourtHalf(p, s, rank, f.width(), halfH);
        p.restore();
    }
    // Frame and the dividing line in the suit's colour.
    p.setPen(QPen(suitColor(s), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(f);
    p.setPen(QPen(suitColor(s), 2));
    p.drawLine(QPointF(f.left(), f.center().y()), QPointF(f.right(), f.center().y()));
    p.restore();
}

// ---------------------------------------------------------------------------

QImage drawCard(Suit s, int rank)
{
    QImage img(kCardW, kCardH, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(img.rect(), kFace);
        if (rank == 1)
            drawAce(p, s);
        else if (rank <= 10)
            drawNumberPips(p, s, rank);
        else
            drawCourt(p, s, rank);
        drawIndex(p, s, rank);

        // Cut the rounded corners with an antialiased mask, then draw the
        // edge line just inside it.
        QImage mask(img.size(), QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        {
            QPainter m(&mask);
            m.setRenderHint(QPainter::Antialiasing);
            m.fillPath(cardOutline(0), Qt::black);
        }
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(QPen(kEdge, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(cardOutline(1.25));
    }
    return img.convertToFormat(QImage::Format_ARGB32);
}

// ---------------------------------------------------------------------------
// Icon: a round wooden board with a cross-shaped track and one marble of each
// seat's colour at the ends of the arms.  Small sizes drop the holes and snap
// the marbles to the pixel grid so that 16 px stays crisp.

void drawMarble(QPainter &p, QPointF c, qreal r, const QColor &color, qreal outline)
{
    QRadialGradient g(c + QPointF(-r * 0.35, -r * 0.35), r * 1.25);
    g.setColorAt(0, color.lighter(165));
    g.setColorAt(0.45, color);
    g.setColorAt(1, color.darker(150));
    p.setBrush(g);
    p.setPen(outline > 0 ? QPen(color.darker(260), outline) : Qt::NoPen);
    p.drawEllipse(c, r, r);
}

QImage drawIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QPointF c(s / 2, s / 2);
    const bool tiny = size <= 24;

    // Below 32 px the shapes are whole pixels wide and sit on pixel edges,
    // so that nothing turns into a grey smear.
    const qreal arm = tiny ? std::round(s * 0.32) : s * 0.35;          // centre to marble
    const qreal half = tiny ? std::round(s * 0.09) : s * 0.075;        // half a track's width
    const qreal marbleR = tiny ? std::round(s * 0.13) : s * 0.1;
    const qreal heavenR = tiny ? std::max(1.5, std::round(s * 0.07)) : s * 0.075;

    // Board.
    const qreal rim = tiny ? 1.0 : s / 40;
    const qreal boardR = s / 2 - rim / 2 - (tiny ? 0 : s / 128);
    QRadialGradient wood(c + QPointF(-s * 0.12, -s * 0.12), boardR * 1.3);
    wood.setColorAt(0, QColor(0xEE, 0xC4, 0x82));
    wood.setColorAt(1, QColor(0xB8, 0x7A, 0x3A));
    p.setBrush(wood);
    p.setPen(QPen(QColor(0x5E, 0x38, 0x18), rim));
    p.drawEllipse(c, boardR, boardR);

    // Cross-shaped track.
    const qreal reach = arm;
    QPainterPath cross;
    cross.addRoundedRect(QRectF(c.x() - half, c.y() - reach - half, 2 * half, 2 * (reach + half)),
                         half, half);
    cross.addRoundedRect(QRectF(c.x() - reach - half, c.y() - half, 2 * (reach + half), 2 * half),
                         half, half);
    p.setBrush(QColor(0xF8, 0xEC, 0xD0));
    p.setPen(tiny ? Qt::NoPen : QPen(QColor(0x7A, 0x4C, 0x22), std::max(1.0, s / 100)));
    p.drawPath(cross.simplified());

    const std::array<QPointF, 4> dirs = {QPointF(0, 1), QPointF(-1, 0), QPointF(0, -1),
                                         QPointF(1, 0)};
    // The ring of holes the marbles race round, passing the four start holes.
    if (size >= 64) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x6A, 0x42, 0x1E));
        for (int i = 0; i < 24; ++i)
            p.drawEllipse(onCircle(c, arm, i * 15.0), s * 0.016, s * 0.016);
    }
    // Holes along the arms.
    if (size >= 32) {
        const int per = size >= 48 ? 2 : 1;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x6A, 0x42, 0x1E));
        for (const QPointF &dir : dirs) {
            for (int i = 1; i <= per; ++i) {
                const qreal from = heavenR, to = arm - marbleR;
                const QPointF at = c + dir * (from + (to - from) * i / (per + 1.0));
                p.drawEllipse(at, s * 0.022, s * 0.022);
            }
        }
    }

    // Heaven, the centre hole, holds a white marble.
    drawMarble(p, c, heavenR, QColor(0xF2, 0xF2, 0xEE), tiny ? 0 : std::max(1.0, s / 110));

    // One marble of each seat's colour.
    const std::array<QColor, 4> colors = {QColor(0xD6, 0x2A, 0x2A), QColor(0x2A, 0x62, 0xD6),
                                          QColor(0x2A, 0xA8, 0x3E), QColor(0xF0, 0xC0, 0x1E)};
    for (size_t a = 0; a < dirs.size(); ++a)
        drawMarble(p, c + dirs[a] * arm, marbleR, colors[a], tiny ? 0 : std::max(1.0, s / 100));
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// ICO container with PNG-compressed entries (readable by Windows since Vista
// and by Qt's reader).
QByteArray makeIco(const std::vector<QImage> &images)
{
    std::vector<QByteArray> pngs;
    for (const QImage &img : images) {
        QByteArray data;
        QBuffer buf(&data);
        buf.open(QIODevice::WriteOnly);
        QImageWriter w(&buf, "png");
        w.setQuality(0);
        w.write(img);
        pngs.push_back(data);
    }
    QByteArray out;
    auto u8 = [&](int v) { out.append(char(v & 0xFF)); };
    auto u16 = [&](int v) { u8(v); u8(v >> 8); };
    auto u32 = [&](quint32 v) { u16(int(v & 0xFFFF)); u16(int(v >> 16)); };
    u16(0);
    u16(1); // icon
    u16(int(images.size()));
    quint32 offset = 6 + 16 * quint32(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        u8(images[i].width() >= 256 ? 0 : images[i].width());
        u8(images[i].height() >= 256 ? 0 : images[i].height());
        u8(0);  // no palette
        u8(0);
        u16(1); // planes
        u16(32);
        u32(quint32(pngs[i].size()));
        u32(offset);
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        out.append(png);
    return out;
}

bool savePng(const QImage &img, const QString &path)
{
    QImageWriter w(path, "png");
    w.setQuality(0); // smallest file; PNG is lossless either way
    if (!w.write(img)) {
        std::fprintf(stderr, "make_cards: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(w.errorString()));
        return false;
    }
    return true;
}

QString cardFileName(Suit s, int rank)
{
    return QString::asprintf("card_%s_%02d.png", kSuitNames[static_cast<int>(s)], rank);
}

// Contact sheet: the faces scaled to `width` pixels on table-green, `columns`
// to a row.
QImage contactSheet(const std::vector<QImage> &cards, int width, int columns = 13)
{
    const int height = qRound(width * double(kCardH) / kCardW);
    const int gap = std::max(4, width / 10);
    const int rows = (int(cards.size()) + columns - 1) / columns;
    QImage sheet(columns * (width + gap) + gap, rows * (height + gap) + gap,
                 QImage::Format_ARGB32);
    sheet.fill(QColor(0x2E, 0x6B, 0x3A));
    QPainter p(&sheet);
    for (size_t i = 0; i < cards.size(); ++i) {
        const int col = int(i % columns), row = int(i / columns);
        p.drawImage(gap + col * (width + gap), gap + row * (height + gap),
                    cards[i].scaled(width, height, Qt::IgnoreAspectRatio,
                                    Qt::SmoothTransformation));
    }
    return sheet;
}

// The icons side by side, and the small ones again magnified pixel by pixel.
QImage iconSheet(const std::vector<QImage> &icons)
{
    std::vector<QImage> shown = icons;
    for (const QImage &i : icons)
        if (i.width() <= 32)
            shown.push_back(i.scaled(i.width() * 6, i.height() * 6));
    int w = 8;
    for (const QImage &i : shown)
        w += i.width() + 8;
    QImage sheet(w, 256 + 16, QImage::Format_ARGB32);
    sheet.fill(QColor(0xD8, 0xD8, 0xD8));
    QPainter p(&sheet);
    int x = 8;
    for (const QImage &i : shown) {
        p.drawImage(x, 8, i);
        x += i.width() + 8;
    }
    return sheet;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QString outDir, previewDir;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--preview") && i + 1 < args.size())
            previewDir = args[++i];
        else if (outDir.isEmpty() && !args[i].startsWith(QLatin1Char('-')))
            outDir = args[i];
        else {
            outDir.clear();
            break;
        }
    }
    if (outDir.isEmpty()) {
        std::fprintf(stderr, "usage: make_cards OUTDIR [--preview DIR]\n");
        return 2;
    }

    const QFontInfo fi(indexFont());
    if (fi.family().isEmpty()) {
        std::fprintf(stderr, "make_cards: no font for the card indices\n");
        return 1;
    }
    if (!fi.family().contains(QLatin1String("DejaVu")))
        std::fprintf(stderr, "make_cards: warning: indices use \"%s\", not DejaVu Sans\n",
                     qPrintable(fi.family()));

    const QDir root(outDir);
    if (!root.mkpath(QStringLiteral("cards")) || !root.mkpath(QStringLiteral("icons"))) {
        std::fprintf(stderr, "make_cards: cannot create folders in %s\n", qPrintable(outDir));
        return 1;
    }

    std::vector<QImage> cards;
    for (Suit s : kSuits) {
        for (int rank = 1; rank <= 13; ++rank) {
            cards.push_back(drawCard(s, rank));
            if (!savePng(cards.back(), root.filePath(QStringLiteral("cards/") + cardFileName(s, rank))))
                return 1;
        }
    }

    std::vector<QImage> icoImages;
    for (int size : {16, 24, 32, 48, 64}) {
        icoImages.push_back(drawIcon(size));
        if (!savePng(icoImages.back(),
                     root.filePath(QStringLiteral("icons/vaskel_%1.png").arg(size))))
            return 1;
    }
    // The desktop icon theme's other usual sizes, which the .ico leaves out.
    for (int size : {22, 128}) {
        if (!savePng(drawIcon(size), root.filePath(QStringLiteral("icons/vaskel_%1.png").arg(size))))
            return 1;
    }
    const QImage big = drawIcon(256);
    if (!savePng(big, root.filePath(QStringLiteral("icons/vaskel.png"))))
        return 1;
    QFile ico(root.filePath(QStringLiteral("icons/vaskel.ico")));
    if (!ico.open(QIODevice::WriteOnly) || ico.write(makeIco(icoImages)) < 0) {
        std::fprintf(stderr, "make_cards: cannot write %s\n", qPrintable(ico.fileName()));
        return 1;
    }
    ico.close();

    if (!previewDir.isEmpty()) {
        QDir(previewDir).mkpath(QStringLiteral("."));
        const QDir pd(previewDir);
        bool ok = true;
        for (int width : {40, 60, 120, 170})
            ok = ok && savePng(contactSheet(cards, width),
                               pd.filePath(QStringLiteral("cards_%1.png").arg(width)));
        // Full size: one card of each kind.
        std::vector<QImage> kinds;
        for (int i : {0, 38, 22, 35, 49, 50, 51, 10, 24, 39})
            kinds.push_back(cards[size_t(i)]);
        ok = ok && savePng(contactSheet(kinds, kCardW, 5), pd.filePath(QStringLiteral("full.png")));
        std::vector<QImage> icons = icoImages;
        icons.push_back(big);
        ok = ok && savePng(iconSheet(icons), pd.filePath(QStringLiteral("icons.png")));
        if (!ok)
            return 1;
    }
    return 0;
}
