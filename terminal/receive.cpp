#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QSerialPort>

namespace {

// "00 " to "FF ", so that a block's display text is built without formatting each byte.
const QLatin1String &hexPair(unsigned char byte)
{
    static const struct Table {
        char text[256][3];
        QLatin1String pairs[256];
        Table()
        {
            static const char digits[] = "0123456789ABCDEF";
            for (int b = 0; b < 256; ++b) {
                text[b][0] = digits[b >> 4];
                text[b][1] = digits[b & 15];
                text[b][2] = ' ';
                pairs[b] = QLatin1String(text[b], 3);
            }
        }
    } table;
    return table.pairs[byte];
}

} // namespace

void MainWindow::readMyCom()
{
    if (readParamPending) {
        decodeParamReply();
        return;
    }

    // All there is, into the block's own buffer: at 1,920 one-byte blocks a second, readAll()'s
    // fresh array and its reallocations cost more than the rest of the block's handling.
    rxBytes.resize(int(myCom->bytesAvailable()));
    rxBytes.resize(int(qMax<qint64>(0, myCom->read(rxBytes.data(), rxBytes.size()))));

    receivedBytes += rxBytes.size();
    const qint64 now = displayClock.elapsed();
    takeIntoReception(rxBytes, now);

    // A line handing over single bytes notifies 1,920 times a second at 19,200 baud; drawing each
    // would cost far more than taking them in. What the screen shows waits for the box's next update.
    countersPending = true;
    for (hexPos = 0, byteNo = 0; byteNo < rxBytes.size(); hexPos += 2, ++byteNo)
        ui->textBrowser->pend(hexPair(static_cast<unsigned char>(rxBytes.at(byteNo))));
    ui->textBrowser->requestUpdate();

    confirmPendingWrites();
}

// With each update of the receive box: the counters it shows beside the received text.
void MainWindow::showReceiveCounters()
{
    if (!countersPending)
        return;
    countersPending = false;
    showFigure(ui->label_26, QString("%1").arg(receivedBytes));
    showFigure(ui->label_32, QString("%1").arg(matchCount));
}

// Shows a block at once, after everything received before it (the parameter reply's echo).
void MainWindow::appendToReceiveBox(const QByteArray &bytes)
{
    for (hexPos = 0, byteNo = 0; byteNo < bytes.size(); hexPos += 2, ++byteNo)
        ui->textBrowser->pend(hexPair(static_cast<unsigned char>(bytes.at(byteNo))));
    ui->textBrowser->requestUpdate();
    ui->textBrowser->showPending();
}
