// The link test's record: every send, reception, lost send and radio frame as a row of a CSV file,
// with the counters once a second; and the receive box's menu that starts it, stops it and saves the box.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// The file, written by a thread of its own: a slow or stuck disk (a USB stick pulled mid-write)
// must never hold up the window. A write that fails or falls short is cut back off the file, which
// so always ends with a whole row, and the writer stops.
class RecordFile {
public:
    QFile file;
    std::mutex mutex;
    std::condition_variable changed;
    QByteArray queue;
    qint64 unwritten = 0; // handed over, not on the disk yet
    bool finishing = false;
    bool done = false;
    QString error;

    // Returns what was handed over before these rows and is not on the disk yet, and why the file
    // takes no more, if it does not.
    qint64 hand(const QByteArray &rows, QString &failure)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        queue += rows;
        unwritten += rows.size();
        changed.notify_all();
        failure = error;
        return unwritten - rows.size();
    }
    // The writer writes what it has, closes the file and ends; waits up to `ms` for that.
    void finish(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        finishing = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
    }
    static void write(const std::shared_ptr<RecordFile> &f)
    {
        std::unique_lock<std::mutex> lock(f->mutex);
        while (f->error.isEmpty()) {
            f->changed.wait(lock, [&f] { return !f->queue.isEmpty() || f->finishing; });
            if (f->queue.isEmpty())
                break;
            const QByteArray rows = std::exchange(f->queue, QByteArray());
            lock.unlock();
            const qint64 before = f->file.pos();
            QString failure;
            // What the disk took only part of is written again for the rest, which then fails and says why.
            for (qint64 done = 0, n = 0; done < rows.size() && failure.isEmpty(); done += n) {
                if ((n = f->file.write(rows.constData() + done, rows.size() - done)) <= 0)
                    failure = f->file.errorString();
            }
#ifdef Q_OS_UNIX
            if (failure.isEmpty() && ::fsync(f->file.handle()) != 0)
                failure = QString::fromLocal8Bit(std::strerror(errno));
#endif
            if (!failure.isEmpty())
                f->file.resize(before);
            lock.lock();
            f->unwritten -= rows.size();
            f->error = failure;
        }
        f->file.close();
        f->done = true;
        f->changed.notify_all();
    }
};

namespace {

constexpr int kColumns = 11;
// A writer this far behind is stuck; what it holds must not grow for ever.
constexpr qint64 kMostBehind = 4 * 1024 * 1024;

QByteArray csvField(const QString &text)
{
    QByteArray field = text.toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r'))
        field = '"' + field.replace('"', "\"\"") + '"';
    return field;
}

} // namespace

void MainWindow::setUpRecord()
{
    ui->textBrowser->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->textBrowser, &QWidget::customContextMenuRequested, this, &MainWindow::showReceiveBoxMenu);
#ifdef Q_OS_UNIX
    // A record that reaches the file size limit (ulimit -f) then stops as on a full disk, instead of
    // the signal ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// Qt's own menu of the box (copy, select all), and the record's entries under it.
void MainWindow::showReceiveBoxMenu(const QPoint &pos)
{
    QMenu *menu = ui->textBrowser->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    const auto askPath = [this](const QString &title, const char *suffix) {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        return QFileDialog::getSaveFileName(this, title, QDir::home().filePath("talven-" + stamp + suffix));
    };
    QAction *start = menu->addAction(tr("开始记录…"));
    start->setEnabled(portOpen && !recording.file);
    // The dialogs open once the menu is done with its click: their event loop may delete the menu.
    connect(
        start, &QAction::triggered, this,
        [this, askPath] {
            const QString path = askPath(tr("开始记录"), ".csv");
            // The port may have closed while the dialog was open.
            if (!path.isEmpty() && portOpen && !recording.file)
                startRecord(path);
        },
        Qt::QueuedConnection);
    QAction *stop = menu->addAction(tr("停止记录"));
    stop->setEnabled(bool(recording.file));
    connect(stop, &QAction::triggered, this, [this] { stopRecord(); });
    connect(
        menu->addAction(tr("保存接收区…")), &QAction::triggered, this,
        [this, askPath] {
            const QString path = askPath(tr("保存接收区"), ".txt");
            if (path.isEmpty())
                return;
            ui->textBrowser->showPending();
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(ui->textBrowser->receivedText().toUtf8()) < 0 ||
                !file.commit())
                warnAboutRecord(tr("无法保存到 %1：%2").arg(QDir::toNativeSeparators(path), file.errorString()));
        },
        Qt::QueuedConnection);
    // A scroll area gives the position in its viewport's coordinates.
    menu->popup(ui->textBrowser->viewport()->mapToGlobal(pos));
}

bool MainWindow::startRecord(const QString &path)
{
    auto file = std::make_shared<RecordFile>();
    file->file.setFileName(path);
    if (!file->file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        warnAboutRecord(tr("无法记录到 %1：%2").arg(QDir::toNativeSeparators(path), file->file.errorString()));
        return false;
    }
    std::thread(&RecordFile::write, file).detach();
    recording.file = file;
    recording.path = path;
    recording.startedAt = displayClock.elapsed();
    const QDateTime now = QDateTime::currentDateTime();
    recording.start = now.toOffsetFromUtc(now.offsetFromUtc());
    recording.titleBefore = windowTitle();
    setWindowTitle(tr("%1 — 记录：%2").arg(windowTitle(), QFileInfo(path).fileName()));
    recording.rows =
        "time,event,hex,verdict,round_trip_ms,bytes_sent,sends,bytes_received,complete,error_rate,note\r\n";
    ui->textBrowser->showPending();
    recordStatistics("start", QStringLiteral("Talven %1; port %2 = %3, %4 baud; period %5 ms, auto-send %6; started "
                                             "%7; send box: %8")
                                  .arg(QStringLiteral(TALVEN_VERSION), ui->comboBox_5->currentText(), myComDevice,
                                       ui->comboBox_6->currentText(), ui->lineEdit_14->text(),
                                       ui->checkBox->isChecked() ? QStringLiteral("on") : QStringLiteral("off"),
                                       recording.start.toString(Qt::ISODateWithMs), ui->textEdit_2->toPlainText()));
    handOverRecord();
    return true;
}

// The counters once more, as the window shows them now, then the stop row. Closing the window waits
// a while for them to reach the disk.
void MainWindow::stopRecord(bool untilWritten)
{
    if (!recording.file)
        return;
    ui->textBrowser->showPending();
    showErrorRate();
    recordStatistics("statistics");
    recordStatistics("stop", QStringLiteral("sends still waiting for an answer: %1").arg(qint64(waitingSends.size())));
    handOverRecord();
    if (!recording.file)
        return;
    recording.file->finish(untilWritten ? 5000 : 0);
    recording.file.reset();
    setWindowTitle(recording.titleBefore);
}

// Hands the rows formatted since the last time to the writer. A record whose file takes no more, or
// whose writer has fallen far behind, ends here with a message; the link test goes on.
void MainWindow::handOverRecord()
{
    if (!recording.file)
        return;
    QString failure;
    const qint64 behind = recording.file->hand(std::exchange(recording.rows, QByteArray()), failure);
    if (failure.isEmpty() && behind > kMostBehind)
        failure = tr("写入太慢，%1 KB 未能写入").arg(behind / 1024);
    if (failure.isEmpty())
        return;
    recording.file->finish(0);
    recording.file.reset();
    setWindowTitle(recording.titleBefore);
    warnAboutRecord(tr("记录已停止：无法写入 %1（%2）。此前的记录完整保留在文件中，链路测试继续进行。")
                        .arg(QDir::toNativeSeparators(recording.path), failure));
}

// Once a second: the counters while auto-send runs, and the rows so far to the disk.
void MainWindow::recordTick()
{
    if (recording.file && ui->checkBox->isChecked())
        recordStatistics("statistics");
    handOverRecord();
}

// One row: the time, then `fields` from the event column on. Times run on the steady clock from the
// start, in the start's UTC offset, so that they never go back, whatever the system clock or
// daylight saving does during a night.
void MainWindow::recordRow(const QStringList &fields)
{
    if (!recording.file)
        return;
    const QDateTime at = recording.start.addMSecs(displayClock.elapsed() - recording.startedAt);
    recording.rows += QLocale::c().toString(at, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
    for (int column = 1; column < kColumns; ++column)
        recording.rows += ',' + (column <= fields.size() ? csvField(fields.at(column - 1)) : QByteArray());
    recording.rows += "\r\n";
}

// The counters are the figures their labels show once the display is up to date (some labels start
// as rich text); the error rate is its label's text.
void MainWindow::recordStatistics(const char *event, const QString &note)
{
    recordRow({QLatin1String(event), QString(), QString(), QString(), QString::number(sentBytes),
               QString::number(sendCount), QString::number(receivedBytes), QString::number(matchCount),
               ui->label_45->text(), note});
}

void MainWindow::record(const char *event, const QByteArray &bytes, const QString &verdict)
{
    if (recording.file)
        recordRow({QLatin1String(event), QString::fromLatin1(bytes.toHex(' ').toUpper()), verdict});
}

// The reception just judged: `sendBytes` is the size of the send it answers, -1 for none.
void MainWindow::recordReception(bool complete, int sendBytes, qint64 trip)
{
    if (!recording.file)
        return;
    const int size = receptionBytes.size();
    const char *verdict = sendBytes < 0      ? (complete ? "unasked complete" : "unasked")
                          : complete         ? "complete"
                          : size < sendBytes ? "fewer"
                          : size > sendBytes ? "more"
                                             : "corrupted";
    recordRow({QStringLiteral("reception"), QString::fromLatin1(receptionBytes.toHex(' ').toUpper()),
               QLatin1String(verdict), sendBytes < 0 ? QString() : QString::number(trip)});
}

// Not modal: the link test goes on while the message is up.
void MainWindow::warnAboutRecord(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, tr("提示"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
