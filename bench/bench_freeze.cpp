// How long the window goes unanswered under huge and hostile input, through the real window and a
// real pseudo-terminal: the cases of tests/tst_hostile.cpp, timed. A gap is the longest time the
// event loop went without serving a 10 ms timer, whatever blocked it (a slot, a layout, a paint).
// A user calls a window that does not answer for a second frozen; a row over that says so.
//
//   paste            a quarter megabyte pasted into the send box, with blanks, with line breaks and
//                    without either (where the box can only wrap anywhere)
//   send             a megabyte in the send box sent with one click: the click, and the gap while
//                    the bytes go out
//   block64K         64 KB handed over in one read, then the next two small blocks behind it
//   singleBytes      ten thousand one-byte blocks, each taken in on its own notification
//
// Run: cmake -S . -B build -DTALVEN_BENCH=ON && cmake --build build --target bench_freeze
//      QT_QPA_PLATFORM=offscreen build/bench/bench_freeze [paste | send | block64K | singleBytes]

#include "terminalsession.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>

namespace {

// What a user would call a freeze.
constexpr qint64 kFreezeMs = 1000;

// Measures the longest time the event loop went without serving a 10 ms timer.
class FreezeProbe {
public:
    FreezeProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(10);
        m_clock.start();
        m_last = m_clock.elapsed();
    }

    // Forgets what came before: gaps are measured from now on.
    void reset()
    {
        m_last = m_clock.elapsed();
        m_longest = 0;
    }

    // The longest gap so far, counting the one still open.
    qint64 longestGapMs()
    {
        tick();
        return m_longest;
    }

    // Runs the event loop until it has run smoothly (no gap over 50 ms) for 300 ms, and returns the
    // longest gap since the last reset: what the user waited for, including work still being done.
    qint64 settle(int timeoutMs = 60000)
    {
        QElapsedTimer calm;
        calm.start();
        QDeadlineTimer deadline(timeoutMs);
        while (calm.elapsed() < 300 && !deadline.hasExpired()) {
            const qint64 before = m_longest;
            const qint64 previousTick = m_last;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (m_longest > before || m_last - previousTick > 50)
                calm.restart();
        }
        return longestGapMs();
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

QString repeated(const QString &unit, int times, const QString &separator)
{
    QString text = (unit + separator).repeated(times);
    text.chop(separator.size());
    return text;
}

void report(const char *what, qint64 gapMs)
{
    qInfo("%s: longest gap %lld ms%s", what, gapMs, gapMs >= kFreezeMs ? "  << FROZEN" : "");
}

const QString startText = QStringLiteral("1 2 3 4 5 6 7 8 9 10 11 12 13 14");

} // namespace

class BenchFreeze : public QObject {
    Q_OBJECT

private slots:
    void paste_data();
    void paste();
    void send_data();
    void send();
    void block64K();
    void singleBytes();
};

void BenchFreeze::paste_data()
{
    QTest::addColumn<QString>("text");
    const int copies = 256 * 1024 / 33;
    QTest::newRow("groups") << repeated(startText, copies, " ");
    QTest::newRow("lines") << repeated(startText, copies, "\n");
    QTest::newRow("a run without blanks") << QString("0102030405060708091011121314").repeated(192 * 1024 / 28);
}

void BenchFreeze::paste()
{
    QFETCH(QString, text);
    TerminalSession s;
    QVERIFY(s.open());
    FreezeProbe probe;
    s.pasteSendText(text);
    report(qPrintable(QString("pasting %1 characters").arg(text.size())), probe.settle());
}

void BenchFreeze::send_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("bytes");
    const int copies = (1 << 20) / 33;
    QTest::newRow("start text over and over, one line") << repeated(startText, copies, " ") << 14 * copies;
    QTest::newRow("start text over and over, a line each") << repeated(startText, copies, "\n") << 14 * copies;
    const int pairs = (1 << 20) / 28;
    QTest::newRow("pairs without blanks") << QString("0102030405060708091011121314").repeated(pairs) << 14 * pairs;
}

void BenchFreeze::send()
{
    QFETCH(QString, text);
    QFETCH(int, bytes);
    TerminalSession s;
    QVERIFY(s.open());
    s.ui->textEdit_2->setWordWrapMode(QTextOption::WrapAnywhere);
    s.pasteSendText(text);
    FreezeProbe probe;
    probe.settle();

    probe.reset();
    QElapsedTimer click;
    click.start();
    s.clickSend();
    const qint64 clickMs = click.elapsed();
    const QByteArray wire = s.pty.read(bytes, 120000);
    QCOMPARE(wire.size(), bytes);
    qInfo("the send button's click took %lld ms", clickMs);
    report(qPrintable(QString("sending %1 characters").arg(text.size())), probe.longestGapMs());
}

// A UART whose driver buffered the block while the window was busy hands it over in one read: the
// block goes through the real line into the port's buffer with its notifications held back, and
// then the port's one notification is delivered.
void BenchFreeze::block64K()
{
    TerminalSession s;
    QVERIFY(s.open());
    QByteArray block;
    for (int i = 0; i < 65536; ++i)
        block += char(i * 37 + i / 256);
    QVERIFY(s.bufferInPort(block));

    FreezeProbe probe;
    QElapsedTimer read;
    read.start();
    s.access.readMyCom();
    const qint64 readMs = read.elapsed();
    QVERIFY(s.waitForDisplay());
    qInfo("the receive slot took %lld ms over 64 KB", readMs);
    report("64 KB in one read, shown", probe.settle());
    probe.reset();
    QVERIFY(s.deliver(QByteArray::fromHex("0aff")));
    report("the next block", probe.settle());
    probe.reset();
    QVERIFY(s.deliver(QByteArray::fromHex("0102")));
    report("the block after that", probe.settle());
}

void BenchFreeze::singleBytes()
{
    TerminalSession s;
    QVERIFY(s.open());
    FreezeProbe probe;
    qint64 slowest = 0;
    for (int i = 0; i < 10000; ++i) {
        QElapsedTimer one;
        one.start();
        QVERIFY(s.deliver(QByteArray(1, char(i * 7)), TerminalSession::CountedOnly));
        slowest = std::max(slowest, one.elapsed());
    }
    QVERIFY(s.waitForDisplay());
    qInfo("slowest of 10,000 one-byte blocks from the far end's write to taken in: %lld ms", slowest);
    report("10,000 one-byte blocks", probe.settle());
}

QTEST_MAIN(BenchFreeze)
#include "bench_freeze.moc"
