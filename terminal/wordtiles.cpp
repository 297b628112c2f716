#include "wordtiles.h"

#include <QGlyphRun>
#include <QPaintEngine>
#include <QTextLine>
#include <QtMath>

#include <climits>

namespace {

// The 256 pairs at the few sub-pixel positions a font's advances reach, in one colour scheme, with
// room to spare. Past it (a change of font or colours) the cache starts again.
constexpr int kMostTiles = 4096;

// Qt's raster engine takes glyph positions in 1/64 px and keeps four renderings of each glyph, a
// quarter pixel apart. Qt 6 counts a position's quarter from 1/64 px further right than Qt 5 does.
int quarterOf(int fraction64)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return fraction64 / 16;
#else
    return (fraction64 + 1) / 16;
#endif
}

// A position in 1/64 px, rounded as Qt's fixed-point type rounds it.
qint64 fixed64(qreal value)
{
    return qRound64(value * 64);
}

} // namespace

bool WordTiles::Key::operator==(const Key &other) const
{
    if (font != other.font || pen != other.pen || backdrop != other.backdrop || hints != other.hints ||
        count != other.count)
        return false;
    for (int k = 0; k < count; ++k) {
        if (glyphs[k] != other.glyphs[k] || subPixel[k] != other.subPixel[k] || offset[k] != other.offset[k])
            return false;
    }
    return true;
}

WordTiles::HashValue qHash(const WordTiles::Key &key, WordTiles::HashValue seed)
{
    using H = WordTiles::HashValue;
    H h = seed ^ H(key.font) ^ (H(key.pen) << 1) ^ (H(key.backdrop) << 2) ^ H(key.hints);
    for (int k = 0; k < key.count; ++k)
        h = h * 31 + key.glyphs[k] * 131 + H(key.subPixel[k]) * 7 + H(key.offset[k]);
    return h;
}

bool WordTiles::suits(const QPainter *painter)
{
    QPaintEngine *engine = painter->paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return false;
    if (painter->compositionMode() != QPainter::CompositionMode_SourceOver || painter->opacity() != 1.0)
        return false;
    // Includes the widget's offset in the window and any device pixel ratio: a copy is placed in
    // whole device pixels, unscaled.
    const QTransform &toDevice = painter->deviceTransform();
    if (toDevice.type() > QTransform::TxTranslate || toDevice.dx() != qRound(toDevice.dx()) ||
        toDevice.dy() != qRound(toDevice.dy()))
        return false;
    const QPaintDevice *target = engine->paintDevice();
    if (!target || target->devicePixelRatioF() != 1)
        return false;
    if (target->devType() == QInternal::Image) {
        // The formats whose glyph blend is the one the copies were made with.
        const QImage::Format format = static_cast<const QImage *>(target)->format();
        return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
               format == QImage::Format_ARGB32_Premultiplied;
    }
    return target->devType() == QInternal::Pixmap && target->depth() == 32;
}

int WordTiles::fontOf(const QRawFont &raw)
{
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        if (fonts[i].raw == raw)
            return int(i);
    }
    Font font;
    font.raw = raw;
    const QVector<quint32> space = raw.glyphIndexesForString(QStringLiteral(" "));
    font.space = space.isEmpty() ? UINT_MAX : space.first();
    fonts.push_back(font);
    return int(fonts.size() - 1);
}

bool WordTiles::tileLine(const QTextLine &line, const QPointF &layoutPosition, const Look &look,
                         QVector<Placed> &placed, QRect &ink)
{
    ink = QRect();
    int lastRight = INT_MIN;
    const QList<QGlyphRun> runs = line.glyphRuns();
    for (const QGlyphRun &run : runs) {
        if (run.flags() & (QGlyphRun::Overline | QGlyphRun::Underline | QGlyphRun::StrikeOut | QGlyphRun::RightToLeft))
            return false;
        const int font = fontOf(run.rawFont());
        const QVector<quint32> glyphs = run.glyphIndexes();
        const QVector<QPointF> positions = run.positions();

        Key key;
        key.font = font;
        key.pen = look.pen;
        key.backdrop = look.backdrop;
        key.hints = int(look.hints);
        int fraction[kMostGlyphs] = {};
        QPoint origin;
        const auto placeWord = [&]() {
            if (key.count == 0)
                return true;
            const Tile &tile = tileFor(key, fraction);
            key.count = 0;
            if (tile.image.isNull())
                return true;
            const QRect covered(origin + tile.offset, tile.image.size());
            // Copies would overwrite each other's pixels where Qt blends them together.
            if (covered.left() <= lastRight)
                return false;
            lastRight = covered.right();
            ink |= covered;
            placed.append({covered.topLeft(), tile.image});
            return true;
        };
        for (int i = 0; i < glyphs.size(); ++i) {
            if (glyphs.at(i) == fonts[std::size_t(font)].space) {
                if (!placeWord())
                    return false;
                continue;
            }
            // Where Qt's raster engine puts this glyph: the whole pixel left of its position, the
            // row its baseline rounds to.
            const qint64 x = fixed64(layoutPosition.x() + positions.at(i).x());
            const qint64 y = fixed64(layoutPosition.y() + positions.at(i).y());
            const QPoint at(int(x >> 6), int((y + 32) >> 6));
            if (key.count == 0)
                origin = at;
            else if (at.y() != origin.y() || key.count == kMostGlyphs || at.x() - origin.x() > 255)
                return false;
            fraction[key.count] = int(x & 63);
            key.glyphs[key.count] = glyphs.at(i);
            key.subPixel[key.count] = quarterOf(int(x & 63));
            key.offset[key.count] = at.x() - origin.x();
            ++key.count;
        }
        if (!placeWord())
            return false;
    }
    return true;
}

// `fraction` is where within its pixel each glyph of the word first met sits, in 1/64 px: the copy
// is drawn there, in the same quarter as every later use of it.
const WordTiles::Tile &WordTiles::tileFor(const Key &key, const int (&fraction)[kMostGlyphs])
{
    auto found = tiles.constFind(key);
    if (found != tiles.cend())
        return *found;
    if (tiles.size() >= kMostTiles)
        tiles.clear();

    const QRawFont &raw = fonts[std::size_t(key.font)].raw;
    // Room enough for any glyph's overhang; what the glyphs touch is cut out below.
    const int em = qCeil(raw.pixelSize()) + 2;
    const int left = em;
    const int top = qCeil(raw.ascent()) + em;
    QImage canvas(left + key.offset[key.count - 1] + 2 * em, top + qCeil(raw.descent()) + em,
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(key.backdrop);
    QVector<quint32> glyphs;
    QVector<QPointF> positions;
    for (int k = 0; k < key.count; ++k) {
        glyphs.append(key.glyphs[k]);
        positions.append(QPointF(left + key.offset[k] + qreal(fraction[k]) / 64, top));
    }
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    {
        QPainter painter(&canvas);
        painter.setRenderHints(painter.renderHints(), false);
        painter.setRenderHints(QPainter::RenderHints(key.hints));
        painter.setPen(QColor::fromRgba(key.pen));
        painter.drawGlyphRun(QPointF(), run);
    }

    QRect touched;
    for (int y = 0; y < canvas.height(); ++y) {
        const QRgb *pixel = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            if (pixel[x] != key.backdrop)
                touched |= QRect(x, y, 1, 1);
        }
    }
    Tile tile;
    if (!touched.isEmpty()) {
        // Opaque throughout, so copied rather than blended.
        tile.image = canvas.copy(touched);
        tile.image.reinterpretAsFormat(QImage::Format_RGB32);
        tile.offset = touched.topLeft() - QPoint(left, top);
    }
    return *tiles.insert(key, tile);
}
