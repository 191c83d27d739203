// The typed query layer on real database files in a temporary folder: values of every type
// round-trip as bound parameters, keys and locks fail with SQLite's own text, and opening
// never creates a file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sqlquery/sqlquery.h"

namespace irvos::sqlquery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Table kItems{"Items"};
const Column<std::string> kName{"name"};
const Column<std::int64_t> kKind{"kind"};
const Column<double> kWeight{"weight"};
const Column<bool> kActive{"active"};
const Column<Blob> kData{"data"};

class SqlQueryTest : public ::testing::Test {
protected:
    SqlQueryTest() {
        std::string pattern = (fs::temp_directory_path() / "irvos-sqlquery-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        folder_ = pattern;
        path_ = folder_ / "items.sqlite3";
        std::ofstream(path_).flush();  // opening never creates a file: the test makes it
    }
    ~SqlQueryTest() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    Connection writable(std::chrono::milliseconds busy = 5000ms) {
        Connection db = Connection::open(path_, Access::read_write, busy);
        db.run(create_table(kItems)
                   .column(kName)
                   .column(kKind)
                   .column(kWeight)
                   .column(kActive)
                   .column(kData)
                   .primary_key_of(kName, kKind));
        return db;
    }

    std::int64_t add(Connection& db, const std::string& name, std::int64_t kind) {
        return db.insert(kItems, {kName.set(name), kKind.set(kind), kWeight.set(1.0), kActive.set(true),
                                  kData.set(Blob{1})});
    }

    fs::path folder_;
    fs::path path_;
};

TEST_F(SqlQueryTest, ValuesOfEveryTypeTravelAsParametersAndReadBackUnchanged) {
    Connection db = writable();
    // Text that would end the statement if it were pasted into SQL stays one value.
    const std::string hostile = "x'); DROP TABLE \"Items\"; --";
    const Blob bytes{0, 255, 0, 7};
    EXPECT_EQ(db.insert(kItems, {kName.set(hostile), kKind.set(-(std::int64_t{1} << 40)),
                                 kWeight.set(static_cast<double>(12.3f)), kActive.set(false), kData.set(bytes)}),
              1);
    EXPECT_EQ(db.insert(kItems, {kName.set(""), kKind.set(0), kWeight.set(0.0), kActive.set(true), kData.set({})}), 2);

    std::vector<std::string> names;
    db.each(select(kItems).where(kName == hostile), [&](const Row& row) {
        names.push_back(row.get(kName));
        EXPECT_EQ(row.get(kKind), -(std::int64_t{1} << 40));
        EXPECT_EQ(row.get(kWeight), 12.300000190734863);
        EXPECT_FALSE(row.get(kActive));
        EXPECT_EQ(row.get(kData), bytes);
    });
    EXPECT_EQ(names, std::vector<std::string>{hostile});
    ASSERT_TRUE(db.first(select(kItems, kData, kActive).where(kName == ""), [](const Row& row) {
        EXPECT_TRUE(row.get(kData).empty());
        EXPECT_TRUE(row.get(kActive));
    }));
}

TEST_F(SqlQueryTest, ConditionsSelectUpdateAndDeleteOnlyTheirRows) {
    Connection db = writable();
    add(db, "a", 0);
    add(db, "a", 1);
    add(db, "b", 0);

    EXPECT_TRUE(db.exists(select(kItems).where(kName == "a" && kKind == 1)));
    EXPECT_FALSE(db.exists(select(kItems).where(kName == "b" && kKind == 1)));
    EXPECT_EQ(db.run(update(kItems, {kWeight.set(2.5)}).where(kName == "a")), 2);
    EXPECT_EQ(db.run(update(kItems, {kWeight.set(2.5)}).where(kName == "c")), 0);
    EXPECT_EQ(db.run(delete_from(kItems).where(kName == "a" && kKind == 0)), 1);

    int rows = 0;
    db.each(select(kItems), [&](const Row&) { ++rows; });
    EXPECT_EQ(rows, 2);
    double weight = 0;
    EXPECT_TRUE(db.first(select(kItems).where(kName == "a"), [&](const Row& row) { weight = row.get(kWeight); }));
    EXPECT_EQ(weight, 2.5);
    EXPECT_FALSE(db.first(select(kItems).where(kName == "z"), [](const Row&) { FAIL(); }));
    EXPECT_EQ(db.run(delete_from(kItems)), 2);
}

TEST_F(SqlQueryTest, TablesAreMadeOnceAndKeysRefuseDuplicatesWithSqliteText) {
    Connection db = writable();
    writable();  // IF NOT EXISTS: the second creation leaves the table and its rows alone
    add(db, "a", 0);
    try {
        add(db, "a", 0);
        FAIL() << "a duplicate key was stored";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "UNIQUE constraint failed: Items.name, Items.kind");
    }

    const Table single{"Single"};
    db.run(create_table(single).column(kName, primary_key).column(kKind));
    db.insert(single, {kName.set("x"), kKind.set(1)});
    EXPECT_THROW(db.insert(single, {kName.set("x"), kKind.set(2)}), Error);
    EXPECT_THROW(db.insert(single, {kKind.set(2)}), Error);  // NOT NULL
}

TEST_F(SqlQueryTest, OpeningNeverCreatesAFileAndReadOnlyConnectionsRefuseWrites) {
    const fs::path missing = folder_ / "missing.sqlite3";
    for (const Access access : {Access::read_only, Access::query_only, Access::read_write}) {
        EXPECT_THROW(Connection::open(missing, access, 100ms), Error);
    }
    EXPECT_FALSE(fs::exists(missing));
    try {
        Connection::open(folder_ / "no-folder" / "x.sqlite3", Access::read_write, 100ms);
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "unable to open database file");
        EXPECT_EQ(error.system_error(), ENOENT);  // the system's reason comes beside SQLite's text
    }

    writable();
    for (const Access access : {Access::read_only, Access::query_only}) {
        Connection reader = Connection::open(path_, access, 100ms);
        EXPECT_THROW(add(reader, "a", 0), Error);
        EXPECT_THROW(reader.run(create_table(Table{"Other"}).column(kName)), Error);
        EXPECT_FALSE(reader.exists(select(kItems)));
    }
}

TEST_F(SqlQueryTest, AnImmediateTransactionKeepsOtherWritersOutAndRollsBackUnlessCommitted) {
    Connection first = writable();
    Connection second = Connection::open(path_, Access::read_write, 50ms);
    {
        Transaction transaction = first.begin_immediate();
        add(first, "a", 0);
        try {
            second.begin_immediate();
            FAIL() << "two writers held the write lock at once";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "database is locked");
        }
    }  // not committed
    EXPECT_FALSE(second.exists(select(kItems)));

    Transaction transaction = second.begin_immediate();
    add(second, "b", 0);
    transaction.commit();
    EXPECT_TRUE(first.exists(select(kItems).where(kName == "b")));
}

TEST_F(SqlQueryTest, AConnectionWaitsForALockedFileAtMostItsBusyTimeoutInAll) {
    Connection first = writable();
    std::optional<Transaction> held(first.begin_immediate());
    add(first, "a", 0);
    // Three statements that each find the write lock taken: the first waits the whole second,
    // the others fail at once (one bound, not three).
    Connection second = Connection::open(path_, Access::read_write, 1000ms);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        try {
            second.begin_immediate();
            FAIL() << "two writers held the write lock at once";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "database is locked");
        }
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1000ms);
    EXPECT_LT(waited, 2000ms);
    // Once the lock is free, the connection goes on without waiting.
    held.reset();
    Transaction transaction = second.begin_immediate();
    add(second, "b", 0);
    transaction.commit();
    EXPECT_TRUE(first.exists(select(kItems).where(kName == "b")));
}

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

TEST_F(SqlQueryTest, ATextFunctionComparesWhatTheDatabaseCannot) {
    Connection db = writable();
    add(db, "MiXed", 0);
    const TextFunction folded{"test_lower", &lower};
    db.define(folded);
    EXPECT_TRUE(db.exists(select(kItems).where(folded(kName) == "mixed")));
    EXPECT_FALSE(db.exists(select(kItems).where(kName == "mixed")));

    Connection other = Connection::open(path_, Access::read_only, 100ms);
    EXPECT_THROW(other.exists(select(kItems).where(folded(kName) == "mixed")), Error);  // not defined there
}

// The bytes of a file, to show it was left alone.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `work` on a thread of its own and answers whether it ended within `patience`. A thread
// still waiting then is waiting to open `fifo` for reading: opening it for writing here releases
// it, so that it can be joined.
bool ends_in_time(const std::function<void()>& work, const fs::path& fifo, std::chrono::seconds patience) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    const bool in_time = ended.wait_for(patience) == std::future_status::ready;
    while (ended.wait_for(100ms) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    worker.join();
    return in_time;
}

// What is put at the database's name or beside it where SQLite looks ("-journal", "-wal",
// "-shm") after a caller's own checks, is refused by the open itself: SQLite neither waits on a
// FIFO there for a writer that never comes nor works through a link or a second name.
TEST_F(SqlQueryTest, WhatIsNotARegularFileOfItsOwnAtOrBesideTheDatabaseIsRefusedByTheOpenAtOnce) {
    const fs::path victim = folder_ / "victim.sqlite3";
    {
        Connection db = writable();
        add(db, "a", 0);
        fs::copy_file(path_, victim);
    }
    const std::string untouched = bytes_of(victim);
    const auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
    const auto link = [&](const fs::path& at) { fs::create_symlink(victim, at); };
    const auto second_name = [&](const fs::path& at) { fs::create_hard_link(victim, at); };
    const struct {
        const char* name;
        bool write_ahead_log;  // the database in write-ahead-log mode
        std::string suffix;    // where the file is put: the database's name and this
        std::function<void(const fs::path&)> plant;
        bool refused;     // false: SQLite does not need that file at all, and works
        int open_error;   // the system's reason when the database's own open is refused
    } cases[] = {
        {"a FIFO as the journal", false, "-journal", fifo, true, 0},
        {"a FIFO as the journal, in write-ahead-log mode", true, "-journal", fifo, true, 0},
        {"a FIFO as the write-ahead log", false, "-wal", fifo, true, 0},
        {"a FIFO as the write-ahead log, in that mode", true, "-wal", fifo, true, 0},
        {"a FIFO as the log's index", false, "-shm", fifo, false, 0},
        {"a FIFO as the log's index, in write-ahead-log mode", true, "-shm", fifo, true, 0},
        {"a link as the database", false, "", link, true, ELOOP},
        {"a second name of another database", false, "", second_name, true, EPERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(path_, ignored);
        {
            std::ofstream(path_).flush();
            Connection db = writable();
            db.pragma(c.write_ahead_log ? "journal_mode = WAL" : "journal_mode = DELETE");
        }
        const fs::path planted = path_.string() + c.suffix;
        fs::remove(planted, ignored);
        c.plant(planted);
        const fs::file_type kind = fs::symlink_status(planted).type();

        bool threw = false;
        int open_error = 0;
        std::string text;
        const bool in_time = ends_in_time(
            [&] {
                try {
                    Connection db = Connection::open(path_, Access::read_write, 100ms);
                    add(db, "b", 1);
                } catch (const Error& error) {
                    threw = true;
                    open_error = error.system_error();
                    text = error.what();
                }
            },
            planted, 30s);
        EXPECT_TRUE(in_time) << "the open waited";
        EXPECT_EQ(threw, c.refused);
        EXPECT_EQ(open_error, c.open_error);
        if (c.refused && !c.suffix.empty()) {
            // Refused in a statement: the text names the file beside the database, and why.
            EXPECT_NE(text.find(": " + planted.string() + ": " + std::strerror(EPERM)), std::string::npos) << text;
        }
        EXPECT_EQ(fs::symlink_status(planted).type(), kind);
        fs::remove(planted, ignored);
    }
    EXPECT_TRUE(bytes_of(victim) == untouched) << "the database a link named was written";

    // Links in the folders above the database are followed, as they always were.
    const fs::path folder_link = folder_ / "folder-link";
    fs::create_directory_symlink(folder_, folder_link);
    {
        std::ofstream(path_).flush();
        writable();
    }
    Connection through = Connection::open(folder_link / path_.filename(), Access::read_write, 100ms);
    add(through, "c", 2);
    EXPECT_TRUE(through.exists(select(kItems).where(kName == "c")));
}

}  // namespace
}  // namespace irvos::sqlquery
