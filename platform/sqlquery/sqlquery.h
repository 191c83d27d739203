// A small typed query layer over SQLite: tables and columns are typed C++ values, statements
// are built from them, and every value travels as a bound parameter, never as SQL text.
//
//     const sqlquery::Table people{"People"};
//     const sqlquery::Column<std::string> name{"name"};
//     auto db = sqlquery::Connection::open(path, sqlquery::Access::read_write, 5000ms);
//     db.run(sqlquery::create_table(people).column(name, sqlquery::primary_key));
//     db.insert(people, {name.set("Ada")});
//     db.each(sqlquery::select(people).where(name == "Ada"), [](const sqlquery::Row& row) { ... });
//
// Every failure of the database (opening, a statement, a constraint, a lock not obtained within
// the connection's busy timeout) is thrown as sqlquery::Error with SQLite's own text; a failed
// open carries the system's reason beside it, and a statement that failed because the system
// refused to open a file beside the database (its journal, write-ahead log or the log's index)
// names that file and the reason after SQLite's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace SQLite {
class Database;
class Statement;
class Transaction;
}  // namespace SQLite

namespace irvos::sqlquery {

using Blob = std::vector<std::uint8_t>;

// A value bound to a statement. Booleans travel as the integers 0 and 1.
using Value = std::variant<std::int64_t, double, std::string, Blob>;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    Error(const std::string& what, int system_error) : std::runtime_error(what), system_error_(system_error) {}

    // The errno with which the system refused to open the database file (SQLite's text says
    // only that it could not open it); 0 when no open of the file failed.
    int system_error() const { return system_error_; }

private:
    int system_error_ = 0;
};

enum class ColumnType { text, integer, real, blob };

// The C++ types a column may hold and their declared SQL types.
template <class T>
struct ColumnTraits;
template <>
struct ColumnTraits<std::string> {
    static constexpr ColumnType type = ColumnType::text;
};
template <>
struct ColumnTraits<std::int64_t> {
    static constexpr ColumnType type = ColumnType::integer;
};
template <>
struct ColumnTraits<double> {
    static constexpr ColumnType type = ColumnType::real;
};
template <>
struct ColumnTraits<bool> {
    static constexpr ColumnType type = ColumnType::integer;
};
template <>
struct ColumnTraits<Blob> {
    static constexpr ColumnType type = ColumnType::blob;
};

// SQL text with `?` placeholders and the values for them, in order.
struct Fragment {
    std::string sql;
    std::vector<Value> values;
};

// A condition for WHERE: comparisons joined with &&.
struct Condition {
    Fragment fragment;
};
Condition operator&&(Condition left, Condition right);

// One column set to one value (INSERT and UPDATE).
struct Assignment {
    std::string column;  // quoted name
    Value value;
};

// A typed expression: a column, or a text function applied to one.
template <class T>
class Expression {
public:
    explicit Expression(std::string sql) : sql_(std::move(sql)) {}
    const std::string& sql() const { return sql_; }

    friend Condition operator==(const Expression& left, const T& right) {
        return Condition{Fragment{"(" + left.sql_ + " = ?)", {to_value(right)}}};
    }

    static Value to_value(const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            return std::int64_t{value ? 1 : 0};
        } else {
            return value;
        }
    }

private:
    std::string sql_;
};

// Quotes an identifier ("name", inner quotes doubled).
std::string quote(std::string_view identifier);

template <class T>
class Column : public Expression<T> {
public:
    explicit Column(std::string name) : Expression<T>(quote(name)), name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    static constexpr ColumnType type = ColumnTraits<T>::type;

    Assignment set(const T& value) const { return Assignment{this->sql(), Expression<T>::to_value(value)}; }

private:
    std::string name_;
};

class Table {
public:
    explicit Table(std::string name) : name_(std::move(name)), sql_(quote(name_)) {}
    const std::string& name() const { return name_; }
    const std::string& sql() const { return sql_; }

private:
    std::string name_;
    std::string sql_;
};

// A scalar SQL function from text to text that the program defines on its connections (for
// comparisons the database cannot make by itself). Applied to a column it gives an expression;
// the connection that runs such a statement must have the function defined (Connection::define).
class TextFunction {
public:
    using Function = std::string (*)(std::string_view);
    TextFunction(std::string name, Function function) : name_(std::move(name)), function_(function) {}

    const std::string& name() const { return name_; }
    Function function() const { return function_; }

    Expression<std::string> operator()(const Column<std::string>& column) const {
        return Expression<std::string>(quote(name_) + "(" + column.sql() + ")");
    }

private:
    std::string name_;
    Function function_;
};

inline constexpr struct PrimaryKey {
} primary_key;

// CREATE TABLE IF NOT EXISTS, every column NOT NULL.
class CreateTable {
public:
    explicit CreateTable(const Table& table) : table_(table.sql()) {}

    template <class T>
    CreateTable& column(const Column<T>& column) {
        return add(column.sql(), Column<T>::type, false);
    }
    template <class T>
    CreateTable& column(const Column<T>& column, PrimaryKey) {
        return add(column.sql(), Column<T>::type, true);
    }
    // A key made of several columns.
    template <class... T>
    CreateTable& primary_key_of(const Column<T>&... columns) {
        key_ = {columns.sql()...};
        return *this;
    }

    std::string sql() const;

private:
    CreateTable& add(const std::string& column, ColumnType type, bool key);

    std::string table_;
    std::vector<std::string> columns_;
    std::vector<std::string> key_;
};
inline CreateTable create_table(const Table& table) { return CreateTable(table); }

// SELECT of all columns, or of the columns named, with an optional condition and limit. No
// ordering: rows come in the order the database reads them.
class Select {
public:
    explicit Select(const Table& table) : table_(table.sql()) {}
    template <class... T>
    Select(const Table& table, const Column<T>&... columns) : table_(table.sql()), columns_{columns.sql()...} {}

    Select& where(Condition condition) {
        condition_ = std::move(condition);
        return *this;
    }
    Select& limit(std::int64_t rows) {
        limit_ = rows;
        return *this;
    }

    Fragment build() const;

private:
    std::string table_;
    std::vector<std::string> columns_;
    std::optional<Condition> condition_;
    std::optional<std::int64_t> limit_;
};
inline Select select(const Table& table) { return Select(table); }
template <class... T>
Select select(const Table& table, const Column<T>&... columns) {
    return Select(table, columns...);
}

// UPDATE of the rows that meet the condition (every row without one).
class Update {
public:
    Update(const Table& table, std::vector<Assignment> assignments)
        : table_(table.sql()), assignments_(std::move(assignments)) {}
    Update& where(Condition condition) {
        condition_ = std::move(condition);
        return *this;
    }
    Fragment build() const;

private:
    std::string table_;
    std::vector<Assignment> assignments_;
    std::optional<Condition> condition_;
};
inline Update update(const Table& table, std::vector<Assignment> assignments) {
    return Update(table, std::move(assignments));
}

// DELETE of the rows that meet the condition (every row without one).
class Delete {
public:
    explicit Delete(const Table& table) : table_(table.sql()) {}
    Delete& where(Condition condition) {
        condition_ = std::move(condition);
        return *this;
    }
    Fragment build() const;

private:
    std::string table_;
    std::optional<Condition> condition_;
};
inline Delete delete_from(const Table& table) { return Delete(table); }

// The current row of a query, lent to the caller's function for the duration of the call.
// Values are read with SQLite's own conversions (an integer read as text gives its digits).
class Row {
public:
    explicit Row(SQLite::Statement& statement) : statement_(statement) {}

    template <class T>
    T get(const Column<T>& column) const {
        if constexpr (std::is_same_v<T, bool>) {
            return get_integer(column.name()) != 0;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return get_integer(column.name());
        } else if constexpr (std::is_same_v<T, double>) {
            return get_real(column.name());
        } else if constexpr (std::is_same_v<T, std::string>) {
            return get_text(column.name());
        } else {
            return get_blob(column.name());
        }
    }

private:
    std::int64_t get_integer(const std::string& column) const;
    double get_real(const std::string& column) const;
    std::string get_text(const std::string& column) const;
    Blob get_blob(const std::string& column) const;

    SQLite::Statement& statement_;
};

enum class Access {
    read_only,
    // Opened for reading and writing, so that a reader can roll back what a writer that died
    // in the middle of a transaction left behind (a read-only connection cannot, and fails),
    // but every statement that would change the database is refused. Where the file may only
    // be read, the connection reads only.
    query_only,
    read_write,
};

// An immediate transaction: it takes the write lock when it begins (waiting for it while the
// connection's busy timeout lasts), so that no other connection writes between its reads and
// its writes. Rolled back unless commit() was called.
class Transaction {
public:
    explicit Transaction(SQLite::Database& database);
    ~Transaction();
    Transaction(Transaction&&) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;

    void commit();

private:
    std::unique_ptr<SQLite::Transaction> transaction_;
};

// One connection to a database file. Opening never creates the file. The file, and each file
// that SQLite keeps beside it (its name with "-journal", "-wal" or "-shm" added), is opened only
// as a regular file with no other name: never through a link at its own name (links in the
// folders above it are followed), never when it has a second name (a hard link), and never
// waiting on a FIFO. Such a file makes the open, or the statement that needs it, fail at once
// with SQLite's "unable to open database file".
class Connection {
public:
    // A statement that finds the file locked by another connection waits for it, but the
    // connection waits `busy_timeout` at most in all, over all its statements: a caller that
    // opens a connection per operation gets one bound per operation, however many statements
    // meet the lock. Past it, a statement that finds the file locked fails at once with
    // "database is locked".
    static Connection open(const std::filesystem::path& path, Access access, std::chrono::milliseconds busy_timeout);
    ~Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void define(const TextFunction& function);

    void run(const CreateTable& statement);
    // The id of the new row.
    std::int64_t insert(const Table& table, const std::vector<Assignment>& assignments);
    // The number of rows changed, or deleted.
    std::int64_t run(const Update& statement);
    std::int64_t run(const Delete& statement);

    void each(const Select& query, const std::function<void(const Row&)>& on_row);
    // Reads at most the first row; answers whether there was one.
    bool first(Select query, const std::function<void(const Row&)>& on_row);
    // Whether the query finds at least one row (SELECT EXISTS).
    bool exists(const Select& query);

    Transaction begin_immediate();

    // Runs "PRAGMA <statement>" (the program's own text, never outside input) and answers the
    // first column of its first row; empty when there is none.
    std::string pragma(std::string_view statement);

private:
    Connection(std::unique_ptr<std::chrono::nanoseconds> busy_left, std::unique_ptr<SQLite::Database> database);
    std::int64_t execute(const Fragment& statement);

    // What is left of the busy timeout; the database's busy handler holds its address, so it
    // goes after the database.
    std::unique_ptr<std::chrono::nanoseconds> busy_left_;
    std::unique_ptr<SQLite::Database> database_;
};

}  // namespace irvos::sqlquery
