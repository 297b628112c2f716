// The link test's record when its file stops taking rows, and the receive box's menu. The record of
// a whole link test, row by row against the counters, is in tst_radiosim (talvenMeasuresTheLink).

#include "terminalsession.h"

#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

class TestRecord : public QObject {
    Q_OBJECT

    OwnRuntimeDir runtimeDir;

private slots:
    // The file system takes a few kilobytes of the record and then no more, as a full disk or a
    // removed stick does: the record stops with a message, the link test goes on, and the file keeps
    // whole rows only. The limit on file size is one that binds root too.
    void recordStopsWhenItsFileTakesNoMore()
    {
        constexpr rlim_t kFileLimit = 4000;
        listSerialNodesForTesting([] { return QVector<SerialNode>(); });
        const auto restore = qScopeGuard([] { listSerialNodesForTesting(nullptr); });
        QProcess far;
        QVERIFY(!startSimulator(far, {"--echo", "--pace", "--every", "16"}).isEmpty());

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MainWindowTestAccess access(window);
        Ui::MainWindow *ui = access.ui();
        TerminalSession::choose(ui->comboBox_5, QStringLiteral("COM1"));
        TerminalSession::click(ui->pushButton_10);
        QVERIFY(access.portOpen());
        TerminalSession::typeInto(ui->lineEdit_14, QStringLiteral("100"));

        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto unlimit = qScopeGuard([before] { ::setrlimit(RLIMIT_FSIZE, &before); });
        rlimit small = before;
        small.rlim_cur = kFileLimit;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("link.csv"));
        QVERIFY(access.startRecord(path));
        TerminalSession::click(ui->checkBox);

        const auto message = [&window] {
            for (QMessageBox *box : window.findChildren<QMessageBox *>()) {
                if (box->isVisible())
                    return box;
            }
            return static_cast<QMessageBox *>(nullptr);
        };
        QTRY_VERIFY_WITH_TIMEOUT(message(), 30000);
        QVERIFY2(message()->text().startsWith(QStringLiteral("记录已停止")) && message()->text().contains(path),
                 qPrintable(message()->text()));
        QCOMPARE(window.windowTitle(), QStringLiteral("MerivoxV1.1"));
        const qint64 sends = access.sendCount();
        QTRY_VERIFY_WITH_TIMEOUT(access.sendCount() >= sends + 3, 10000);
        TerminalSession::click(message()->button(QMessageBox::Ok));
        TerminalSession::click(ui->checkBox);
        far.terminate();
        QVERIFY(far.waitForFinished());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.size() <= qint64(kFileLimit));
        bool whole = false;
        const QList<QStringList> rows = csvRecords(text, whole);
        QVERIFY2(whole && text.endsWith("\r\n"), text.right(200).constData());
        QVERIFY(rows.size() > 3);
        QCOMPARE(rows.at(1).at(1), QStringLiteral("start"));
        for (const QStringList &row : rows)
            QCOMPARE(row.size(), rows.first().size());
    }

    // The box keeps Qt's own entries; the record's entries are there as the state allows; and the
    // box is saved as the hex stream it shows, without the line breaks the box adds where it wraps.
    void receiveBoxMenuSavesTheBox()
    {
        TerminalSession session;
        QVERIFY(session.pty.isValid());
        QMenu *menu = TerminalSession::openReceiveMenu(session.ui);
        QVERIFY(menu);
        QStringList entries;
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                entries << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')) +
                               (action->isEnabled() ? "" : " (greyed)");
        }
        menu->close();
        // An empty box: nothing to copy or select yet, and no port to record.
        QVERIFY2(entries.contains(QStringLiteral("Copy (greyed)")) &&
                     entries.contains(QStringLiteral("Select All (greyed)")) &&
                     entries.mid(entries.size() - 3) ==
                         QStringList({"开始记录… (greyed)", "停止记录 (greyed)", "保存接收区…"}),
                 qPrintable(entries.join(", ")));
        QVERIFY(session.open());
        QVERIFY(TerminalSession::menuEntry(TerminalSession::openReceiveMenu(session.ui), "开始记录…")->isEnabled());
        QApplication::activePopupWidget()->close();

        QByteArray received;
        for (int i = 0; i < 3000; ++i)
            received += char(i * 7);
        QVERIFY(session.deliver(received));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("box.txt"));
        QVERIFY(TerminalSession::chooseFromReceiveMenu(session.ui, QStringLiteral("保存接收区…"), path));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLatin1(saved.readAll()), shownAsHex(received));
    }
};

QTEST_MAIN(TestRecord)
#include "tst_record.moc"
