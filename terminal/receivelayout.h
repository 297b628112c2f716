#pragma once

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QList>
#include <QRect>
#include <QScrollBar>
#include <QSizeF>
#include <QTextBlock>
#include <QTextFormat>
#include <QTextFrameFormat>
#include <QTextOption>
#include <QVector>

#include <memory>
#include <utility>
#include <vector>

#include "wordtiles.h"

class QTextLayout;
class QTextLine;

// The receive box's document layout. Qt's own keeps every paragraph laid out for good: a record for
// each shown line of the whole history, and a trim at the top lays every paragraph below it out
// again. This one keeps only each paragraph's place and height, and places them as Qt's would (same
// line breaking, line heights and paragraph margins, for the plain paragraphs the box holds: no
// frames, tables, lists or floats). Only the last paragraph, where the text grows and the view's
// cursor stays, holds lines in its own QTextLayout. A paragraph just cut off it keeps the heights and
// the last-drawn words of those lines; any other is laid out in a layout of this class's own when it
// is drawn or hit, and a few of those are kept. Qt's cursor code asks blockBoundingRect() before it
// reads a paragraph's lines, and gets them laid out there.
class ReceiveLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    explicit ReceiveLayout(QTextDocument *doc);
    ~ReceiveLayout() override;

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override;
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // Where a paragraph sits, in 1/64 px (Qt's fixed-point unit, so that sums come out as Qt's do).
    struct Place {
        qint64 top;
        qint64 advance; // from its top to where the next paragraph's margin starts
    };

    // What the whole layout depends on besides the text.
    struct LayoutInputs {
        QSizeF page;
        QTextFrameFormat frame;
        QFont font;
        QVector<qreal> option;
        QList<QTextOption::Tab> tabs;
        qreal indentWidth = 0;
        const QPaintDevice *device = nullptr;
        bool operator==(const LayoutInputs &other) const;
    };
    // A paragraph other than the last, laid out in a layout of this class's own.
    struct Held {
        int block;
        std::unique_ptr<QTextLayout> layout;
    };
    struct LineStep {
        qint64 height = 0;     // to the next line's top
        qint64 bottom = 0;     // to this line's bottom, which may differ (fonts of negative leading)
        qint64 adjustment = 0; // how far the line sits above its slot (fixed and minimum heights)
    };

    // A line of the last paragraph as last laid out, and the words last drawn of it.
    struct LineRecord {
        int textStart = 0;
        qint64 top = 0; // from the paragraph's top, in 1/64 px
        LineStep step;
        bool drawn = false;
        qreal drawnTop = 0; // where it was drawn (its layout's top plus its own), in the document
        QVector<WordTiles::Placed> words;
        QRect ink;
    };
    // Lines of a paragraph of the history, drawn while they were lines of the last one.
    struct DrawnLines {
        int block;
        WordTiles::Look look;
        QVector<LineRecord> lines;
    };
    // What a paint draws of a paragraph: its lines in a layout, or lines drawn before.
    struct Drawing {
        QTextBlock block;
        const QTextLayout *layout = nullptr;
        const DrawnLines *drawnLines = nullptr;
    };

    LayoutInputs currentInputs() const;
    qint64 takeLinesFromTail(const QTextBlock &block, int blockNumber, const QTextBlockFormat &format);
    void keepTailLines(const QTextBlock &block, const QTextBlockFormat &format);
    const DrawnLines *drawnLinesFor(int blockNumber, const QRectF &clip, const WordTiles::Look *look) const;
    void readFrameGeometry();
    void placeFrom(int first, int relaidUntil);
    qint64 layOut(const QTextBlock &block, QTextLayout *layout, qint64 top) const;
    static LineStep lineStep(const QTextLine &line, const QTextBlockFormat &format, qreal scaling);
    QTextLayout *laidOut(const QTextBlock &block) const;
    QTextLayout *prepared(const QTextBlock &block, QTextLayout *layout) const;
    void hold(int blockNumber, std::unique_ptr<QTextLayout> layout) const;
    bool isHeld(int blockNumber) const;
    bool current() const;
    int blockAt(qint64 y) const;
    qint64 marginBefore(const QTextBlockFormat &format, const QTextBlockFormat &previous) const;
    qreal dpiScale() const;
    void drawBlock(QPainter *painter, const PaintContext &context, const QTextBlock &block, const QTextLayout *layout,
                   const QRectF &frameClip) const;
    bool tilesUsable(const QPainter *painter, const PaintContext &context, WordTiles::Look *look) const;
    bool drawFromTiles(QPainter *painter, const std::vector<Drawing> &drawn, const QRectF &clip,
                       const WordTiles::Look &look) const;

    QVector<Place> places;
    LayoutInputs laidOutWith;
    // Paragraphs other than the last with lines of their own, most recently used last.
    mutable std::vector<Held> heldLayouts;
    qint64 marginLeft = 0; // the frame's own margins, outside which nothing is drawn
    qint64 marginRight = 0;
    qint64 frameLeft = 0; // where paragraphs start and end, inside margin, border and padding
    qint64 frameRight = 0;
    qint64 frameTop = 0;
    qint64 frameBottom = 0; // margin, border and padding below the last paragraph
    qint64 contentBottom = 0;
    mutable qint64 widest = 0;
    mutable WordTiles wordTiles;
    mutable QVector<WordTiles::Placed> placedWords;
    // The last paragraph as last laid out: a paragraph cut off its start needs no layout of its own
    // to be placed, nor to be drawn where its lines were drawn before.
    int tailPosition = -1;
    QString tailText;
    QTextBlockFormat tailFormat;
    mutable QVector<LineRecord> tailLines;
    mutable WordTiles::Look tailLook;
    std::vector<DrawnLines> drawnHistory;
};

// The receive box's scroll bars. At full line rate the range grows at every screen update, while the
// slider of a long history sits at its least length at the bottom and looks the same each time: it
// is repainted only when what it shows changes. Its size hint, asked a dozen times an update by the
// scroll area's layout, is worked out once per style and font.
class SteadyScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    QSize sizeHint() const override;
    bool event(QEvent *event) override;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Look {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look &other) const
        {
            return slider == other.slider && atMinimum == other.atMinimum && atMaximum == other.atMaximum;
        }
    };
    Look look() const;

    Look shown;
    mutable QSize hint;
};
