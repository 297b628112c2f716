#include "receivelayout.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QWidget>
#include <QtMath>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// Paragraphs besides the last that may hold lines at once: the few a view shows, plus the few a
// selection or a click asks about in one go.
constexpr std::size_t kHeldLimit = 8;

// Qt's text layout counts in 1/64 px and rounds every value it takes in this way.
qint64 fixed(qreal value)
{
    return qRound64(value * 64);
}

qreal real(qint64 value)
{
    return qreal(value) / 64;
}

} // namespace

ReceiveLayout::ReceiveLayout(QTextDocument *doc)
    : QAbstractTextDocumentLayout(doc)
{
}

ReceiveLayout::~ReceiveLayout() = default;

qreal ReceiveLayout::dpiScale() const
{
    const QPaintDevice *device = paintDevice();
    return device ? qreal(device->logicalDpiY()) / 96 : 1;
}

bool ReceiveLayout::LayoutInputs::operator==(const LayoutInputs &other) const
{
    return page == other.page && frame == other.frame && font == other.font && option == other.option &&
           tabs == other.tabs && indentWidth == other.indentWidth && device == other.device;
}

ReceiveLayout::LayoutInputs ReceiveLayout::currentInputs() const
{
    const QTextDocument *doc = document();
    const QTextOption &option = doc->defaultTextOption();
    return {doc->pageSize(),
            doc->rootFrame()->frameFormat(),
            doc->defaultFont(),
            {qreal(option.alignment()), qreal(option.textDirection()), qreal(option.wrapMode()), qreal(option.flags()),
             option.tabStopDistance()},
            option.tabs(),
            doc->indentWidth(),
            paintDevice()};
}

void ReceiveLayout::readFrameGeometry()
{
    const QTextFrameFormat format = document()->rootFrame()->frameFormat();
    const qreal scale = dpiScale();
    // Whole pixels, as Qt rounds a frame's margins.
    const auto whole = [scale](qreal value) {
        return (fixed(value * scale) + 32) & ~qint64(63);
    };
    marginLeft = whole(format.leftMargin());
    marginRight = whole(format.rightMargin());
    const qint64 inset = whole(format.border()) + whole(format.padding());
    const qint64 width = fixed(format.width().value(qMax<qreal>(0, document()->pageSize().width())));
    frameLeft = marginLeft + inset;
    frameRight = width - inset - marginRight;
    frameTop = whole(format.topMargin()) + inset;
    frameBottom = inset + whole(format.bottomMargin());
}

qint64 ReceiveLayout::marginBefore(const QTextBlockFormat &format, const QTextBlockFormat &previous) const
{
    qreal margin = qMax(format.topMargin(), previous.bottomMargin());
    if (margin > 0 && paintDevice())
        margin *= dpiScale();
    return fixed(margin);
}

// Lays a paragraph out in `layout` (its own, or one of this class's) with its top at `top`, line for line as Qt's
// document layout does for a paragraph without floats beside it, and returns how far down the next one starts.
qint64 ReceiveLayout::layOut(const QTextBlock &block, QTextLayout *layout, qint64 top) const
{
    const QTextBlockFormat format = block.blockFormat();
    const QTextOption &documentOption = document()->defaultTextOption();
    const Qt::LayoutDirection direction = block.textDirection();
    const bool rightToLeft = direction == Qt::RightToLeft;

    qint64 extraMargin = 0;
    if (documentOption.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
        extraMargin = fixed(QFontMetricsF(block.charFormat().font()).horizontalAdvance(QChar(0x21B5)));
    const qint64 indent = fixed(format.indent() * document()->indentWidth() * (paintDevice() ? dpiScale() : 1));
    const qint64 leftMargin = fixed(format.leftMargin()) + (rightToLeft ? extraMargin : indent);
    const qint64 rightMargin = fixed(format.rightMargin()) + (rightToLeft ? indent : extraMargin);

    layout->setPosition(QPointF(real(frameLeft), real(top)));

    QTextOption option = documentOption;
    option.setTextDirection(direction);
    option.setTabs(format.tabPositions());
    Qt::Alignment alignment = documentOption.alignment();
    if (format.hasProperty(QTextFormat::BlockAlignment))
        alignment = format.alignment();
    option.setAlignment(QStyle::visualAlignment(direction, alignment));
    if (format.nonBreakableLines() || document()->pageSize().width() < 0)
        option.setWrapMode(QTextOption::ManualWrap);
    layout->setTextOption(option);
    const bool wordOrAnywhere = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;

    const qreal scaling = paintDevice() ? dpiScale() : 1;
    const qint64 textIndent = fixed(format.textIndent());
    qint64 y = 0;
    qint64 bottom = 0;
    bool firstLine = true;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        qint64 left = frameLeft + leftMargin;
        qint64 right = frameRight - rightMargin;
        if (firstLine) {
            if (rightToLeft)
                right -= textIndent;
            else
                left += textIndent;
            firstLine = false;
        }
        line.setLineWidth(real(right - left));
        // A run that cannot be broken is wider than the line: Qt breaks it anywhere, and leaves the
        // paragraph's option at word wrapping afterwards.
        if (fixed(line.naturalTextWidth()) > right - left) {
            line.setLineWidth(real(right - left));
            if (fixed(line.naturalTextWidth()) > right - left) {
                if (wordOrAnywhere) {
                    option.setWrapMode(QTextOption::WrapAnywhere);
                    layout->setTextOption(option);
                }
                line.setLineWidth(qMax(line.naturalTextWidth(), real(right - left)));
                if (wordOrAnywhere) {
                    option.setWrapMode(QTextOption::WordWrap);
                    layout->setTextOption(option);
                }
            }
        }

        const LineStep step = lineStep(line, format, scaling);
        line.setPosition(QPointF(real(left - frameLeft), real(y - step.adjustment)));
        bottom = y + step.bottom;
        y += step.height;
        widest = qMax(widest, fixed(line.x() + line.naturalTextWidth()) + rightMargin);
    }
    layout->endLayout();
    return qMax(y, bottom);
}

// How far a line takes the paragraph down, as Qt's document layout reckons it.
ReceiveLayout::LineStep ReceiveLayout::lineStep(const QTextLine &line, const QTextBlockFormat &format, qreal scaling)
{
    const qreal rawHeight = qCeil(line.ascent() + line.descent() + line.leading());
    LineStep step;
    step.height = fixed(format.lineHeight(rawHeight, scaling));
    step.bottom = fixed(format.lineHeight(line.height(), scaling));
    if (format.lineHeightType() == QTextBlockFormat::FixedHeight)
        step.adjustment = fixed(line.ascent() + qMax<qreal>(line.leading(), 0)) - step.height * 4 / 5;
    else if (format.lineHeightType() == QTextBlockFormat::MinimumHeight)
        step.adjustment = fixed(line.height()) - step.height;
    return step;
}

// Places paragraphs from `first` on: those up to `relaidUntil` are laid out again, the others keep
// their heights and only move. Stops where a paragraph is already where it belongs.
void ReceiveLayout::placeFrom(int first, int relaidUntil)
{
    QTextBlock block = document()->findBlockByNumber(first);
    qint64 y = frameTop;
    QTextBlockFormat previous;
    if (first > 0) {
        y = places[first - 1].top + places[first - 1].advance;
        previous = block.previous().blockFormat();
    }
    const int last = places.size() - 1;
    int n = first;
    for (; block.isValid(); block = block.next(), ++n) {
        const QTextBlockFormat format = block.blockFormat();
        Place &place = places[n];
        if (!block.isVisible()) {
            place = {y, 0};
        } else {
            if (n > 0)
                y += marginBefore(format, previous);
            if (n <= relaidUntil) {
                if (n == last) {
                    place = {y, layOut(block, block.layout(), y)};
                    keepTailLines(block, format);
                } else if (const qint64 advance = takeLinesFromTail(block, n, format); advance >= 0) {
                    place = {y, advance};
                } else {
                    // A paragraph of the history is measured in a layout of this class's own, kept
                    // while it is among the last few used.
                    auto layout = std::make_unique<QTextLayout>(QString(), document()->defaultFont(), paintDevice());
                    place = {y, layOut(block, prepared(block, layout.get()), y)};
                    hold(n, std::move(layout));
                }
            } else if (place.top == y) {
                break;
            } else {
                place.top = y;
            }
            y += place.advance;
        }
        previous = format;
    }
    contentBottom = places.isEmpty() ? frameTop : places.last().top + places.last().advance;

    // The layouts that hold lines follow their paragraphs' new places.
    for (const Held &h : heldLayouts)
        h.layout->setPosition(QPointF(real(frameLeft), real(places[h.block].top)));
    if (last >= 0) {
        QTextLayout *own = document()->lastBlock().layout();
        if (own->lineCount() > 0)
            own->setPosition(QPointF(real(frameLeft), real(places[last].top)));
    }
}

namespace {

// Whether two paragraph formats break and space lines alike (margins aside).
bool sameLines(const QTextBlockFormat &a, const QTextBlockFormat &b)
{
    return a.lineHeight() == b.lineHeight() && a.lineHeightType() == b.lineHeightType() &&
           a.textIndent() == b.textIndent() && a.indent() == b.indent() && a.leftMargin() == b.leftMargin() &&
           a.rightMargin() == b.rightMargin() && a.alignment() == b.alignment() &&
           a.nonBreakableLines() == b.nonBreakableLines() && a.tabPositions() == b.tabPositions() &&
           a.layoutDirection() == b.layoutDirection();
}

} // namespace

// Keeps the last paragraph's lines, just laid out, for the paragraphs that will be cut off it.
void ReceiveLayout::keepTailLines(const QTextBlock &block, const QTextBlockFormat &format)
{
    const QTextLayout *layout = block.layout();
    const qreal scaling = paintDevice() ? dpiScale() : 1;
    tailPosition = block.position();
    tailText = block.text();
    tailFormat = format;
    tailLines.resize(layout->lineCount());
    qint64 y = 0;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        LineRecord &record = tailLines[i];
        record = LineRecord();
        record.textStart = line.textStart();
        record.top = y;
        record.step = lineStep(line, format, scaling);
        y += record.step.height;
    }
}

// A paragraph cut off the start of the last one, at a line start, holds the same lines where they
// stood (same text, width and format): its height is theirs, and the words last drawn of them draw
// it. Returns its height, or -1 when it is not such a paragraph.
qint64 ReceiveLayout::takeLinesFromTail(const QTextBlock &block, int blockNumber, const QTextBlockFormat &format)
{
    const int offset = block.position() - tailPosition;
    const int length = block.length() - 1;
    if (tailPosition < 0 || offset < 0 || length <= 0 || offset + length > tailText.size() ||
        !sameLines(format, tailFormat))
        return -1;
    const auto startsLine = [this](int at) {
        return std::find_if(tailLines.cbegin(), tailLines.cend(),
                            [at](const LineRecord &line) { return line.textStart == at; });
    };
    const auto first = startsLine(offset);
    const auto end = offset + length == tailText.size() ? tailLines.cend() : startsLine(offset + length);
    if (first == tailLines.cend() || end == first || (end == tailLines.cend() && offset + length != tailText.size()))
        return -1;
    if (QStringView(tailText).mid(offset, length) != block.text())
        return -1;

    DrawnLines drawn{blockNumber, tailLook, {}};
    qint64 y = 0;
    qint64 bottom = 0;
    for (auto line = first; line != end; ++line) {
        bottom = y + line->step.bottom;
        y += line->step.height;
        drawn.lines.append(*line);
        drawn.lines.last().top = line->top - first->top;
        drawn.lines.last().textStart = line->textStart - offset;
    }
    drawnHistory.push_back(std::move(drawn));
    // The few most recent are what a view at the end shows.
    if (drawnHistory.size() > kHeldLimit)
        drawnHistory.erase(drawnHistory.begin());
    return qMax(y, bottom);
}

// The lines drawn before of a paragraph of the history, if they cover what `clip` shows of it, where
// they were drawn, in the colours of this paint.
const ReceiveLayout::DrawnLines *ReceiveLayout::drawnLinesFor(int blockNumber, const QRectF &clip,
                                                              const WordTiles::Look *look) const
{
    const auto found = std::find_if(drawnHistory.cbegin(), drawnHistory.cend(),
                                    [blockNumber](const DrawnLines &d) { return d.block == blockNumber; });
    if (found == drawnHistory.cend() || !look || !(found->look == *look))
        return nullptr;
    const qint64 top = places[blockNumber].top;
    for (const LineRecord &line : found->lines) {
        const qreal lineTop = real(top + line.top - line.step.adjustment);
        if (lineTop > clip.bottom() || lineTop + real(line.step.bottom) < clip.top())
            continue;
        if (!line.drawn || line.drawnTop != lineTop)
            return nullptr;
    }
    return &*found;
}

// Fills a layout of this class's own with the paragraph's text and character formats, as the
// document does for the paragraph's own layout.
QTextLayout *ReceiveLayout::prepared(const QTextBlock &block, QTextLayout *layout) const
{
    layout->setText(block.text());
    QVector<QTextLayout::FormatRange> formats;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        formats.append({fragment.position() - block.position(), fragment.length(), fragment.charFormat()});
    }
    layout->setFormats(formats);
    // It is drawn again at every paint while in view; its glyphs stay until it is dropped.
    layout->setCacheEnabled(true);
    return layout;
}

void ReceiveLayout::hold(int blockNumber, std::unique_ptr<QTextLayout> layout) const
{
    const auto same = std::find_if(heldLayouts.begin(), heldLayouts.end(),
                                   [blockNumber](const Held &h) { return h.block == blockNumber; });
    if (same != heldLayouts.end())
        heldLayouts.erase(same);
    heldLayouts.push_back({blockNumber, std::move(layout)});
    if (heldLayouts.size() > kHeldLimit)
        heldLayouts.erase(heldLayouts.begin());
}

bool ReceiveLayout::isHeld(int blockNumber) const
{
    return std::any_of(heldLayouts.cbegin(), heldLayouts.cend(),
                       [blockNumber](const Held &h) { return h.block == blockNumber; });
}

// A paragraph with its lines, placed: the last one in its own layout, any other in one of this
// class's own.
QTextLayout *ReceiveLayout::laidOut(const QTextBlock &block) const
{
    const int n = block.blockNumber();
    if (n == places.size() - 1) {
        QTextLayout *own = block.layout();
        if (own->lineCount() == 0)
            layOut(block, own, places[n].top);
        return own;
    }
    const auto found =
        std::find_if(heldLayouts.begin(), heldLayouts.end(), [n](const Held &h) { return h.block == n; });
    if (found != heldLayouts.end()) {
        // Most recently used last.
        std::rotate(found, found + 1, heldLayouts.end());
        return heldLayouts.back().layout.get();
    }
    auto layout = std::make_unique<QTextLayout>(QString(), document()->defaultFont(), paintDevice());
    layOut(block, prepared(block, layout.get()), places[n].top);
    QTextLayout *result = layout.get();
    hold(n, std::move(layout));
    return result;
}

// Asked from a handler of the document's own change signal, before documentChanged(), the places
// are those of the text before the change: nothing is placed until they are brought up to date.
bool ReceiveLayout::current() const
{
    return places.size() == document()->blockCount() && !document()->pageSize().isNull();
}

void ReceiveLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    QTextDocument *doc = document();
    const int count = doc->blockCount();
    if (doc->pageSize().isNull()) {
        // Nothing is shown before the view gives the page its width; it lays everything out then.
        places.fill(Place{frameTop, 0}, count);
        heldLayouts.clear();
        laidOutWith = LayoutInputs();
        return;
    }

    const QSizeF oldSize = documentSize();
    int first = 0;
    int lastNew = count - 1;
    int oldLast = places.size() - 1;
    const bool whole = (from == 0 && charsRemoved == 0 && charsAdded == doc->characterCount()) || places.isEmpty();
    if (whole) {
        // The view sets the page size again on every resize event, and each time the document asks
        // for everything to be laid out anew; with hours of history that is seconds of work.
        const LayoutInputs now = currentInputs();
        if (now == laidOutWith && places.size() == count)
            return;
        laidOutWith = now;
        readFrameGeometry();
        widest = 0;
        heldLayouts.clear();
        drawnHistory.clear();
        tailPosition = -1;
    } else {
        const int end = doc->characterCount() - 1;
        first = doc->findBlock(qBound(0, from, end)).blockNumber();
        // The paragraph just after the change may have been split off from the changed one.
        lastNew = doc->findBlock(qBound(0, from + charsAdded, end)).blockNumber();
        const int unchangedAfter = count - 1 - lastNew;
        oldLast = places.size() - 1 - unchangedAfter;
        if (first < 0 || lastNew < first || oldLast < first - 1) {
            first = 0;
            lastNew = count - 1;
            oldLast = places.size() - 1;
        }
    }

    // Paragraphs after the change keep their heights, and their held layouts under their new numbers.
    const int shift = lastNew - oldLast;
    std::vector<Held> kept;
    for (Held &h : heldLayouts) {
        if (h.block < first) {
            kept.push_back(std::move(h));
        } else if (h.block > oldLast) {
            h.block += shift;
            kept.push_back(std::move(h));
        }
    }
    heldLayouts = std::move(kept);
    // Lines drawn before stay where they were only above the change.
    drawnHistory.erase(std::remove_if(drawnHistory.begin(), drawnHistory.end(),
                                      [first](const DrawnLines &d) { return d.block >= first; }),
                       drawnHistory.end());
    places.erase(places.begin() + first, places.begin() + oldLast + 1);
    places.insert(first, lastNew - first + 1, Place{0, 0});
    const qint64 changedTop = first > 0 ? places[first - 1].top + places[first - 1].advance : 0;
    placeFrom(first, lastNew);
    // The last paragraph keeps its lines when a change above it only moves it.
    tailPosition = doc->lastBlock().position();

    const QSizeF newSize = documentSize();
    if (newSize != oldSize)
        emit documentSizeChanged(newSize);
    emit update(QRectF(0, real(changedTop), qreal(INT_MAX), qreal(INT_MAX)));
}

int ReceiveLayout::blockAt(qint64 y) const
{
    const auto after = std::upper_bound(places.cbegin(), places.cend(), y,
                                        [](qint64 value, const Place &place) { return value < place.top; });
    return qMax(0, int(after - places.cbegin()) - 1);
}

void ReceiveLayout::drawBlock(QPainter *painter, const PaintContext &context, const QTextBlock &block,
                              const QTextLayout *layout, const QRectF &frameClip) const
{
    const QRectF r = layout->boundingRect().translated(layout->position());
    const QBrush background = block.blockFormat().background();
    if (background != Qt::NoBrush) {
        painter->save();
        painter->setBrushOrigin(r.topLeft());
        painter->fillRect(r, background);
        painter->restore();
    }

    QVector<QTextLayout::FormatRange> selections;
    const int position = block.position();
    const int length = block.length();
    for (const Selection &range : context.selections) {
        const int start = range.cursor.selectionStart() - position;
        const int end = range.cursor.selectionEnd() - position;
        if (start < length && end > 0 && end > start) {
            // A selection running on past a cut would mark the paragraph end there, which is no
            // line break of the text.
            const int shownEnd = block.next().isValid() ? qMin(end, length - 1) : end;
            if (shownEnd > start)
                selections.append({start, shownEnd - start, range.format});
        } else if (!range.cursor.hasSelection() && range.format.hasProperty(QTextFormat::FullWidthSelection) &&
                   block.contains(range.cursor.position())) {
            const QTextLine line = layout->lineForTextPosition(range.cursor.position() - position);
            QTextLayout::FormatRange whole{line.textStart(), line.textLength(), range.format};
            if (whole.start + whole.length == length - 1)
                ++whole.length; // the paragraph's end with it
            selections.append(whole);
        }
    }

    const QPen oldPen = painter->pen();
    painter->setPen(context.palette.color(QPalette::Text));
    layout->draw(painter, QPointF(), selections, context.clip.isValid() ? (context.clip & frameClip) : frameClip);
    if (context.cursorPosition >= position && context.cursorPosition < position + length) {
        const QVariant width = property("cursorWidth");
        layout->drawCursor(painter, QPointF(), context.cursorPosition - position, width.isValid() ? width.toInt() : 1);
    }
    painter->setPen(oldPen);
}

void ReceiveLayout::draw(QPainter *painter, const PaintContext &context)
{
    if (places.isEmpty() || !current())
        return;
    const QSizeF size = documentSize();
    const QRectF frameClip = QRectF(QPointF(), size).adjusted(real(marginLeft), 0, -real(marginRight), 0);
    // A paragraph's last line may reach a pixel into the next one's top (fonts of negative leading).
    int n = context.clip.isValid() ? qMax(0, blockAt(fixed(context.clip.top())) - 1) : 0;
    const QRectF clip = context.clip.isValid() ? (context.clip & frameClip) : frameClip;
    // Paragraphs of the history are drawn from the words last drawn of their lines where those cover
    // them and the copies can be used, which spares laying them out.
    WordTiles::Look look;
    const bool tiled = tilesUsable(painter, context, &look);
    const int last = places.size() - 1;
    std::vector<Drawing> drawn;
    for (QTextBlock block = document()->findBlockByNumber(n); block.isValid() && n < places.size();
         block = block.next(), ++n) {
        if (context.clip.isValid() && real(places[n].top) > context.clip.bottom())
            break;
        if (!block.isVisible())
            continue;
        if (n != last && !isHeld(n)) {
            if (const DrawnLines *lines = drawnLinesFor(n, clip, tiled ? &look : nullptr)) {
                drawn.push_back({block, nullptr, lines});
                continue;
            }
        }
        const QTextLayout *layout = laidOut(block);
        const QRectF r = layout->boundingRect().translated(layout->position());
        if (context.clip.isValid() && (r.bottom() < context.clip.y() || r.top() > context.clip.bottom()))
            continue;
        drawn.push_back({block, layout, nullptr});
    }
    if (tiled && drawFromTiles(painter, drawn, clip, look))
        return;
    for (Drawing &d : drawn)
        drawBlock(painter, context, d.block, d.layout ? d.layout : laidOut(d.block), frameClip);
}

namespace {

// What Qt's line drawing would draw in the painter's pen on the background alone.
bool plainFormat(const QTextCharFormat &format)
{
    for (const int property :
         {int(QTextFormat::ForegroundBrush), int(QTextFormat::BackgroundBrush), int(QTextFormat::FontUnderline),
          int(QTextFormat::TextUnderlineStyle), int(QTextFormat::FontOverline), int(QTextFormat::FontStrikeOut),
          int(QTextFormat::TextOutline), int(QTextFormat::IsAnchor)}) {
        if (format.hasProperty(property))
            return false;
    }
    return true;
}

// The one colour everything under the text was filled with, if it is one: the view's own
// background (no style sheet drawing it, no picture, no transparency).
bool plainBackdrop(const QPainter *painter, QRgb *color)
{
    const QPaintDevice *device = painter->device();
    if (!device || device->devType() != QInternal::Widget)
        return false;
    const auto *widget = static_cast<const QWidget *>(device);
    if (!widget->autoFillBackground() || widget->testAttribute(Qt::WA_StyledBackground) ||
        widget->testAttribute(Qt::WA_TranslucentBackground))
        return false;
    const QBrush &brush = widget->palette().brush(widget->backgroundRole());
    if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255)
        return false;
    *color = brush.color().rgba();
    return true;
}

} // namespace

// Whether this paint may copy words rather than draw them, and in what colours.
bool ReceiveLayout::tilesUsable(const QPainter *painter, const PaintContext &context, WordTiles::Look *look) const
{
    if (!context.selections.isEmpty() || context.cursorPosition != -1 || !WordTiles::suits(painter) ||
        !plainBackdrop(painter, &look->backdrop))
        return false;
    look->pen = context.palette.color(QPalette::Text).rgba();
    look->hints = painter->renderHints();
    return true;
}

// At line rate every line in view is new at each update; copying its words is a fraction of the
// cost of blending their glyphs. Anything the copies might not reproduce (formats, words or lines
// that touch) leaves the whole paint to Qt's own drawing. The last paragraph's words are kept with
// its lines, for the paragraphs that will be cut off it.
bool ReceiveLayout::drawFromTiles(QPainter *painter, const std::vector<Drawing> &drawn, const QRectF &clip,
                                  const WordTiles::Look &look) const
{
    QVector<QRect> inks;
    placedWords.clear();
    const int last = places.size() - 1;
    for (const Drawing &d : drawn) {
        if (d.block.blockFormat().hasProperty(QTextFormat::BackgroundBrush))
            return false;
        if (d.drawnLines) {
            const qint64 top = places[d.drawnLines->block].top;
            for (const LineRecord &line : d.drawnLines->lines) {
                const qreal lineTop = real(top + line.top - line.step.adjustment);
                if (lineTop > clip.bottom() || lineTop + real(line.step.bottom) < clip.top())
                    continue;
                placedWords += line.words;
                if (!line.ink.isEmpty())
                    inks.append(line.ink);
            }
            continue;
        }
        const QTextLayout *layout = d.layout;
        if (!layout->preeditAreaText().isEmpty())
            return false;
        for (const QTextLayout::FormatRange &range : layout->formats()) {
            if (!plainFormat(range.format))
                return false;
        }
        for (QTextBlock::iterator it = d.block.begin(); !it.atEnd(); ++it) {
            if (!plainFormat(it.fragment().charFormat()))
                return false;
        }
        const bool isTail = d.block.blockNumber() == last && layout->lineCount() == tailLines.size();
        if (isTail)
            tailLook = look;
        // The lines QTextLayout::draw() would draw for this clip.
        const QPointF at = layout->position();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const qreal top = at.y() + line.y();
            if (top > clip.bottom())
                break;
            if (top + line.height() < clip.top())
                continue;
            QRect ink;
            const int from = placedWords.size();
            if (!wordTiles.tileLine(line, at, look, placedWords, ink))
                return false;
            if (!ink.isEmpty())
                inks.append(ink);
            if (isTail) {
                LineRecord &record = tailLines[i];
                record.drawn = true;
                record.drawnTop = top;
                record.words = placedWords.mid(from);
                record.ink = ink;
            }
        }
    }
    // Lines whose pixels meet (a tall glyph, a tight line spacing) are blended by Qt, not copied.
    for (int i = 0; i < inks.size(); ++i) {
        for (int j = i + 1; j < inks.size(); ++j) {
            if (inks[i].intersects(inks[j]))
                return false;
        }
    }
    for (const WordTiles::Placed &word : std::as_const(placedWords))
        painter->drawImage(word.at, word.image);
    return true;
}

int ReceiveLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    if (places.isEmpty() || !current())
        return accuracy == Qt::ExactHit ? -1 : 0;
    const qint64 y = fixed(point.y());
    int n = blockAt(y);
    // With a negative margin between them (fonts of negative leading), a paragraph's last line
    // reaches into the next one's first; there, as within a paragraph, the upper line is hit.
    while (n > 0 && y < places[n - 1].top + places[n - 1].advance)
        --n;
    QTextBlock block = document()->findBlockByNumber(n);
    while (!block.isVisible() && block.previous().isValid())
        block = block.previous();

    enum { Before, After, Inside, Exact } hit = Inside;
    const QTextLayout *layout = laidOut(block);
    const QRectF rect = layout->boundingRect().translated(layout->position());
    int position = block.position();
    if (point.y() < rect.top()) {
        hit = Before;
    } else if (point.y() > rect.bottom()) {
        position += block.length() - 1;
        hit = After;
    } else {
        const QPointF inBlock = point - layout->position();
        int offset = 0;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF lineRect = line.naturalTextRect();
            if (lineRect.top() > inBlock.y()) {
                offset = qMin(offset, line.textStart());
            } else if (lineRect.bottom() <= inBlock.y()) {
                offset = qMax(offset, line.textStart() + line.textLength());
            } else {
                if (lineRect.left() <= inBlock.x() && lineRect.right() >= inBlock.x())
                    hit = Exact;
                // An anchor is hit over the whole of its characters, not only their left halves.
                offset = line.xToCursor(inBlock.x(), accuracy == Qt::ExactHit ? QTextLine::CursorOnCharacter
                                                                              : QTextLine::CursorBetweenCharacters);
                // The last line of a paragraph cut off the text is a wrapped line of the whole: a
                // click past its end lands before its trailing blanks, as on any wrapped line.
                const QString text = block.text();
                if (i == layout->lineCount() - 1 && block.next().isValid() && offset == text.size()) {
                    while (offset > line.textStart() && text.at(offset - 1).isSpace())
                        --offset;
                }
                break;
            }
        }
        position += offset;
    }
    if (accuracy == Qt::ExactHit && hit < Exact)
        return -1;
    return qBound(0, position, document()->rootFrame()->lastPosition());
}

int ReceiveLayout::pageCount() const
{
    const QSizeF page = document()->pageSize();
    if (page.height() < 0)
        return 1;
    return qCeil(documentSize().height() / page.height());
}

QSizeF ReceiveLayout::documentSize() const
{
    const qint64 margins = marginLeft + marginRight + 2 * (frameLeft - marginLeft);
    return QSizeF(real(qMax(frameRight - frameLeft, widest) + margins), real(contentBottom + frameBottom));
}

QRectF ReceiveLayout::frameBoundingRect(QTextFrame *frame) const
{
    if (frame != document()->rootFrame() || document()->pageSize().isNull())
        return QRectF();
    return QRectF(QPointF(), documentSize());
}

// Qt's cursor code reads a paragraph's own lines after asking this; so any paragraph asked about
// gets them (the last one has them already).
QRectF ReceiveLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (!block.isValid() || !block.isVisible() || places.isEmpty() || !current())
        return QRectF();
    const qint64 top = places[block.blockNumber()].top;
    QTextLayout *own = block.layout();
    if (own->lineCount() == 0)
        layOut(block, own, top);
    else
        own->setPosition(QPointF(real(frameLeft), real(top)));
    QRectF rect = own->boundingRect();
    rect.moveTopLeft(own->position());
    return rect;
}

SteadyScrollBar::Look SteadyScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    Look now;
    now.slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    // The arrows are drawn disabled at the ends.
    now.atMinimum = value() == minimum();
    now.atMaximum = value() == maximum();
    return now;
}

void SteadyScrollBar::sliderChange(SliderChange change)
{
    const Look now = look();
    if (now == shown)
        return;
    shown = now;
    QScrollBar::sliderChange(change);
}

void SteadyScrollBar::paintEvent(QPaintEvent *event)
{
    shown = look();
    QScrollBar::paintEvent(event);
}

QSize SteadyScrollBar::sizeHint() const
{
    if (!hint.isValid())
        hint = QScrollBar::sizeHint();
    return hint;
}

bool SteadyScrollBar::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::ParentChange:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::EnabledChange:
        hint = QSize();
        shown = Look();
        break;
    default:
        break;
    }
    return QScrollBar::event(event);
}
