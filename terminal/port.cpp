#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QFile>
#include <QMessageBox>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <initializer_list>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/stat.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// A terminal whose device went away (adapter pulled, far end of a pseudo-terminal closed) is hung
// up: it reports POLLHUP or POLLERR for good, whatever is asked of it.
bool lineHungUp(int fd)
{
    pollfd line{fd, 0, 0};
    return ::poll(&line, 1, 0) == 1 && (line.revents & (POLLHUP | POLLERR | POLLNVAL));
}
#endif

} // namespace

void MainWindow::on_pushButton_10_clicked()
{
    if (portOpen) {
        enterClosedState();
        return;
    }
    if (!openPort(ui->comboBox_6->currentText())) {
        showPortWarning();
        return;
    }
    portOpen = true;
    setPortControlsEnabled(true);
    ui->pushButton_10->setText(tr("关闭串口"));
    ui->pushButton_10->setStyleSheet("background: green");
}

bool MainWindow::openPort(const QString &baudText)
{
    // Each attempt gets a fresh port object; deleting the last one closes it and drops its connections.
    delete myCom;
    myComDevice = refreshPortDevices();
    myCom = new QSerialPort(myComDevice);
    if (!applyLineSettings(baudText))
        return false;
    connect(myCom, SIGNAL(readyRead()), this, SLOT(readMyCom()));
    connect(myCom, &QSerialPort::errorOccurred, this, &MainWindow::onPortError);
    connect(myCom, &QSerialPort::bytesWritten, this, &MainWindow::onPortBytesWritten);
#ifdef Q_OS_UNIX
    // Some Qt releases take a hung-up line's end of file for "no data" and report nothing, so the
    // hang-up is watched for here too. Qt watches the port for reading and writing only, never for
    // exceptions, which every event dispatcher also reports for POLLERR.
    auto *hangUp = new QSocketNotifier(myCom->handle(), QSocketNotifier::Exception, myCom);
    connect(hangUp, &QSocketNotifier::activated, this, [this] {
        if (myCom->isOpen() && lineHungUp(myCom->handle()))
            onPortError(QSerialPort::ResourceError);
    });
    // Gone with the opening: a notifier left on the closed descriptor would be polled as invalid.
    connect(myCom, &QIODevice::aboutToClose, hangUp, [hangUp] {
        hangUp->setEnabled(false);
        hangUp->deleteLater();
    });
#endif
    return true;
}

// Opens the port if it is closed, and sets the line; an open port (the module's write-baud command)
// moves to the new rate where it stands. Reopening would not do: some Qt releases clear the line
// both ways at every open, and a frame still on its way to a far end that reads slowly went with it.
bool MainWindow::applyLineSettings(const QString &baudText)
{
    if (!myCom->isOpen())
        myCom->open(QIODevice::ReadWrite);
    if (baudText == tr("4800"))
        myCom->setBaudRate(QSerialPort::Baud4800);
    else if (baudText == tr("9600"))
        myCom->setBaudRate(QSerialPort::Baud9600);
    else if (baudText == tr("19200"))
        myCom->setBaudRate(QSerialPort::Baud19200);
    myCom->setDataBits(QSerialPort::Data8);
    myCom->setParity(QSerialPort::NoParity);
    myCom->setStopBits(QSerialPort::OneStop);
    myCom->setFlowControl(QSerialPort::NoFlowControl);
    return myCom->isOpen();
}

// Whether the device the port was opened from is gone, or another device now has its name (an
// adapter pulled and another plugged in): the open port then no longer stands for it.
bool MainWindow::portDeviceGone() const
{
#ifdef Q_OS_UNIX
    struct stat atName {};
    struct stat open {};
    if (::stat(QFile::encodeName(myComDevice).constData(), &atName) != 0 || ::fstat(myCom->handle(), &open) != 0)
        return true;
    return atName.st_rdev != open.st_rdev;
#else
    return false;
#endif
}

void MainWindow::setPortControlsEnabled(bool open)
{
    setPortCommandsEnabled(open);
    ui->comboBox_5->setEnabled(!open);
    ui->comboBox_6->setEnabled(!open);
}

// Everything that sends, or sets what is sent. Also locked while the module's baud change is under
// way, when the port is open but must carry nothing but the frame.
void MainWindow::setPortCommandsEnabled(bool enabled)
{
    for (QWidget *w :
         std::initializer_list<QWidget *>{ui->pushButton_17, ui->pushButton_18, ui->pushButton_20, ui->pushButton_21,
                                          ui->pushButton_22, ui->pushButton_23, ui->comboBox_7, ui->comboBox_8,
                                          ui->lineEdit_14, ui->lineEdit_15, ui->lineEdit_19, ui->checkBox})
        w->setEnabled(enabled);
}

void MainWindow::enterClosedState()
{
    portOpen = false;
    if (baudSwitch.timer)
        baudSwitch.timer->stop();
    // A reopen that failed has left the port closed already; close() would only report NotOpenError.
    if (myCom && myCom->isOpen())
        myCom->close();
    // Nothing more can arrive: what came so far is the reception, and it is judged now.
    endReception();
    stopRecord();
    ui->pushButton_10->setText(tr("打开串口"));
    ui->pushButton_10->setStyleSheet("background: pink");
    setPortControlsEnabled(false);
    // setChecked() does not emit clicked(), so the auto-send switch is not told; stop its timer here.
    ui->checkBox->setChecked(false);
    autoSendTimer->stop();
    autoSendWaiting = false;
    // Requests never answered end with the opening: whatever comes after the next open would be
    // taken for their answers.
    readParamPending = false;
    channelWritePending = false;
    idWritePending = false;
    baudWritePending = false;
    powerWritePending = false;
}

void MainWindow::showPortWarning()
{
    QMessageBox::warning(this, tr("提示"), tr("串口被占用或不存在"), QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::onPortError(QSerialPort::SerialPortError error)
{
    // A device that vanished (cable pulled, adapter unplugged) reports read errors, and a USB adapter
    // may fail writes (ENODEV) before it hangs up. Anything else, such as the reply gather's wait
    // running out, leaves the line usable.
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError && error != QSerialPort::WriteError)
        return;
    // Handled from the event loop rather than inside the port's own notification: closing there
    // would delete the notifier that is reporting, and the warning box runs an event loop of its own.
    // One failure reports several errors before this runs; the first closes the port, the others
    // find it closed and add no second box.
    QTimer::singleShot(0, this, [this] {
        if (!portOpen)
            return;
        enterClosedState();
        showPortWarning();
    });
}

void MainWindow::on_pushButton_14_clicked()
{
    close();
}

void MainWindow::on_pushButton_16_clicked()
{
    ui->textBrowser->clearReceived();
}

void MainWindow::on_pushButton_15_clicked()
{
    ui->textEdit_2->clear();
}

void MainWindow::on_textBrowser_textChanged()
{
    ui->textBrowser->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
}
