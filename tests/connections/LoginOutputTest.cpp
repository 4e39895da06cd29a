// The single-sign-on login's output: the shared buffer under concurrent writers and readers, and the
// runner collecting a client that writes a lot to both of its streams at once.
#include "app/connections/LogBuffer.h"
#include "app/connections/SSOLoginRunner.h"
#include "services/GuiTestApplication.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

// "<writer>:<n>|" with a character outside ASCII, so a split copy would show.
QString chunk(int writer, int n) {
    return QStringLiteral("w%1:%2\u00e9\u2713|").arg(writer).arg(n);
}

// Checks that `text` is a run of whole chunks with each writer's in order; returns each writer's count.
std::map<int, int> wholeChunks(const QString& text, bool& whole) {
    static const QRegularExpression pattern(QStringLiteral("^w(\\d+):(\\d+)\u00e9\u2713$"));
    std::map<int, int> next;
    whole = true;
    const QStringList parts = text.split(QLatin1Char('|'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i == parts.size() - 1) {
            whole = whole && parts[i].isEmpty(); // the text ends after a chunk's "|"
            break;
        }
        const auto match = pattern.match(parts[i]);
        if (!match.hasMatch()) {
            whole = false;
            break;
        }
        const int writer = match.captured(1).toInt();
        const int n = match.captured(2).toInt();
        if (n != next[writer]) {
            whole = false;
            break;
        }
        ++next[writer];
    }
    return next;
}

} // namespace

TEST(LogBufferTest, ANewBufferIsEmpty) {
    const LogBuffer buffer;
    EXPECT_EQ(buffer.text(), QString());
    EXPECT_TRUE(buffer.text().isEmpty());
}

TEST(LogBufferTest, ReadsDuringConcurrentAppendsSeeOnlyWholeChunksInOrder) {
    constexpr int writers = 4;
    constexpr int perWriter = 3000;
    LogBuffer buffer;
    std::atomic<bool> writing{true};
    std::atomic<int> brokenReads{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        int lastLength = 0;
        while (writing.load()) {
            const QString text = buffer.text();
            bool whole = false;
            wholeChunks(text, whole);
            if (!whole || text.size() < lastLength)
                ++brokenReads;
            lastLength = int(text.size());
            ++reads;
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&buffer, w] {
            for (int n = 0; n < perWriter; ++n)
                buffer.append(chunk(w, n));
        });
    for (auto& t : threads)
        t.join();
    writing = false;
    reader.join();

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(brokenReads.load(), 0) << "a read saw part of an append, or lost text";
    bool whole = false;
    const auto counts = wholeChunks(buffer.text(), whole);
    EXPECT_TRUE(whole);
    for (int w = 0; w < writers; ++w)
        EXPECT_EQ(counts.count(w) ? counts.at(w) : 0, perWriter) << "writer " << w;
}

class LoginOutputTest : public GuiTest {
protected:
    // Runs a stand-in client made of `body` to its end and returns what the runner collected.
    // A stand-in client that runs `body`.
    QString writeClient(const QString& body) {
        const QString client = folder.filePath("aws");
        QFile script(client);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QStringLiteral("#!/bin/sh\n%1\n").arg(body).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return client;
    }
    SSOLoginRunner::Outcome runClient(const QString& body) {
        SSOLoginRunner runner({writeClient(body + QStringLiteral("\nexit 3"))});
        std::optional<SSOLoginRunner::Outcome> ended;
        QObject::connect(&runner, &SSOLoginRunner::finished,
                         [&](const SSOLoginRunner::Outcome& outcome) { ended = outcome; });
        runner.start(QStringLiteral("dev"));
        EXPECT_TRUE(runEventLoopUntil([&] { return ended.has_value(); }, 60000));
        if (!ended)
            return {};
        EXPECT_EQ(ended->output, runner.output()->text()) << "the outcome carries the buffer's whole text";
        return *ended;
    }
    // How many of the expected lines are not in the output exactly once.
    static int missingLines(const QString& output, const QStringList& expected) {
        std::map<QString, int> seen;
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            ++seen[line];
        int missing = 0;
        for (const QString& line : expected)
            if (seen[line] != 1)
                ++missing;
        return missing;
    }
    static QString line(const char* stream, int i) {
        return QStringLiteral("%1 %2 \u00e9\u2713").arg(QLatin1String(stream)).arg(i);
    }

    QTemporaryDir folder;
};

TEST_F(LoginOutputTest, AClientWritingALotToBothStreamsIsCollectedWhole) {
    // Both streams at once, line by line, each line holding characters of two and three bytes.
    constexpr int lines = 20000;
    const SSOLoginRunner::Outcome outcome = runClient(
        QStringLiteral("( i=0; while [ $i -lt %1 ]; do echo \"out $i \u00e9\u2713\"; i=$((i+1)); done ) &\n"
                       "j=0; while [ $j -lt %1 ]; do echo \"err $j \u00e9\u2713\" >&2; j=$((j+1)); done\n"
                       "wait")
            .arg(lines));
    EXPECT_EQ(outcome.kind, SSOLoginRunner::Outcome::Kind::failed);
    EXPECT_EQ(outcome.exitCode, 3);
    QStringList expected;
    for (int i = 0; i < lines; ++i)
        expected << line("out", i) << line("err", i);
    EXPECT_EQ(outcome.output.count(QLatin1Char('\n')), 2 * lines);
    EXPECT_EQ(missingLines(outcome.output, expected), 0) << "every line of both streams arrives once, whole";
}

TEST_F(LoginOutputTest, ACharacterSplitBetweenTwoReadsIsKept) {
    // The client stops inside a character: the first read ends with half of it.
    const SSOLoginRunner::Outcome outcome = runClient(QStringLiteral(
        "printf 'Opening the page caf\\303'; sleep 0.5; printf '\\251 \\342\\234'; sleep 0.5; printf '\\223 done\\n'"));
    EXPECT_EQ(outcome.kind, SSOLoginRunner::Outcome::Kind::failed);
    EXPECT_EQ(outcome.output, QStringLiteral("Opening the page caf\u00e9 \u2713 done\n"));
}

TEST_F(LoginOutputTest, TheOutputIsCollectedWhileTheWaitingThreadIsBusy) {
    auto runner = std::make_unique<SSOLoginRunner>(
        QStringList{writeClient(QStringLiteral("echo 'Waiting for the browser'\nexec sleep 600"))});
    runner->start(QStringLiteral("dev"));
    // This thread runs no event loop here: only the reader's own thread can fill the buffer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (runner->output()->text().isEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(runner->output()->text(), "Waiting for the browser\n");
    EXPECT_TRUE(runner->isRunning());
    runner.reset(); // ends the client and its reader
}
