// Local paths made from storage-side names, and zip archives of downloaded folders.
#include "app/transfers/DistinctLocalNames.h"
#include "app/transfers/SafeLocalPath.h"
#include "app/transfers/ZipArchiver.h"
#include "core/Cancellation.h"
#include "core/UnicodeText.h"

#include <QTemporaryDir>

#include "support/Process.h"
#include "support/ZipEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace ferrowyn::test {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders as needed and replaces a file that is already there. The stream is a
// temporary that closes at the end of its statement, so the bytes are written out before the
// caller goes on.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch in the caller's check.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct PathCase {
    std::string name;
    // The path below the base, or none when the name is refused.
    std::optional<std::string> expected;
    // Most refused names are unsafe, so a row states the kind only when it differs.
    LocalObjectPathError::Kind refusal = LocalObjectPathError::Kind::unsafePath;
};

class SafeLocalPathTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    // Lies one level below the temporary folder and is not created here: each test makes it. A
    // name that climbed out by one level would still land in the folder that is removed
    // afterwards.
    fs::path base() const { return fs::path(temp.path().toStdString()) / "base"; }
};

TEST_F(SafeLocalPathTest, NamesMapInsideTheBaseOrAreRefused) {
    fs::create_directories(base());
    // Common file systems allow 255 bytes in one name, so 300 is too long for a single part even
    // though the whole path is short.
    const std::string longPart(300, 'x');
    // Empty parts are dropped, so "/a//b/" becomes "a/b", and a name made of slashes alone has
    // nothing left and is refused. A part that is exactly "." or ".." is refused even where the
    // result would stay inside, as in "a/..", while "..." and "a..b" are ordinary names. "%2F" is
    // not decoded. The NUL row passes its length, 8, because the string would otherwise end at the
    // NUL and become the acceptable name "nul".
    const std::vector<PathCase> cases{
        {"a/b/c.txt", "a/b/c.txt"},
        {"/a//b/", "a/b"},
        {"/abs", "abs"},
        {"...", "..."},
        {".hidden", ".hidden"},
        {"a..b/x", "a..b/x"},
        {"a%2Fb", "a%2Fb"},
        {"media", "media"},
        {"caf\xc3\xa9/na\xc3\xafve.txt", "caf\xc3\xa9/na\xc3\xafve.txt"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"///", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a/./b", std::nullopt},
        {"a/..", std::nullopt},
        {"tab\there", std::nullopt},
        {"new\nline", std::nullopt},
        {std::string("nul\0byte", 8), std::nullopt},
        {"del\x7f", std::nullopt},
        {"dir/" + longPart, std::nullopt, LocalObjectPathError::Kind::nameTooLong},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE("name: " + c.name);
        if (c.expected) {
            EXPECT_EQ(safeLocalURL(base(), c.name), base() / *c.expected);
        } else {
            // Caught by hand because both the kind and the text are checked; a name that comes
            // back without an exception is reported as accepted.
            try {
                safeLocalURL(base(), c.name);
                ADD_FAILURE() << "accepted";
            } catch (const LocalObjectPathError& error) {
                EXPECT_EQ(error.kind(), c.refusal);
                if (c.refusal == LocalObjectPathError::Kind::unsafePath)
                    EXPECT_STREQ(error.what(), "The object path is unsafe.");
                else
                    EXPECT_STREQ(error.what(), "A part of the object path is too long for this file system.");
            }
        }
    }
    // Nothing was created.
    EXPECT_TRUE(fs::is_empty(base()));
}

TEST_F(SafeLocalPathTest, ASymbolicLinkOnTheWayIsRefusedWhereverItPoints) {
    fs::create_directories(base() / "inside");
    // "out" leads above the base and "in" stays within it. Both are refused, also when the link is
    // the last part of the name, so the rule does not depend on where a link points.
    fs::create_directory_symlink(temp.path().toStdString(), base() / "out");
    fs::create_directory_symlink(base() / "inside", base() / "in");
    EXPECT_THROW(safeLocalURL(base(), "out/x"), LocalObjectPathError);
    EXPECT_THROW(safeLocalURL(base(), "in/x"), LocalObjectPathError);
    EXPECT_THROW(safeLocalURL(base(), "in"), LocalObjectPathError);
    // A real folder in the same place is accepted, which shows that the link caused the refusals
    // above.
    EXPECT_EQ(safeLocalURL(base(), "inside/x"), base() / "inside" / "x");
}

TEST_F(SafeLocalPathTest, ABaseReachedThroughALinkAcceptsNames) {
    fs::create_directories(base());
    const fs::path linked = fs::path(temp.path().toStdString()) / "linked";
    fs::create_directory_symlink(base(), linked);
    // Links are refused only below the base; the base itself may be one. The "." and the trailing
    // slash are cleaned out of it, but the link is not resolved: the result starts with "linked",
    // not with the folder it points to.
    EXPECT_EQ(safeLocalURL(linked / "." / "", "a/b.txt"), linked / "a" / "b.txt");
}

// Zip archives

class ZipArchiverTest : public SafeLocalPathTest {
protected:
    // The temporary folder itself; the tests keep sources and unfinished archives under "staging",
    // apart from the destination.
    fs::path root() const { return fs::path(temp.path().toStdString()); }
};

TEST_F(ZipArchiverTest, TheFolderIsTheTopEntryAndEveryFileKeepsItsBytes) {
    const fs::path source = root() / "staging" / "media";
    // The length of 15 keeps the NUL byte and what follows it; without it the contents would end
    // after "jpeg ".
    writeFile(source / "photos/2024/a.jpg", std::string("\xff\xd8 jpeg \0 bytes", 15));
    writeFile(source / "caf\xc3\xa9.txt", "utf-8 name");
    writeFile(source / "empty", "");
    const fs::path archiveFile = root() / "staging" / "archive.zip";
    // An archive left from an earlier run must be replaced and not added to: the complete list of
    // entries below leaves no room for anything from it.
    writeFile(archiveFile, "a leftover archive");
    const fs::path destination = root() / "out" / "media.zip";
    writeFile(destination, "an older archive that is replaced");

    ZipProcessHolder holder;
    // The archive is built at archiveFile and then moved to the destination, so the staging copy
    // is gone once the call returns.
    createZipArchive(source, archiveFile, holder, destination);

    EXPECT_FALSE(fs::exists(archiveFile));
    // Folders have entries of their own, with a trailing slash and no bytes; passing true to
    // zipEntries includes them in the result.
    const std::map<std::string, std::string> expected{
        {"media/", ""},
        {"media/caf\xc3\xa9.txt", "utf-8 name"},
        {"media/empty", ""},
        {"media/photos/", ""},
        {"media/photos/2024/", ""},
        {"media/photos/2024/a.jpg", std::string("\xff\xd8 jpeg \0 bytes", 15)},
    };
    EXPECT_EQ(zipEntries(destination, true), expected);

    // The non-ASCII name carries the UTF-8 flag (general purpose bit 11) in the central directory.
    const std::string raw = readFile(destination);
    const std::string name = "media/caf\xc3\xa9.txt";
    // Each central directory record begins with this signature, and the loop steps from one record
    // to the next by searching for it.
    const std::size_t central = raw.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    bool flagged = false;
    for (std::size_t at = central; at != std::string::npos; at = raw.find("PK\x01\x02", at + 4)) {
        // Bytes 28 and 29 of a record hold the name's length, low byte first, and the name starts
        // at byte 46. For this name of 15 bytes they are 15 and 0.
        const auto nameLength =
            static_cast<unsigned char>(raw[at + 28]) | static_cast<unsigned char>(raw[at + 29]) << 8;
        // The flags are the two bytes at offset 8, low byte first, so bit 11 is bit 3 of the
        // second one: mask 0x08 at offset 9.
        if (raw.compare(at + 46, nameLength, name) == 0)
            flagged = (static_cast<unsigned char>(raw[at + 9]) & 0x08) != 0;
    }
    EXPECT_TRUE(flagged);
}

TEST_F(ZipArchiverTest, ACancelEndsTheRunWithoutAnArchiveAndLeavesTheDestination) {
    const fs::path source = root() / "staging" / "big";
    // Enough incompressible bytes that the cancel lands while blocks are written.
    std::string bytes(64 << 20, '\0');
    // A xorshift generator needs a state other than zero, because zero would yield zero forever
    // and the file would compress to almost nothing.
    std::uint64_t state = 88172645463325252ull;
    for (char& c : bytes) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = static_cast<char>(state);
    }
    writeFile(source / "one.bin", bytes);
    writeFile(source / "two.bin", bytes);
    const fs::path archiveFile = root() / "staging" / "archive.zip";
    const fs::path destination = root() / "big.zip";
    writeFile(destination, "kept");

    ZipProcessHolder holder;
    // createZipArchive blocks the test's thread, so the cancel has to come from another one, 100
    // ms into the run.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.cancel();
        holder.cancel(); // a second cancel changes nothing
    });
    // EXPECT and not ASSERT, so that the join below is reached even on failure: destroying a
    // thread that was not joined ends the whole program.
    EXPECT_THROW(createZipArchive(source, archiveFile, holder, destination), core::CancellationError);
    canceller.join();
    EXPECT_FALSE(fs::exists(archiveFile));
    EXPECT_EQ(readFile(destination), "kept");
    // The source folder may be the only thing left in staging; an unfinished archive or any helper
    // file would be listed here.
    for (const auto& entry : fs::directory_iterator(root() / "staging"))
        EXPECT_EQ(entry.path().filename(), "big") << "left behind: " << entry.path();
}

TEST(DistinctLocalNamesTest, EveryPathOfARunIsItsOwn) {
    DistinctLocalNames names;
    // The rows build on each other, so their order matters. Paths are compared with empty parts
    // dropped, which makes "dup//x.txt" a second "dup/x.txt". That claim takes "dup/x (2).txt", so
    // the later request for exactly this name becomes "dup/x (2) (2).txt". The number goes before
    // the last extension, and the leading dot of ".profile" does not count as one. Paths without
    // any name, "" and "///", come back unchanged.
    const std::vector<std::pair<std::string, std::string>> claims{
        {"dup/x.txt", "dup/x.txt"},   {"dup//x.txt", "dup/x (2).txt"}, {"/dup/x.txt", "dup/x (3).txt"},
        {"dup/x (2).txt", "dup/x (2) (2).txt"}, {"abs.txt", "abs.txt"},      {"/abs.txt", "abs (2).txt"},
        {".profile", ".profile"},     {"/.profile", ".profile (2)"},   {"a.tar.gz", "a.tar.gz"},
        {"//a.tar.gz", "a.tar (2).gz"}, {"", ""},                       {"///", "///"},
    };
    for (const auto& [path, expected] : claims)
        EXPECT_EQ(names.claim(path), expected) << path;
    EXPECT_EQ(renamedText({{"a//x", "a/x (2)"}}), "Renamed 1 file: a//x as a/x (2)");
    // Three renames are spelled out and the rest counted: 5 - 3 leaves "2 more".
    EXPECT_EQ(renamedText({{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}}),
              "Renamed 5 files: 1 as a, 2 as b, 3 as c and 2 more");
    EXPECT_EQ(replacedText(1), "Replaced 1 existing file");
    EXPECT_EQ(replacedText(3), "Replaced 3 existing files");
}

// Every regular file below `folder`, relative and "/"-separated.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path().lexically_relative(folder).generic_string());
    // Directory iteration has no fixed order, so the list is sorted to give the same result on
    // each run.
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(ZipArchiverTest, HostileTwinAndBrokenNamesLandInsideUnderDistinctValidNames) {
    const fs::path source = root() / "staging" / "media";
    // On a file system that tells case and bytes apart, each of these is a separate file, and the
    // backslashes in the first are plain characters of a single name. They become separators or
    // twins only where the archive is unpacked under other rules.
    const std::vector<std::string> names{
        "evil\\..\\..\\outside\\x.txt",
        "Case/A.txt",
        "case/a.txt",
        "caf\xc3\xa9.txt",   // é as one code point
        "cafe\xcc\x81.txt",  // e and a combining accent: the same name where names are normalised
        "bad\xff.txt",        // not UTF-8 at all
        "over\xc0\xaf.txt",  // an overlong "/"
        "surrogate\xed\xa0\x80.txt",
    };
    for (const std::string& name : names)
        writeFile(source / name, "bytes of " + name);
    const fs::path archiveFile = root() / "staging" / "archive.zip";
    const fs::path destination = root() / "out" / "media.zip";
    fs::create_directories(destination.parent_path());

    ZipProcessHolder holder;
    const std::vector<RenamedEntry> renamed = createZipArchive(source, archiveFile, holder, destination);

    // Every file is one entry of its own, with its bytes; every name is valid UTF-8, uses "/" alone and
    // is distinct from every other once case and normalisation are ignored.
    const std::map<std::string, std::string> entries = zipEntries(destination);
    ASSERT_EQ(entries.size(), names.size());
    // A multiset keeps equal contents apart, so a file archived twice would count as 2 and fail
    // the check below.
    std::multiset<std::string> contents;
    std::set<std::string> folded;
    for (const auto& [name, bytes] : entries) {
        contents.insert(bytes);
        EXPECT_TRUE(core::isValidUtf8(name)) << name;
        EXPECT_EQ(name.find('\\'), std::string::npos) << name;
        // Inserting fails when a name with the same folded form is already there, so this catches
        // twins that differ only in case or in how an accent is written.
        EXPECT_TRUE(folded.insert(core::caseFolded(core::canonicalForm(name))).second) << name;
    }
    for (const std::string& name : names)
        EXPECT_EQ(contents.count("bytes of " + name), 1u) << name;
    // Each backslash becomes "_", which leaves the dots as harmless parts of one file name.
    EXPECT_EQ(entries.count("media/evil_.._.._outside_x.txt"), 1u);
    // The folder gets the number, not the file in it: "Case" sorts first and keeps its name, so
    // "case" becomes "case (2)".
    EXPECT_EQ(entries.count("media/case (2)/a.txt"), 1u);
    EXPECT_EQ(entries.count("media/bad\xef\xbf\xbd.txt"), 1u);
    // Each invalid byte is replaced on its own: 0xC0 and 0xAF give two replacement characters, and
    // the single 0xFF above gives one.
    EXPECT_EQ(entries.count("media/over\xef\xbf\xbd\xef\xbf\xbd.txt"), 1u);
    // What was renamed is said: the backslashes, the folder twin, the é met second (the decomposed
    // form sorts first) and the three broken names.
    std::set<std::string> renamedFrom;
    for (const auto& [from, to] : renamed)
        renamedFrom.insert(from);
    // Renames are reported under the name below the source folder, and a renamed folder is
    // reported once as "case", not once for each file in it.
    EXPECT_EQ(renamedFrom, (std::set<std::string>{names[0], "case", names[3], names[5], names[6], names[7]}));

    // Unpacked by two common extractors, every entry lands inside the chosen folder.
    const std::string script = "import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n";
    // The target lies one level down, in "in", so that a file which climbed out is still found
    // under "x1" or "x2".
    const fs::path byUnzip = root() / "x1" / "in";
    const fs::path byPython = root() / "x2" / "in";
    const std::vector<std::pair<fs::path, std::vector<std::string>>> extractors{
        {byUnzip, {"unzip", "-q", "-o", destination.string(), "-d", byUnzip.string()}},
        {byPython, {"python3", "-c", script, destination.string(), byPython.string()}},
    };
    for (const auto& [into, arguments] : extractors) {
        SCOPED_TRACE(arguments.front());
        fs::create_directories(into);
        ProcessOptions options;
        options.captureOutput = true;
        const auto [status, output] = Process::run(arguments, options);
        ASSERT_EQ(status, 0) << output;
        // Looked at from the folder above: anything that climbed out of "in" would show.
        const std::vector<std::string> landed = filesIn(into.parent_path());
        // Extracted files with clashing names would overwrite each other, so an equal count shows
        // that the names also stay distinct on disk.
        EXPECT_EQ(landed.size(), names.size());
        for (const std::string& file : landed)
            EXPECT_TRUE(file.starts_with("in/media/")) << file;
    }
}

// Keeping both: what is at the destination stays as it is, and the archive takes the first name beside
// it that nothing holds, a folder or a link included.
TEST_F(ZipArchiverTest, KeepingBothTakesTheFirstFreeNumberedNameAndLeavesWhatIsThere) {
    struct Case {
        std::string name;
        // The files already in the folder before the archive arrives.
        std::vector<std::string> taken;
        std::string placedAs;
    };
    // Numbering starts at 2 and takes the first gap, not the number after the highest: with
    // "out.zip" and "out (3).zip" present, the archive becomes "out (2).zip". The last two rows
    // check that names beyond ASCII keep their exact bytes, a separately written accent included.
    const std::vector<Case> cases{
        {"out.zip", {}, "out.zip"},
        {"out.zip", {"out.zip"}, "out (2).zip"},
        {"out.zip", {"out.zip", "out (2).zip"}, "out (3).zip"},
        {"out.zip", {"out.zip", "out (3).zip"}, "out (2).zip"},
        {"r\xc3\xa9sum\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xa6.zip",
         {"r\xc3\xa9sum\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xa6.zip"},
         "r\xc3\xa9sum\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xa6 (2).zip"},
        {"Cafe\xcc\x81.zip", {"Cafe\xcc\x81.zip"}, "Cafe\xcc\x81 (2).zip"},
    };
    int run = 0;
    for (const Case& c : cases) {
        // A folder for each case, so the names taken in one do not shift the numbers in the next.
        const fs::path folder = root() / ("keep-" + std::to_string(++run));
        fs::create_directories(folder);
        for (const std::string& taken : c.taken)
            writeFile(folder / taken, "kept " + taken);
        const fs::path archiveFile = root() / "staging" / ("archive-" + std::to_string(run) + ".zip");
        writeFile(archiveFile, "new archive");
        ZipProcessHolder holder;
        // The return value is the only way to learn the name that was chosen, since it may differ
        // from the one asked for.
        const fs::path placed =
            moveArchiveIntoPlace(archiveFile, folder / c.name, holder, ExistingArchive::keepBoth);
        EXPECT_EQ(placed, folder / c.placedAs) << c.name;
        EXPECT_EQ(readFile(placed), "new archive") << c.name;
        for (const std::string& taken : c.taken)
            EXPECT_EQ(readFile(folder / taken), "kept " + taken) << c.name;
        EXPECT_FALSE(fs::exists(archiveFile));
    }

    // A folder and a dangling link of that name are kept too.
    const fs::path folder = root() / "keep-other";
    fs::create_directories(folder / "out.zip");
    // The link's target does not exist, so a test for existence that follows links would call this
    // name free, and the archive would take the link's place.
    fs::create_symlink(folder / "nowhere", folder / "out (2).zip");
    const fs::path archiveFile = root() / "staging" / "archive-other.zip";
    writeFile(archiveFile, "new archive");
    ZipProcessHolder holder;
    EXPECT_EQ(moveArchiveIntoPlace(archiveFile, folder / "out.zip", holder, ExistingArchive::keepBoth),
              folder / "out (3).zip");
    EXPECT_TRUE(fs::is_directory(folder / "out.zip"));
    EXPECT_TRUE(fs::is_symlink(folder / "out (2).zip"));
}

TEST_F(ZipArchiverTest, AMoveAcrossFileSystemsHonoursTheCancelAndLeavesTheDestination) {
    const fs::path other = root() / "other";
    fs::create_directories(other);
    // A rename cannot cross file systems, so a second one forces the move to copy. Mounting needs
    // privileges, and the test is skipped where it has none.
    if (::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a second file system here";
    // Unmounts when the test body ends, also after a failed ASSERT or an exception. That comes
    // before the fixture removes its temporary folder, which could not be deleted with a file
    // system still mounted in it.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{other};
    const fs::path archiveFile = root() / "staging" / "archive.zip";
    const fs::path destination = other / "out.zip";
    // 3 MiB fits in the 4 MiB of the second file system, so the copy cannot fail for lack of
    // space.
    writeFile(archiveFile, std::string(3 << 20, 'z'));
    writeFile(destination, "kept");

    ZipProcessHolder cancelled;
    // Cancelled before the move starts, so the outcome does not depend on timing.
    cancelled.cancel();
    EXPECT_THROW(moveArchiveIntoPlace(archiveFile, destination, cancelled), core::CancellationError);
    EXPECT_EQ(readFile(destination), "kept");
    // One entry means that just the old archive is there, with no partial copy beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);

    // A new holder, because the first one has already been cancelled.
    ZipProcessHolder running;
    // Without the last argument an archive at the destination is replaced: the 4 bytes of "kept"
    // give way to the 3 MiB, and the source is removed after the copy.
    moveArchiveIntoPlace(archiveFile, destination, running);
    EXPECT_EQ(readFile(destination).size(), std::size_t(3 << 20));
    EXPECT_FALSE(fs::exists(archiveFile));
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);

    // Keeping both across file systems: the copy takes the next free name, the archive there stays.
    writeFile(archiveFile, "another archive");
    EXPECT_EQ(moveArchiveIntoPlace(archiveFile, destination, running, ExistingArchive::keepBoth),
              other / "out (2).zip");
    EXPECT_EQ(readFile(destination).size(), std::size_t(3 << 20));
    EXPECT_EQ(readFile(other / "out (2).zip"), "another archive");
    // The two archives and nothing else, so the copy left no temporary file behind here either.
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 2);
}

} // namespace
} // namespace ferrowyn::test
