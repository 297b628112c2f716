#pragma once

// Talven's one window. All state lives here; the slots are implemented by subsystem:
//   app/       construction, destruction and the hex conversions
//   terminal/  port open/close, send and auto-send, link statistics, receive display
//   radio/     module command frames and reply decoding
//
// How a received block travels (readMyCom, terminal/receive.cpp):
//   1. readParamPending set   -> the block is the module's parameter reply: gather it for up to
//                                100 ms, echo it, decode it into lineEdit_23..27 (radio/replies.cpp).
//                                Nothing else runs for that block.
//   2. otherwise              -> terminal steps: read and count, add to the reception under way,
//                                hex display in the receive box.
//   3. then                   -> every pending write flag (channel, ID, baud, power, in that order)
//                                is judged "OK"/"ERROR" on that same block (radio/replies.cpp).
//
// What a block shows (its hex in the receive box, the text of label_26) is gathered and put on
// screen at most 40 ms later, together with everything else received meanwhile (the receive box's
// update, terminal/receivebox.cpp); label_32 goes with the first update after a reception ends.
// Counting stays per block. Whatever reads the screen or writes to the receive box brings it up to
// date first: the error-rate tick, the parameter-reply echo.
//
// A reception is the bytes that arrive with no quiet spell between them, however many notifications
// bring them (a USB adapter hands bytes over in pieces of its own). It ends when the line has been
// quiet that long, or when it has grown far past anything the send box could match; then the
// complete-reception test runs on it once, and it answers the newest send still waiting for one
// (terminal/reception.cpp).
//
// While a record runs (terminal/record.cpp), each send, judged reception, lost send, radio frame and
// reply becomes a row as it happens, and the counters once a second; the rows go to the disk from a
// thread of the record's own.
//
// Shared cursors: hexPos and byteNo are used by the send walk, the receive display and the
// parameter echo alike; textPos and tokenLen by the send walk. Each operation sets them before use.

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <deque>
#include <memory>
#include <vector>

class QLabel;
class QPoint;
class QTimer;
class RecordFile;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // What the window needs from the application object; call before it is created.
    static void prepareApplication();

private:
    Ui::MainWindow *ui;
    QSerialPort *myCom;
    // The device myCom was opened from.
    QString myComDevice;
    bool portOpen;
    QByteArray rxBytes;
    QByteArray txBytes;
    QString txText;
    int hexPos;
    int byteNo;
    int replyChannel;
    int replyId;
    int tokenLen;
    int textPos;
    // 64-bit so that a week-long link test never shows a wrapped, negative count.
    qint64 sentBytes;
    qint64 receivedBytes;
    qint64 sendCount;
    qint64 matchCount;
    bool readParamPending;
    bool channelWritePending;
    bool idWritePending;
    bool baudWritePending;
    bool powerWritePending;
    QTimer *autoSendTimer;
    // The module's baud change in progress (radio/commands.cpp): the frame goes out at the old rate,
    // and once it has left, the port moves to the new one. Driven by a short timer, not by waiting.
    struct BaudSwitch {
        QTimer *timer = nullptr;
        QString rate;
        QString frame;
        QDeadlineTimer deadline;
        bool frameWritten = false;
    } baudSwitch;

    // The received-byte and complete-reception counters changed since the receive box's last update.
    bool countersPending;
    // Milliseconds since construction, for the receptions and the sends they answer.
    QElapsedTimer displayClock;
    // The send box as the complete-reception test compares it (blanks and zeros removed), worked
    // out again only when the box has changed.
    QString matchText;
    bool matchTextStale;
    // An auto-send tick found earlier bytes still queued: the timer waits for the line to take them.
    bool autoSendWaiting;
    // The reception under way (terminal/reception.cpp): its bytes, and displayClock's readings at its
    // first and last block and when receptionTimer was last set. The timer runs while one is under
    // way; receptionQuiet is the pause (ms) that ends it, at the rate it began at.
    QByteArray receptionBytes;
    qint64 receptionFirstAt;
    qint64 receptionLastAt;
    qint64 receptionArmedAt;
    int receptionQuiet;
    QTimer *receptionTimer;
    // Bytes past which a reception ends without waiting for the line to fall quiet; worked out with
    // matchText.
    int receptionLimit;
    // Sends not answered yet, oldest first: when each went out, how many bytes it wrote, its number.
    struct WaitingSend {
        qint64 at;
        int bytes;
        qint64 serial;
    };
    std::deque<WaitingSend> waitingSends;
    // Sends so far, and how many had gone out when the reception under way began.
    qint64 sendSerial = 0;
    qint64 receptionSendsBefore = 0;
    // When the last send went out, and how many received bytes were then waiting to be taken in:
    // those arrived before it.
    qint64 lastSendAt = 0;
    qint64 bytesBeforeSend = 0;
    // What became of the sends since the counters were last cleared, and their round trips (a
    // histogram in milliseconds, so that a week-long test keeps a fixed size).
    struct LinkTally {
        qint64 complete = 0;
        qint64 lost = 0;
        qint64 fewer = 0;
        qint64 more = 0;
        qint64 corrupted = 0;
        qint64 unasked = 0;
        std::vector<quint32> trips;
        qint64 tripCount = 0;
        qint64 worstTrip = 0;
    } linkTally;
    // The link test's record (terminal/record.cpp): rows are formatted here as things happen and
    // handed to the file's own writer once a second. No file while nothing is recorded.
    struct Recording {
        std::shared_ptr<RecordFile> file;
        QString path;
        QByteArray rows;
        // The bytes of the send going out.
        QByteArray sent;
        // The wall clock, in the UTC offset it had then, at displayClock's reading startedAt.
        QDateTime start;
        qint64 startedAt = 0;
        QString titleBefore;
    } recording;

private slots:
    // app: hex conversions (called directly, never connected)
    int Count(QString text);
    // terminal: auto-send tick and one-second statistics tick
    void timeFunction();
    void timeFunction1();
    // app: hex conversions
    void String2Hex(QString str, QByteArray &senddata);
    char ConvertHexChar(char ch);
    int QstrtoInt(QString str);
    QString InttoHex(int value);
    // terminal + radio: the one receive handler
    void readMyCom();
    // terminal: port, housekeeping, send
    void on_pushButton_14_clicked();
    void on_pushButton_16_clicked();
    void on_pushButton_15_clicked();
    void on_pushButton_10_clicked();
    void on_pushButton_12_clicked();
    void on_pushButton_17_clicked();
    void on_textBrowser_textChanged();
    // radio: command frames
    void on_pushButton_23_clicked();
    void on_pushButton_18_clicked();
    void on_pushButton_20_clicked();
    void on_pushButton_21_clicked();
    void on_pushButton_22_clicked();
    // terminal: auto-send switch, clear counters
    void on_checkBox_clicked();
    void on_pushButton_24_clicked();

private:
    // app/mainwindow.cpp: the constructor's steps after setupUi
    void setUpStartState();
    void setUpValidators();
    void setUpTextBoxes();
    void setUpTimers();
    // terminal/port.cpp: the one place for each port rule
    bool openPort(const QString &baudText);
    bool applyLineSettings(const QString &baudText);
    bool portDeviceGone() const;
    void setPortControlsEnabled(bool open);
    void setPortCommandsEnabled(bool enabled);
    void enterClosedState();
    void showPortWarning();
    void onPortError(QSerialPort::SerialPortError error);
    // terminal/portname.cpp: each port name's tooltip shows the device it opens; refreshPortDevices()
    // looks at the machine again and returns the current name's device
    void followPortDevices();
    QString refreshPortDevices();
    // terminal/send.cpp
    void sendOnce();
    void sendChunk(QStringView chunk);
    void onPortBytesWritten();
    // terminal/receive.cpp
    void appendToReceiveBox(const QByteArray &bytes);
    void showReceiveCounters();
    // terminal/reception.cpp
    void refreshMatchText();
    void takeIntoReception(const QByteArray &block, qint64 now);
    void endReceptionWhenQuiet();
    void endReception();
    void noteSend(int bytes);
    void settleWaitingSends(qint64 now);
    void clearLinkTally();
    QString linkBreakdown() const;
    // terminal/statistics.cpp: a counter label's text, drawn whole however long it grows
    void showFigure(QLabel *label, const QString &text);
    void showErrorRate();
    // terminal/record.cpp: the receive box's menu, the link test's record, saving the box
    void setUpRecord();
    void showReceiveBoxMenu(const QPoint &pos);
    bool startRecord(const QString &path);
    void stopRecord(bool untilWritten = false);
    void handOverRecord();
    void recordTick();
    void recordRow(const QStringList &fields);
    void recordStatistics(const char *event, const QString &note = QString());
    void record(const char *event, const QByteArray &bytes = QByteArray(), const QString &verdict = QString());
    void recordReception(bool complete, int sendBytes, qint64 trip);
    void warnAboutRecord(const QString &text);
    // radio/replies.cpp
    void decodeParamReply();
    void showParamReply();
    void confirmPendingWrites();
    // radio/commands.cpp
    void sendFrame(const QString &hexText, bool &pendingFlag);
    void continueBaudSwitch();

    // Tests reach private state through this one friend, defined in tests/.
    friend class MainWindowTestAccess;
};
