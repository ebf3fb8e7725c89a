// The connection's own guards, on real database files: SQLite's defensive
// settings hold for every connection, and a statement that would work for
// ever ends, after its budget or at once when the program stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "history/sqlite.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::history::sql {
namespace {

using namespace std::chrono_literals;

// A query that never ends on its own.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// Each case works on a new database file in its own folder, and opens its connections with the
// bounds it wants to test.
class SqliteConnection : public ::testing::Test {
protected:
    tamrix::testing::TempDir dir;
    // Built from dir, which must therefore stay declared above it.
    std::filesystem::path file = dir.path() / "site.sqlite";

    // Gives null when the file can't be opened, after recording the error, so the cases check the
    // pointer before they use it.
    std::unique_ptr<Connection> open(WorkBounds bounds) {
        Connection::Options options;
        options.bounds = std::move(bounds);
        auto db = Connection::open(file, options);
        EXPECT_TRUE(db.ok()) << db.error().message();
        return db ? std::move(*db) : nullptr;
    }
};

TEST_F(SqliteConnection, DefensiveSettingsHold) {
    auto db = open({});
    ASSERT_TRUE(db);
    ASSERT_FALSE(db->exec("CREATE TABLE t(x)"));
    // The first row turns the switch on and then writes, because the defensive mode may ignore the
    // switch without an error and the write is what must fail. The 100'000'000 bytes of the last
    // row lie below SQLite's usual limit of a thousand million, so a refusal there shows a lower
    // limit set on this connection.
    const struct {
        const char* name;
        const char* sql;
    } refused[] = {
        {"the schema written directly", "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'x'"},
        {"an extension loaded", "SELECT load_extension('/nonexistent/extension')"},
        {"another file attached", "ATTACH DATABASE 'other.sqlite' AS other"},
        {"a value beyond the bound", "SELECT length(zeroblob(100000000))"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(db->exec(r.sql).has_value());
    }
    EXPECT_EQ(db->queryInt("PRAGMA trusted_schema").value(), 0);
    // The single schema row still holds the text it was created with, so the refused write left
    // nothing behind.
    EXPECT_EQ(db->queryText("SELECT sql FROM sqlite_master").value(), "CREATE TABLE t(x)");
}

TEST_F(SqliteConnection, EndlessStatementEndsAfterItsBudget) {
    auto db = open({50ms, nullptr});
    ASSERT_TRUE(db);
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "a prepared statement stepped" : "exec");
        MaybeError e;
        if (prepared) {
            auto st = db->prepare(kEndless);
            ASSERT_TRUE(st.ok());
            // One step is enough: count(*) has no row to give until the recursion ends, so the
            // call works until the budget stops it.
            auto row = st->step();
            ASSERT_FALSE(row.ok());
            e = row.error();
        } else {
            e = db->exec(kEndless);
        }
        ASSERT_TRUE(e.has_value());
        EXPECT_NE(e->message().find("ended after working 50 ms"), std::string::npos) << e->message();
    }
    EXPECT_EQ(db->queryInt("SELECT 42").value(), 42) << "the connection goes on";
}

TEST_F(SqliteConnection, StopEndsAStatementAtOnce) {
    // Shared with the connection, which watches it while a statement runs. It is atomic because
    // another thread sets it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto db = open({std::chrono::minutes(30), stop});  // longer than any test may take
    ASSERT_TRUE(db);
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop->store(true);
    });
    auto count = db->queryInt(kEndless);
    // Joined before the ASSERT lines, since a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the whole program.
    stopper.join();
    ASSERT_FALSE(count.ok());
    EXPECT_NE(count.error().message().find("ended as the program stops"), std::string::npos)
        << count.error().message();

    // A lock another connection holds is not waited for either.
    auto other = Connection::open(file, Connection::Mode::ReadWrite);
    ASSERT_TRUE(other.ok());
    ASSERT_FALSE((*other)->exec("CREATE TABLE t(x); BEGIN EXCLUSIVE"));
    // The flag is still set, so the insert fails on the other connection's lock instead of
    // waiting. The COMMIT that follows shows that the lock was held all along.
    EXPECT_TRUE(db->exec("INSERT INTO t VALUES (1)").has_value());
    EXPECT_FALSE((*other)->exec("COMMIT"));
}

}  // namespace
}  // namespace tamrix::history::sql
