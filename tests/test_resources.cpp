// The embedded card faces and icon: present under the names the drawing code
// asks for, at the stored size, with transparent rounded corners, suit colours
// that match the suit, and no two faces alike.

#include "VaskelResources.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace {

// These must match the size of the stored images; the bottom-right index rectangle is also worked
// out from them.
constexpr int kFaceW = 328;
constexpr int kFaceH = 465;
// The order is fixed by the card code: entry code / 13 is the suit, and isRedSuit relies on
// DIAMONDS and HEARTS standing at 1 and 2.
const char *const kSuits[] = {"CLUBS", "DIAMONDS", "HEARTS", "SPADES"};

// Card code as the game numbers them: suit = code / 13, rank = code % 13 + 1.
QString faceName(int code)
{
    // Code 0 gives ":/CARD_CLUBS_01", code 27 gives ":/CARD_HEARTS_02" (27 / 13 = 2, 27 % 13 + 1 =
    // 2) and code 51 gives ":/CARD_SPADES_13".
    return QString::asprintf(":/CARD_%s_%02d", kSuits[code / 13], code % 13 + 1);
}

bool isRedSuit(int code) { return code / 13 == 1 || code / 13 == 2; }

const std::vector<QImage> &faces()
{
    // Loaded once, on the first call, and shared by the card tests. A face that fails to load
    // stays in the list as a null image, so index and card code still agree and each test asserts
    // on null before it reads pixels.
    static const std::vector<QImage> all = [] {
        std::vector<QImage> v;
        for (int code = 0; code < 52; ++code)
            v.push_back(QImage(faceName(code)).convertToFormat(QImage::Format_ARGB32));
        return v;
    }();
    return all;
}

struct InkCount {
    int red = 0;
    int dark = 0;
};

// Opaque strongly red and near-black pixels in a rectangle.
InkCount countInk(const QImage &img, const QRect &r)
{
    InkCount n;
    // QRect's bottom() and right() are the last row and column inside it, hence <=. A rectangle at
    // x 6 with width 64 runs from 6 to 69.
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb px = img.pixel(x, y);
            // Fully transparent pixels often hold 0,0,0 and would otherwise count as dark ink; the
            // faint edge of the rounding is left out too.
            if (qAlpha(px) < 200)
                continue;
            // The gap between the two tests leaves blended pixels uncounted: the pink between red
            // and white has too much green and blue, the grey between black and white is too
            // light.
            if (qRed(px) >= 150 && qGreen(px) <= 80 && qBlue(px) <= 80)
                ++n.red;
            if (qRed(px) <= 60 && qGreen(px) <= 60 && qBlue(px) <= 60)
                ++n.dark;
        }
    }
    return n;
}

TEST(CardFaces, AllLoadAtStoredSizeWithAlpha)
{
    for (int code = 0; code < 52; ++code) {
        const QImage &img = faces()[size_t(code)];
        SCOPED_TRACE(faceName(code).toStdString());
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.size(), QSize(kFaceW, kFaceH));
        EXPECT_TRUE(img.hasAlphaChannel());
    }
}

TEST(CardFaces, CornersTransparentAndSmoothCentreOpaque)
{
    for (int code = 0; code < 52; ++code) {
        const QImage &img = faces()[size_t(code)];
        SCOPED_TRACE(faceName(code).toStdString());
        ASSERT_FALSE(img.isNull());
        const int w = img.width(), h = img.height();
        for (const QPoint &corner :
             {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(qAlpha(img.pixel(corner)), 0) << corner.x() << "," << corner.y();
        EXPECT_EQ(qAlpha(img.pixel(w / 2, h / 2)), 255);
        EXPECT_EQ(qAlpha(img.pixel(w / 2, 0)), 255) << "edge midpoints lie on the card";
        EXPECT_EQ(qAlpha(img.pixel(0, h / 2)), 255) << "edge midpoints lie on the card";

        // The rounding is antialiased: the corner blends through partial alpha.
        int partial = 0;
        // Each comparison adds 1 or 0, so this counts the partly transparent pixels of the
        // top-left 24 by 24 square.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                partial += qAlpha(img.pixel(x, y)) > 0 && qAlpha(img.pixel(x, y)) < 255;
        EXPECT_GE(partial, 8);
    }
}

TEST(CardFaces, IndexInkFollowsSuitColourInBothCorners)
{
    // The corner index column, top-left and its half-turned twin bottom-right.
    const QRect topLeft(6, 12, 64, 130);
    // Turning the face by half maps x to 327 - x and y to 464 - y, so columns 6 to 69 become 258
    // to 321 and rows 12 to 141 become 323 to 452.
    const QRect bottomRight(kFaceW - 70, kFaceH - 142, 64, 130);
    for (int code = 0; code < 52; ++code) {
        const QImage &img = faces()[size_t(code)];
        SCOPED_TRACE(faceName(code).toStdString());
        ASSERT_FALSE(img.isNull());
        for (const QRect &r : {topLeft, bottomRight}) {
            const InkCount n = countInk(img, r);
            if (isRedSuit(code)) {
                // The rectangle has 64 * 130 = 8320 pixels, so about a seventh of it must be ink,
                // and not one pixel may be of the other colour.
                EXPECT_GE(n.red, 1200);
                EXPECT_EQ(n.dark, 0);
            } else {
                EXPECT_GE(n.dark, 1200);
                EXPECT_EQ(n.red, 0);
            }
        }
    }
}

TEST(CardFaces, EveryFaceIsDistinct)
{
    // Maps the digest of a face's pixels to the first code that had it, so a failure can name both
    // cards.
    std::map<QByteArray, int> seen;
    for (int code = 0; code < 52; ++code) {
        const QImage &img = faces()[size_t(code)];
        ASSERT_FALSE(img.isNull());
        // ARGB32 takes four bytes a pixel, so rows have no padding bytes that could make equal
        // pictures hash differently.
        const QByteArray digest = QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char *>(img.constBits()), int(img.sizeInBytes())),
            QCryptographicHash::Sha1);
        // emplace leaves an existing entry alone: on a repeat, it points to the earlier face.
        const auto [it, fresh] = seen.emplace(digest, code);
        EXPECT_TRUE(fresh) << faceName(code).toStdString() << " equals "
                           << faceName(it->second).toStdString();
    }
}

TEST(Icon, IcoHoldsFiveSizesAndPngIsLarge)
{
    QImageReader ico(":/VASKEL_ICO");
    ASSERT_TRUE(ico.canRead()) << ico.errorString().toStdString();
    ASSERT_EQ(ico.imageCount(), 5);
    std::set<int> sizes;
    for (int i = 0; i < ico.imageCount(); ++i) {
        ASSERT_TRUE(ico.jumpToImage(i));
        const QImage img = ico.read();
        ASSERT_FALSE(img.isNull()) << "entry " << i << ": " << ico.errorString().toStdString();
        EXPECT_EQ(img.width(), img.height());
        EXPECT_TRUE(img.hasAlphaChannel());
        // The board is round: the corners of every size are see-through.
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(img.pixel(img.width() / 2, img.height() / 2)), 255);
        sizes.insert(img.width());
    }
    // With exactly five entries read, equality with this set of five also rules out a size stored
    // twice; the order in the icon does not matter.
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64}));

    const QImage png(":/VASKEL_PNG");
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(256, 256));
    EXPECT_TRUE(png.hasAlphaChannel());
}

} // namespace

int main(int argc, char **argv)
{
    // Test discovery runs this binary during the build, with no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while this object is built, so the variable has to be set
    // before it. A value already in the environment is kept.
    QGuiApplication app(argc, argv);
    // Has to come before the tests run, because faces() keeps for good whatever its first call
    // loaded.
    VaskelInitResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
