// The link test's receptions and what became of each send: received bytes are gathered until the
// line falls quiet, tested once against the send box, and paired with the send they answer.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QLabel>
#include <QSerialPort>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#endif

namespace {

// A USB adapter hands received bytes over in pieces of its own making: on its latency timer (16 ms
// by default) or a few bytes at a time. So a reception ends only after a pause that bridges such a
// hand-over with as much again to spare for a busy machine, plus four characters' time at the
// line's rate. The echoes of a link test are further apart than that at a period of 100 ms or more.
constexpr int kHandOverSlackMs = 30;
constexpr int kQuietCharacters = 4;

int quietSpellMs(qint32 baud)
{
    const int bitsPerCharacter = 10;
    return kHandOverSlackMs + (kQuietCharacters * bitsPerCharacter * 1000 + baud - 1) / qMax(1, baud);
}

// A reception's timer is put back to a full quiet spell by the blocks that come at least this long
// after it was last set: few enough starts for a byte-by-byte stream, and often enough that it
// never wakes the window while the bytes keep coming.
constexpr qint64 kRearmAfterMs = 10;

// A module that reports without pause would otherwise make one endless reception: one that has
// grown this many times past the send box's text (each character is at most one byte sent) ends.
constexpr int kLimitPerSendCharacter = 8;
constexpr int kSmallestLimit = 256;

// A send whose answer has not begun this long after it went out is lost; round trips are kept to
// the millisecond up to here, and the worst exactly.
constexpr qint64 kAnswerWindowMs = 3000;
// Sends of an empty box at a 0 ms period go out as fast as the window can loop; the oldest of a
// longer queue than this is given up as lost at once.
constexpr std::size_t kMostWaiting = 4096;

// The complete-reception test without building the reception's hex text: the lower-case hex digits
// of `bytes`, every "0" left out, against the send box's text with blanks and zeros left out.
bool hexDigitsMatch(const QByteArray &bytes, const QString &expected)
{
    static const char digits[] = "0123456789abcdef";
    const QChar *want = expected.constData();
    const QChar *const end = want + expected.size();
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        for (const unsigned nibble : {unsigned(byte >> 4), unsigned(byte & 15)}) {
            if (nibble == 0)
                continue;
            if (want == end || *want != QLatin1Char(digits[nibble]))
                return false;
            ++want;
        }
    }
    return want == end;
}

// Bytes that have arrived and that the window has not taken in yet, in the port and in the driver: a
// window that was busy for longer than the quiet spell finds them there.
qint64 bytesWaiting(QSerialPort *port)
{
    if (!port || !port->isOpen())
        return 0;
    qint64 waiting = port->bytesAvailable();
#ifdef Q_OS_UNIX
    int queued = 0;
    if (port->handle() >= 0 && ::ioctl(port->handle(), FIONREAD, &queued) == 0)
        waiting += queued;
#endif
    return waiting;
}

} // namespace

// Zeros are dropped on both sides so that "1 2 3" and "01 02 03" both match the bytes 01 02 03.
void MainWindow::refreshMatchText()
{
    if (!matchTextStale)
        return;
    const QString text = ui->textEdit_2->toPlainText();
    receptionLimit =
        int(qMin<qint64>(INT_MAX / 2, qMax<qint64>(kSmallestLimit, qint64(kLimitPerSendCharacter) * text.size())));
    matchText = text;
    matchText.remove(QLatin1Char(' '));
    matchText.remove(QLatin1Char('0'));
    matchTextStale = false;
}

// Runs for every notification, so it sets the timer only every so often: when it fires, it looks at
// how long the line has been quiet since the last block.
void MainWindow::takeIntoReception(const QByteArray &block, qint64 now)
{
    if (block.isEmpty())
        return;
    // Sends are told apart by their number, not their millisecond. Bytes that were already waiting
    // when the last send went out came before it, however late a busy window takes them in (the
    // send's timer may come before the port's notification).
    qint64 sendsBefore = sendSerial;
    if (bytesBeforeSend > 0) {
        sendsBefore = sendSerial - 1;
        now = qMin(now, lastSendAt);
        bytesBeforeSend -= block.size();
    }
    // A window held up for longer than the quiet spell (a busy machine) takes in what arrived
    // meanwhile all at once, and its next send goes out right after: the next echo then follows with
    // no pause the window could see. So once a send has gone out, a reception that already holds as
    // many bytes as the send it answers is over, and the bytes that came after the send begin the
    // next one.
    if (!receptionBytes.isEmpty() && sendsBefore > receptionSendsBefore) {
        const auto answered = std::find_if(waitingSends.rbegin(), waitingSends.rend(), [this](const WaitingSend &send) {
            return send.serial <= receptionSendsBefore;
        });
        if (answered != waitingSends.rend() && receptionBytes.size() >= answered->bytes)
            endReception();
    }
    if (!receptionTimer->isActive()) {
        receptionFirstAt = now;
        receptionSendsBefore = sendsBefore;
        receptionQuiet = quietSpellMs(myCom->baudRate());
        receptionTimer->start(receptionQuiet);
        receptionArmedAt = now;
    } else if (now - receptionArmedAt >= kRearmAfterMs) {
        receptionTimer->start(receptionQuiet);
        receptionArmedAt = now;
    }
    receptionLastAt = now;
    receptionBytes += block;
    refreshMatchText();
    if (receptionBytes.size() >= receptionLimit)
        endReception();
}

void MainWindow::endReceptionWhenQuiet()
{
    const qint64 now = displayClock.elapsed();
    const qint64 quietFor = now - receptionLastAt;
    if (quietFor < receptionQuiet) {
        receptionTimer->start(int(receptionQuiet - quietFor));
        receptionArmedAt = now;
        return;
    }
    if (portOpen && !readParamPending && bytesWaiting(myCom) > 0) {
        receptionTimer->start(receptionQuiet);
        receptionArmedAt = now;
        return;
    }
    endReception();
}

void MainWindow::endReception()
{
    receptionTimer->stop();
    if (receptionBytes.isEmpty())
        return;
    refreshMatchText();
    const bool complete = hexDigitsMatch(receptionBytes, matchText);
    if (complete) {
        // Shown with the next screen update, which comes no sooner than updates ever do.
        ++matchCount;
        countersPending = true;
        ui->textBrowser->requestUpdate();
    }

    // It answers the newest send that went out before it began and has no answer yet; older ones
    // still waiting never got theirs. Newer sends wait on: their answers are still to come.
    settleWaitingSends(receptionLastAt);
    auto answered = std::find_if(waitingSends.rbegin(), waitingSends.rend(),
                                 [this](const WaitingSend &send) { return send.serial <= receptionSendsBefore; });
    if (answered == waitingSends.rend()) {
        ++linkTally.unasked;
        recordReception(complete, -1, 0);
    } else {
        const WaitingSend send = *answered;
        const auto firstNewer = answered.base();
        linkTally.lost += firstNewer - waitingSends.begin() - 1;
        for (auto older = waitingSends.begin(); older + 1 != firstNewer; ++older)
            record("lost");
        waitingSends.erase(waitingSends.begin(), firstNewer);

        if (complete)
            ++linkTally.complete;
        else if (receptionBytes.size() < send.bytes)
            ++linkTally.fewer;
        else if (receptionBytes.size() > send.bytes)
            ++linkTally.more;
        else
            ++linkTally.corrupted;

        const qint64 trip = qMax<qint64>(0, receptionLastAt - send.at);
        if (linkTally.trips.empty())
            linkTally.trips.assign(kAnswerWindowMs + 1, 0);
        ++linkTally.trips[std::size_t(qMin(trip, kAnswerWindowMs))];
        ++linkTally.tripCount;
        linkTally.worstTrip = qMax(linkTally.worstTrip, trip);
        recordReception(complete, send.bytes, trip);
    }
    // Dropped rather than emptied: a reception of a long stream must not stay allocated.
    receptionBytes = QByteArray();
}

void MainWindow::noteSend(int bytes)
{
    const qint64 now = displayClock.elapsed();
    lastSendAt = now;
    bytesBeforeSend = bytesWaiting(myCom);
    waitingSends.push_back({now, bytes, ++sendSerial});
    settleWaitingSends(now);
}

// Sends that have waited longer than any answer takes, or that overflow the queue, are lost.
void MainWindow::settleWaitingSends(qint64 now)
{
    while (!waitingSends.empty() &&
           (waitingSends.size() > kMostWaiting || now - waitingSends.front().at > kAnswerWindowMs)) {
        record("lost");
        waitingSends.pop_front();
        ++linkTally.lost;
    }
}

void MainWindow::clearLinkTally()
{
    receptionTimer->stop();
    receptionBytes = QByteArray();
    waitingSends.clear();
    bytesBeforeSend = 0;
    linkTally = LinkTally();
}

// The error rate's tooltip: what became of the sends, and how long their answers took.
QString MainWindow::linkBreakdown() const
{
    QStringList lines{
        tr("完整返回：%1").arg(linkTally.complete),  tr("无返回（丢失）：%1").arg(linkTally.lost),
        tr("返回字节少：%1").arg(linkTally.fewer),   tr("返回字节多：%1").arg(linkTally.more),
        tr("字节出错：%1").arg(linkTally.corrupted),
    };
    if (!waitingSends.empty())
        lines << tr("等待返回：%1").arg(qint64(waitingSends.size()));
    lines << tr("无对应发送的接收：%1").arg(linkTally.unasked);
    if (linkTally.tripCount > 0) {
        // The median from the histogram: the first millisecond by which half the trips were back.
        qint64 seen = 0, median = 0;
        for (std::size_t ms = 0; ms < linkTally.trips.size(); ++ms) {
            seen += linkTally.trips[ms];
            if (2 * seen >= linkTally.tripCount) {
                median = qint64(ms);
                break;
            }
        }
        lines << tr("往返时间：中位 %1 ms，最长 %2 ms").arg(median).arg(linkTally.worstTrip);
    } else {
        lines << tr("往返时间：无");
    }
    return lines.join(QLatin1Char('\n'));
}
