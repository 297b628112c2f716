// Huge and hostile input through the real window and a real pseudo-terminal: a megabyte in the send
// box, Chinese and other non-Latin text, a box of nothing but blanks, a 64 KB block taken in one
// read, and ten thousand single-byte blocks. Each must come out right, byte for byte and count for
// count. How long the window goes unanswered meanwhile is measured by bench/bench_freeze.cpp.
//
// Under AddressSanitizer the send box cases run at a sixteenth of the size: the sanitized suite
// records a full stack for every allocation, and the send walk allocates a few times per character
// of the box, so a megabyte would take minutes there for nothing more to find.

#include "terminalsession.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#define TALVEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVEN_ASAN 1
#endif
#endif

namespace {

#ifdef TALVEN_ASAN
constexpr int kSendBoxScale = 16;
#else
constexpr int kSendBoxScale = 1;
#endif

// The characters a send box case puts in the box: `full` in the plain build.
constexpr int sendBoxSize(int full)
{
    return full / kSendBoxScale;
}

// `unit` `times` over, `separator` between each two.
QString repeated(const QString &unit, int times, const QString &separator = QString())
{
    QString text = (unit + separator).repeated(times);
    text.chop(separator.size());
    return text;
}

int longestParagraph(const QTextDocument *doc)
{
    int longest = 0;
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next())
        longest = std::max(longest, b.length() - 1);
    return longest;
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT

private slots:
    void pastingIntoSendBox_data();
    void pastingIntoSendBox();
    void megabyteSendBox_data();
    void megabyteSendBox();
    void chineseSendBox_data();
    void chineseSendBox();
    void blanksOnlySendBox_data();
    void blanksOnlySendBox();
    void block64KInOneRead();
    void tenThousandSingleByteBlocks();
};

void TestHostile::pastingIntoSendBox_data()
{
    QTest::addColumn<QString>("text");

    const int copies = sendBoxSize(256 * 1024) / 33;
    QTest::newRow("groups") << repeated("1 2 3 4 5 6 7 8 9 10 11 12 13 14", copies, " ");
    QTest::newRow("lines") << repeated("1 2 3 4 5 6 7 8 9 10 11 12 13 14", copies, "\n");
    // Nowhere to wrap but anywhere: the box's wrapping looks for a word boundary in the whole run
    // again for every line, so the cost grows with the square of the run's length.
    QTest::newRow("a run without blanks") << repeated("0102030405060708091011121314", sendBoxSize(192 * 1024) / 28);
}

// Pasting is the send box's own work; what it holds afterwards is what was pasted.
void TestHostile::pastingIntoSendBox()
{
    QFETCH(QString, text);

    TerminalSession s;
    QVERIFY(s.open());
    s.pasteSendText(text);
    QVERIFY(s.ui->textEdit_2->toPlainText() == text);
}

void TestHostile::megabyteSendBox_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QByteArray>("unitBytes");
    QTest::addColumn<int>("times");
    QTest::addColumn<qint64>("countGrowth");

    const QString startText = "1 2 3 4 5 6 7 8 9 10 11 12 13 14";
    const QByteArray startBytes = QByteArray::fromHex("0102030405060708091011121314");
    // 33 characters a copy, 1 MB in all.
    const int copies = sendBoxSize(1 << 20) / 33;
    QTest::newRow("start text over and over, one line")
        << startText << " " << startBytes << copies << qint64(14) * copies;
    // A line break belongs to a group: "14\n1" is one group of two chunks, 14 and 1, so the bytes
    // are the same and the count has one group fewer per line.
    QTest::newRow("start text over and over, a line each") << startText << "\n"
                                                           << startBytes << copies << qint64(13) * copies + 1;
    const int pairs = sendBoxSize(1 << 20) / 28;
    QTest::newRow("pairs without blanks, one megabyte group") << "0102030405060708091011121314"
                                                              << "" << startBytes << pairs << qint64(14) * pairs;
}

void TestHostile::megabyteSendBox()
{
    QFETCH(QString, unit);
    QFETCH(QString, separator);
    QFETCH(QByteArray, unitBytes);
    QFETCH(int, times);
    QFETCH(qint64, countGrowth);

    TerminalSession s;
    QVERIFY(s.open());
    // Wrapping anywhere, without looking for blanks first, spares the megabyte without blanks
    // minutes of layout; what the box holds and what is sent are the same.
    s.ui->textEdit_2->setWordWrapMode(QTextOption::WrapAnywhere);
    const QString text = repeated(unit, times, separator);
    QVERIFY(text.size() > sendBoxSize(1000000));
    s.pasteSendText(text);
    QVERIFY(s.ui->textEdit_2->toPlainText() == text);

    s.clickSend();
    const QByteArray expected = unitBytes.repeated(times);
    const QByteArray wire = s.pty.read(expected.size(), 120000);
    QCOMPARE(wire.size(), expected.size());
    QVERIFY(wire == expected);
    QCOMPARE(s.access.sendCount(), qint64(1));
    QCOMPARE(s.access.sentBytes(), countGrowth);
    QCOMPARE(s.ui->label_46->text(), QString("1"));
    QCOMPARE(s.ui->label_22->text(), QString::number(countGrowth));
    // Nothing more comes.
    QCOMPARE(s.pty.drain(100), QByteArray());
}

void TestHostile::chineseSendBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<qint64>("countGrowth");

    // Characters that are no decimal digit read as 0 and still go out, one byte per chunk.
    QTest::newRow("two characters") << QString("你好") << QByteArray(1, '\0') << qint64(1);
    QTest::newRow("the send box caption, two groups") << QString("发送 十六进制数") << QByteArray(4, '\0') << qint64(2);
    QTest::newRow("digits after Chinese") << QString("中文12 34") << QByteArray::fromHex("001234") << qint64(2);
    QTest::newRow("full-width digits are no digits") << QString("１２ ３") << QByteArray(2, '\0') << qint64(2);
    // The ideographic space separates nothing, but a number read skips it: "　5" reads as 5.
    QTest::newRow("ideographic space") << QString("　5 6　") << QByteArray::fromHex("0506") << qint64(2);
    // Outside the BMP a character is two code units; a chunk can hold half of one.
    QTest::newRow("surrogate pairs whole") << QString("𠀀𠀁 1") << QByteArray::fromHex("000001") << qint64(2);
    QTest::newRow("surrogate pair cut in two") << QString("1𠀀") << QByteArray(2, '\0') << qint64(2);
    // Read with its sign, as a minus: "-5" then goes out as the pair "-5", whose '-' is no hex digit.
    QTest::newRow("minus sign U+2212") << QString("\u22125") << QByteArray::fromHex("f5") << qint64(1);
    QTest::newRow("Chinese punctuation and digits") << QString("1、2、3") << QByteArray::fromHex("000003") << qint64(3);
    // 64 K characters of Chinese: every group of seven goes out as four zero bytes.
    const int groups = sendBoxSize(65536) / 8;
    QTest::newRow("64 K characters") << repeated("发送十六进制数", groups, " ") << QByteArray(4 * groups, '\0')
                                     << qint64(groups);
}

void TestHostile::chineseSendBox()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    QFETCH(qint64, countGrowth);

    TerminalSession s;
    QVERIFY(s.open());
    s.pasteSendText(text);
    QVERIFY(s.ui->textEdit_2->toPlainText() == text);

    s.clickSend();
    QCOMPARE(s.pty.read(wire.size(), 30000), wire);
    QCOMPARE(s.pty.drain(50), QByteArray());
    QCOMPARE(s.access.sendCount(), qint64(1));
    QCOMPARE(s.access.sentBytes(), countGrowth);
    QCOMPARE(s.ui->label_22->text(), QString::number(countGrowth));
    // The box is left as the user wrote it.
    QVERIFY(s.ui->textEdit_2->toPlainText() == text);
}

void TestHostile::blanksOnlySendBox_data()
{
    QTest::addColumn<int>("blanks");
    QTest::newRow("one") << 1;
    QTest::newRow("ten") << 10;
    QTest::newRow("a megabyte") << sendBoxSize(1 << 20);
}

void TestHostile::blanksOnlySendBox()
{
    QFETCH(int, blanks);

    TerminalSession s;
    QVERIFY(s.open());
    s.access.setCounters(5, 0, 3, 0);
    s.pasteSendText(QString(blanks, QLatin1Char(' ')));
    QCOMPARE(s.ui->textEdit_2->toPlainText().size(), blanks);

    s.clickSend();
    QCOMPARE(s.pty.drain(200), QByteArray());
    // Nothing written, and the send counted all the same.
    QCOMPARE(s.access.sendCount(), qint64(4));
    QCOMPARE(s.access.sentBytes(), qint64(5));
    QCOMPARE(s.ui->label_46->text(), QString("4"));
    QCOMPARE(s.ui->label_22->text(), QString("5"));
}

// A pseudo-terminal hands the port at most 4 KB at a time, so 64 KB written at once arrive as a run
// of notifications. A UART whose driver buffered the block while the window was busy hands it over
// in one: the block is passed through the real line into the port's buffer with its notifications
// held back, and then the port's one notification is delivered, which reads all of it.
void TestHostile::block64KInOneRead()
{
    TerminalSession s;
    QVERIFY(s.open());
    QByteArray block;
    for (int i = 0; i < 65536; ++i)
        block += char(i * 37 + i / 256);

    QVERIFY(s.bufferInPort(block));

    s.access.readMyCom();
    QCOMPARE(s.access.receivedBytes(), qint64(block.size()));
    QVERIFY(s.waitForDisplay());
    QCOMPARE(s.ui->label_26->text(), QString("65536"));
    QVERIFY(s.receivedText() == shownAsHex(block));

    // The blocks after it land behind 196,608 characters taken in at once: they still come out
    // right, and the history is held in short paragraphs.
    QVERIFY(s.deliver(QByteArray::fromHex("0aff")));
    QVERIFY(s.deliver(QByteArray::fromHex("0102")));
    QVERIFY(s.receivedText() == shownAsHex(block + QByteArray::fromHex("0aff0102")));
    QCOMPARE(s.access.receivedBytes(), qint64(block.size() + 4));
    QVERIFY2(longestParagraph(s.ui->textBrowser->document()) <= 4096,
             qPrintable(QString::number(longestParagraph(s.ui->textBrowser->document()))));
}

void TestHostile::tenThousandSingleByteBlocks()
{
    TerminalSession s;
    QVERIFY(s.open());
    // Only a reception of nothing but 01, 10 and zeros would reproduce this send box.
    s.typeSendText("1");

    QByteArray all;
    for (int i = 0; i < 10000; ++i) {
        const QByteArray block(1, char(i * 7));
        QVERIFY2(s.deliver(block, TerminalSession::CountedOnly),
                 qPrintable(QString("block %1 was not taken in").arg(i)));
        all += block;
    }
    QTRY_VERIFY(!s.access.receptionUnderWay());
    QVERIFY(s.waitForDisplay());

    // A stream with no pause is cut into receptions far longer than the send box could match, never
    // into one endless reception: at least one per 256 bytes.
    QCOMPARE(s.access.receivedBytes(), qint64(10000));
    QVERIFY2(s.access.linkTally().unasked >= 10000 / 256 + 1,
             qPrintable(QString::number(s.access.linkTally().unasked)));
    QCOMPARE(s.access.matchCount(), qint64(0));
    QCOMPARE(s.ui->label_26->text(), QString("10000"));
    QCOMPARE(s.ui->label_32->text(), QString("0"));
    QVERIFY(s.receivedText() == shownAsHex(all));
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
