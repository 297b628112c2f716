#include "receivebox.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Every append lays out again the whole paragraph it lands in, so one paragraph that grows for an
// hour would freeze the window. The received text is kept in paragraphs of at most this many shown
// lines: when the last one is full (or half full, and the next piece would not fit) it is cut where
// its last line begins, so the lines above keep their wrap points and appends lay out only the tail.
constexpr int kParagraphLines = 16;
// The first piece put into a paragraph whose line length is not known yet (an empty box): 100 pairs,
// a few lines at the form's width.
constexpr int kFirstPiece = 3 * 100;
// How long a block that comes after a quiet spell waits for the rest of its burst: a 14-byte echo
// handed over byte by byte takes 7.3 ms at 19,200 baud, and a pseudo-terminal hands 4 KB over in
// several reads within a millisecond or two.
constexpr qint64 kBurstGatherMs = 10;

// Cuts the last paragraph where its last shown line begins. The head keeps the tail's layout, so it
// gives up the shaped glyphs the tail kept: it is laid out once more after the cut, without them.
void cutTailParagraph(const QTextBlock &last, QTextCursor &cursor)
{
    QTextLayout *layout = last.layout();
    const QTextLine lastLine = layout->lineAt(layout->lineCount() - 1);
    // A paragraph's last line takes its full height, the others only the line pitch; with fonts of
    // negative leading the two differ, and the cut would move the lines below by the difference.
    // The margins between the two halves take it back.
    const qreal pitch = lastLine.y() - layout->lineAt(layout->lineCount() - 2).y();
    const qreal joinMargin = pitch - lastLine.height();
    layout->setCacheEnabled(false);
    cursor.setPosition(last.position() + lastLine.textStart());
    cursor.insertBlock();

    // Formats are set only where they change: once the tail has its margins, every later tail
    // inherits them.
    QTextBlockFormat tail = cursor.blockFormat();
    if (tail.topMargin() != joinMargin || tail.bottomMargin() != joinMargin) {
        tail.setTopMargin(joinMargin);
        tail.setBottomMargin(joinMargin);
        cursor.setBlockFormat(tail);
    }
    cursor.movePosition(QTextCursor::PreviousBlock);
    QTextBlockFormat head = cursor.blockFormat();
    if (head.bottomMargin() != joinMargin) {
        head.setBottomMargin(joinMargin);
        cursor.setBlockFormat(head);
    }
}

// How many characters the last paragraph can take before it holds more than kParagraphLines lines;
// when it is full, or already half full and `wanted` characters would not fit, it is cut first.
// `perLineSeen` keeps the line length last seen, for a tail that holds no full line yet.
int makeRoomInTail(QTextDocument *doc, QTextCursor &cursor, int wanted, int &perLineSeen)
{
    const QTextBlock last = doc->lastBlock();
    // Asking for the paragraph's geometry makes sure it is laid out, at the width the view gave it.
    doc->documentLayout()->blockBoundingRect(last);
    const QTextLayout *layout = last.layout();
    const int lines = layout->lineCount();
    // Pairs differ in width, so full lines hold slightly different counts: the fewest seen, less
    // one pair, is what the lines to come are reckoned at.
    int perLine = 0;
    for (int i = 0; i + 1 < lines; ++i) {
        const int length = layout->lineAt(i).textLength();
        perLine = perLine ? qMin(perLine, length) : length;
    }
    if (perLine > 0)
        perLineSeen = perLine;
    else
        perLine = perLineSeen;
    // No full line anywhere yet, or no width (one line, no wrapping): no line start to cut at.
    if (perLine <= 3)
        return kFirstPiece;
    perLine -= 3;
    const int room = (kParagraphLines - lines) * perLine;
    if (lines < kParagraphLines && (room >= wanted || 2 * lines < kParagraphLines))
        return room;
    cutTailParagraph(last, cursor);
    return (kParagraphLines - 1) * perLine;
}

// Hex pairs need no OpenType shaping (no ligatures, no marks); without it Qt takes the glyphs and
// advances straight from the font, which was most of the cost of laying them out and drawing them.
const QTextCharFormat &receivedTextFormat()
{
    static const QTextCharFormat format = [] {
        QTextCharFormat f;
        f.setFontStyleStrategy(QFont::PreferNoShaping);
        return f;
    }();
    return format;
}

} // namespace

ReceiveBox::ReceiveBox(QWidget *parent)
    : QTextBrowser(parent)
    , timer(new QTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ReceiveBox::showPending);
    clock.start();
}

// At most one update every `spacing` ms, and nothing waits longer than that for one; after a quiet
// spell, only for the rest of the burst. In a stream the update comes with the first block that
// finds it due, rather than from a wake-up of its own between two blocks: at 32-byte pieces (one
// every 16.7 ms) that is every third piece, none woken for.
void ReceiveBox::requestUpdate()
{
    wanted = true;
    const qint64 now = clock.elapsed();
    const qint64 gather = qMin<qint64>(kBurstGatherMs, spacing);
    if (!timer->isActive()) {
        pendingSince = now;
        timer->start(int(now - lastShownAt >= spacing ? gather : spacing));
    } else if (now - lastShownAt >= spacing && now - pendingSince >= gather) {
        showPending();
    }
}

bool ReceiveBox::updateDue() const
{
    return timer->isActive();
}

void ReceiveBox::showPending()
{
    timer->stop();
    if (!wanted)
        return;
    wanted = false;
    lastShownAt = clock.elapsed();
    emit updating();
    if (pending.isEmpty())
        return;
    append(pending);
    // Dropped rather than emptied: a burst of megabytes must not stay allocated for good.
    pending = QString();
}

void ReceiveBox::append(const QString &text)
{
    // Always at the end, even right after the user clicked into the box (whose textChanged handler
    // then brings the view there). One edit block per piece: laid out once, one textChanged. A big
    // piece goes in as much at a time as the tail paragraph has room for, so that every cut sees the
    // layout of what came before. The tail keeps its shaped glyphs between layouts: the view's cursor
    // (moved to the end after every append) and the paint that follows would each shape it again.
    QTextDocument *doc = document();
    QTextCursor end(doc);
    for (int from = 0, piece = 0; from < text.size(); from += piece) {
        end.beginEditBlock();
        piece = qMax(1, makeRoomInTail(doc, end, text.size() - from, lineChars));
        end.movePosition(QTextCursor::End);
        end.insertText(text.mid(from, piece), receivedTextFormat());
        doc->lastBlock().layout()->setCacheEnabled(true);
        end.endEditBlock();
    }
    trimHistory();
}

// A day at full line rate would fill gigabytes; past the limit the oldest text leaves the box,
// whole paragraphs at a time (each starts a shown line, so the wrap points of what stays do not
// move). Each trim goes in steps of a fortieth of the limit, so that at full line rate it comes only
// every minute or so.
void ReceiveBox::trimHistory()
{
    QTextDocument *doc = document();
    const int excess = doc->characterCount() - historyLimit;
    if (excess <= historyLimit / 40)
        return;
    const QTextBlock firstKept = doc->findBlock(excess);
    if (!firstKept.isValid() || firstKept.position() == 0)
        return;
    QTextCursor head(doc);
    head.beginEditBlock();
    head.setPosition(firstKept.position(), QTextCursor::KeepAnchor);
    head.removeSelectedText();
    // The first paragraph left carries the margin that joined it to the one removed above it.
    QTextBlockFormat first = head.blockFormat();
    first.setTopMargin(0);
    head.setBlockFormat(first);
    head.endEditBlock();
}

void ReceiveBox::clearReceived()
{
    // Text received before the click never shows after it; an update still due shows the rest.
    pending = QString();
    lineChars = 0;
    clear();
#ifdef __GLIBC__
    // A long history leaves the heap full of freed paragraphs; hand the memory back to the system.
    ::malloc_trim(0);
#endif
}

QString ReceiveBox::receivedText() const
{
    QString text = toPlainText();
    text.remove(QLatin1Char('\n'));
    return text;
}

QMimeData *ReceiveBox::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    QString text = textCursor().selectedText();
    text.remove(QChar::ParagraphSeparator);
    data->setText(text);
    return data;
}
